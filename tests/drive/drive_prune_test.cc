// Pruning of old versions: the store keeps the newest versions of an object (the current one
// among them), removes older ones oldest first, and an interrupted pruning never shows a
// half-removed version.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "drive/drive_fault.h"
#include "drive_fixture.h"

namespace zoltsh::testing {
namespace {

// Sets the number of kept versions for one test and restores the previous one.
class KeptVersionsGuard {
 public:
  explicit KeptVersionsGuard(size_t count) : previous_(ZOLTDriveSetKeptVersions(count)) {}
  ~KeptVersionsGuard() { ZOLTDriveSetKeptVersions(previous_); }
  KeptVersionsGuard(const KeptVersionsGuard&) = delete;
  KeptVersionsGuard& operator=(const KeptVersionsGuard&) = delete;

 private:
  size_t previous_;
};

class HookGuard {
 public:
  explicit HookGuard(ZOLTDriveFaultHook hook) : previous_(ZOLTDriveSetFaultHook(std::move(hook))) {}
  ~HookGuard() { ZOLTDriveSetFaultHook(std::move(previous_)); }
  HookGuard(const HookGuard&) = delete;
  HookGuard& operator=(const HookGuard&) = delete;

 private:
  ZOLTDriveFaultHook previous_;
};

class DrivePruneTest : public DriveTest {
 protected:
  // The version names ListVersion gives, newest first, and the total.
  std::vector<std::string> Names(int* total = nullptr) {
    ZOLT_DRIVE_OBJECT_VERSION_LIST list;
    int all = 0, listable = 0;
    EXPECT_GE(list.ListVersion(Req("doc"), all, listable), 0) << ZOLTDriveErrMsgGet();
    std::vector<std::string> names;
    for (const ZOLT_DRIVE_OBJECT_VERSION& v : list) names.push_back(v.get_ref_version());
    if (total != nullptr) *total = all;
    return names;
  }

  bool Readable(const std::string& version) {
    Json::Value r = Req("doc");
    r["version"] = version;
    ZOLT_DRIVE_OBJECT_VERSION v;
    return v.Get(r);
  }

  // Entries of the object's versions folder, hidden ones included.
  std::vector<std::string> VersionEntries() {
    std::vector<std::string> entries;
    for (const auto& e :
         std::filesystem::directory_iterator(StoreDir() + "/Tabvale/objects/doc/versions")) {
      entries.push_back(e.path().filename().string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  // Creates "doc" (version 1, with a key no later write touches) and writes versions 2..last.
  void WriteVersions(int last) {
    Make("doc", 7, R"({"kept": "from the first version", "n": 1})");
    for (int n = 2; n <= last; ++n) {
      ASSERT_TRUE(Write("doc", R"({"text": {"n": )" + std::to_string(n) + "}}", 7)) << n;
    }
  }
};

TEST_F(DrivePruneTest, OnlyTheNewestVersionsStayAndKeepTheirNamesAndContent) {
  KeptVersionsGuard keep(3);
  WriteVersions(6);

  int total = 0;
  EXPECT_EQ(Names(&total), (std::vector<std::string>{"6", "5", "4"}));
  EXPECT_EQ(total, 3);
  for (const char* gone : {"1", "2", "3"}) {
    SCOPED_TRACE(gone);
    EXPECT_FALSE(Readable(gone));
    EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_NOT_FOUND);
  }
  // The kept versions still hold every key, also the one only the pruned first version wrote.
  for (int n = 4; n <= 6; ++n) {
    SCOPED_TRACE(n);
    const Json::Value v = Show("doc", std::to_string(n));
    EXPECT_EQ(v["text"]["n"], n);
    EXPECT_EQ(v["text"]["kept"], "from the first version");
  }
  EXPECT_EQ(VersionEntries(), (std::vector<std::string>{"4", "5", "6"}));
}

TEST_F(DrivePruneTest, TheCurrentVersionIsNeverPruned) {
  KeptVersionsGuard keep(1);
  WriteVersions(3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"3"}));
  EXPECT_EQ(Show("doc")["text"]["n"], 3);
  EXPECT_EQ(Show("doc")["text"]["kept"], "from the first version");
}

TEST_F(DrivePruneTest, BelowTheLimitNothingIsPruned) {
  WriteVersions(5);  // the default keeps 1000
  EXPECT_EQ(Names(), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
}

// A pruning stopped after a version was set aside (a crash there is the same on disk) leaves that
// version hidden, never half there; the next write removes the leftover and goes on pruning.
TEST_F(DrivePruneTest, AnInterruptedPruningLeavesOnlyWholeVersions) {
  KeptVersionsGuard keep(2);
  WriteVersions(2);
  {
    HookGuard hook([](const char* stage) { return std::string(stage) != "version-pruned"; });
    ASSERT_TRUE(Write("doc", R"({"text": {"n": 3}})", 7)) << "the write stands";
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"3", "2"}));
  EXPECT_FALSE(Readable("1"));
  std::vector<std::string> entries = VersionEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].rfind(".pruned-1-", 0), 0u) << entries[0];

  ASSERT_TRUE(Write("doc", R"({"text": {"n": 4}})", 7));
  EXPECT_EQ(Names(), (std::vector<std::string>{"4", "3"}));
  EXPECT_EQ(VersionEntries(), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(Show("doc", "3")["text"]["kept"], "from the first version");
}

}  // namespace
}  // namespace zoltsh::testing
