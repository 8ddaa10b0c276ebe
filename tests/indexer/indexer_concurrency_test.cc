// Writers in several processes index concurrently: every change is handed over at least once,
// and the changes of one object in commit order.
#include <map>
#include <set>

#include "indexer_fixture.h"

namespace zoltsh::testing {
namespace {

using IndexerConcurrencyTest = IndexerTest;

constexpr int kWriters = 4;
constexpr int kWrites = 24;
constexpr int kShared = 3;

std::string Shared(int i) { return "shared-" + std::to_string(i); }

// Writer `w`: text key "w<w>n<n>" on shared object n % kShared, for every n; writer 0 also
// creates and deletes an object of its own over and over.
int RunWriter(int w) {
  int failures = 0;
  for (int n = 0; n < kWrites; ++n) {
    Json::Value r = IndexerTest::Request(Shared(n % kShared), 7);
    r["text"]["w" + std::to_string(w) + "n" + std::to_string(n)] = n;
    ZOLT_DRIVE_OBJECT obj;
    if (!obj.Set(r)) ++failures;
    if (w != 0) continue;
    Json::Value own = IndexerTest::Request("own", 7);
    if (n % 3 == 0) {
      own["text"]["n"] = n;
      if (!obj.Create(own)) ++failures;
    } else if (n % 3 == 2 && !ZOLT_DRIVE_OBJECT::Delete(own)) {
      ++failures;
    }
  }
  return failures;
}

TEST_F(IndexerConcurrencyTest, EveryChangeIsHandedOverInCommitOrderPerObject) {
  for (const char* plugin : {ZOLT_TEST_INDEXER_PLUGIN, ZOLT_TEST_INDEXER_LISTS_PLUGIN}) {
    SCOPED_TRACE(plugin);
    Configure(plugin, R"({"writer_wait_ms": 5000})");
    ClearCalls();
    for (int i = 0; i < kShared; ++i) Make(Shared(i), 7, "{}");
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) ::_exit(RunWriter(w) == 0 ? 0 : 1);
      children.push_back(child);
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
    }
    // The writers indexed their own changes; whatever they could not is the indexer's.
    EXPECT_TRUE(Cycle().Clean());

    std::map<std::string, std::set<std::string>> keysSeen;
    std::map<std::string, int> lastVersion;
    std::map<std::string, std::string> lastFn;
    std::set<int> pids;
    for (const Json::Value& c : Handed()) {
      const std::string id = c["id"].asString();
      pids.insert(c["pid"].asInt());
      lastFn[id] = c["fn"].asString();
      if (c["fn"] == "remove") {
        lastVersion.erase(id);  // a later object of that id starts again at version 1
        continue;
      }
      if (c["param"].isObject()) {
        for (const std::string& key : c["param"]["text"].getMemberNames()) keysSeen[id].insert(key);
      } else if (lastVersion.count(id) != 0) {
        keysSeen[id].insert("*");  // a whole-object change after the create's covers every key
      }
      if (c["version"].asString().empty()) continue;  // deleted meanwhile: its removal follows
      const int version = std::stoi(c["version"].asString());
      EXPECT_GE(version, lastVersion[id]) << "changes of " << id << " handed over out of order";
      lastVersion[id] = std::max(lastVersion[id], version);
    }
    EXPECT_GT(pids.size(), 1u) << "the writers indexed their own changes";
    for (int i = 0; i < kShared; ++i) {
      const std::string id = Shared(i);
      SCOPED_TRACE(id);
      // Each shared object's last hand-over saw its last version...
      EXPECT_EQ(std::to_string(lastVersion[id]), Show(id)["version"].asString());
      // ... and every key written to it was named in some hand-over after the create's.
      for (int w = 0; w < kWriters; ++w) {
        for (int n = i; n < kWrites; n += kShared) {
          const std::string key = "w" + std::to_string(w) + "n" + std::to_string(n);
          EXPECT_TRUE(keysSeen[id].count(key) != 0 || keysSeen[id].count("*") != 0)
              << key << " never handed over";
        }
      }
    }
    // The object created and deleted over and over ends as it is: deleted (n = 23 is 2 mod 3).
    EXPECT_FALSE(ZOLTDriveIDIsExist(kNs, "own"));
    EXPECT_EQ(lastFn["own"], "remove");
    for (int i = 0; i < kShared; ++i) ASSERT_TRUE(ZOLT_DRIVE_OBJECT::Delete(Req(Shared(i))));
    EXPECT_TRUE(Cycle().Clean());
  }
}

}  // namespace
}  // namespace zoltsh::testing
