// The catalogue under a real host: the maintenance job after every successful call of the
// snapshot module (in the host's workers, after the answer, leaving no zombie), and the workers
// serving on while the PostgreSQL server is stopped and started again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/zoltsh_db.h"
#include "core/zolt_root.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "snapshot/spreadsheet.h"
#include "support/catalogue_db.h"
#include "support/host_process.h"
#include "support/run_program.h"
#include "support/spreadsheet_account.h"
#include "support/temp_root.h"

namespace {

using zoltsh::testing::CatalogueDb;
using zoltsh::testing::HostCall;
using zoltsh::testing::HostLogin;
using zoltsh::testing::HostProcess;
using zoltsh::testing::Reply;
using zoltsh::testing::RunProgram;

struct ProcInfo {
  int pid;
  int ppid;
  char state;
};

std::vector<ProcInfo> Processes() {
  std::vector<ProcInfo> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (struct dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(text.substr(paren + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    out.push_back({std::atoi(entry->d_name), ppid, state.empty() ? '?' : state[0]});
  }
  ::closedir(proc);
  return out;
}

// Zombie children of the host's workers (the host's own children).
int WorkerZombies(int hostPid) {
  std::vector<ProcInfo> all = Processes();
  int zombies = 0;
  for (const ProcInfo& worker : all) {
    if (worker.ppid != hostPid) continue;
    for (const ProcInfo& p : all) {
      if (p.ppid == worker.pid && p.state == 'Z') ++zombies;
    }
  }
  return zombies;
}

class CatalogueHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok()) << db_.error();
    std::string error;
    ASSERT_TRUE(zoltsh::testing::AddSpreadSheetAccount(root_.dir(), &error)) << error;
    ASSERT_EQ(RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "add", "collab", "--uid", "0",
                          "--password", "pw"})
                  .status,
              0);
    zoltsh::SpreadSheet doc;
    ASSERT_TRUE(Json::fromString(doc.index, R"({"maxIndex": 1, "order": ["sh_1"],
        "editors": [], "schemaVersion": 1, "sheets": {"sh_1": {"deleted": false, "title": "A"}}})"));
    ASSERT_TRUE(Json::fromString(doc.sheets["sh_1"], R"({"rowCount": 10, "colCount": 5})"));
    Json::Value create;
    ASSERT_TRUE(Json::fromString(create, R"({"ns": "Tabvale", "id": "doc", "requester": 0})"));
    doc.toDriveText(create["text"], "");
    ZOLT_DRIVE_OBJECT object;
    ASSERT_TRUE(object.Create(create));
  }

  void StartHost(int workers) {
    host_ = std::make_unique<HostProcess>(HOST_BIN, root_.dir(), workers,
                                          std::vector<std::string>{SNAPSHOT_MODULE_PATH});
    ASSERT_GT(host_->port(), 0);
    sid_ = HostLogin(host_->port(), "collab", "pw");
    ASSERT_FALSE(sid_.empty());
  }

  Reply Call(const std::string& api, const std::string& method, const char* params) {
    Json::Value p;
    EXPECT_TRUE(Json::fromString(p, params));
    return HostCall(host_->port(), api, method, p, sid_);
  }

  std::string CounterPath() const { return ZOLTRootPath(kZOLTSHVacuumFile); }
  long long Counter() const {
    Json::Value v;
    Json::fromFile(v, CounterPath());
    return v["vacuum_cnt"].isIntegral() ? v["vacuum_cnt"].asLargestInt() : -1;
  }
  // Waits until the counter reads `value` (the jobs run after the answers, in the background).
  bool CounterBecomes(long long value) const {
    for (int i = 0; i < 200; ++i) {
      if (Counter() == value) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  zoltsh::testing::TempRoot root_;
  CatalogueDb db_{root_.dir()};
  std::unique_ptr<HostProcess> host_;
  std::string sid_;
};

TEST_F(CatalogueHttp, EverySuccessfulCallRunsTheMaintenanceJobAndNoZombieStays) {
  StartHost(2);
  const int successes = 6;
  for (int i = 0; i < successes; ++i) {
    Reply ok = Call("ZOLT.Tabvale.Snapshot.Sheet", "get", R"({"object_id": "doc"})");
    ASSERT_EQ(ok.json["rowCount"], 10) << ok.body;
    // Calls that fail do not count.
    Reply failed = Call("ZOLT.Tabvale.Snapshot.Sheet", "get", R"({"object_id": "missing"})");
    ASSERT_EQ(failed.json["success"], false) << failed.body;
    // One job at a time: each counts under the lock, which a job waits for only 2 s.
    ASSERT_TRUE(CounterBecomes(i + 1)) << "counter " << Counter();
  }
  EXPECT_EQ(WorkerZombies(host_->pid()), 0);

  // At the threshold the next successful call vacuums the catalogue and starts the count anew.
  { std::ofstream(CounterPath(), std::ios::trunc) << "{\"vacuum_cnt\": 10001}"; }
  Reply ok = Call("ZOLT.Tabvale.Snapshot.Sheet", "get", R"({"object_id": "doc"})");
  ASSERT_EQ(ok.json["rowCount"], 10) << ok.body;
  EXPECT_TRUE(CounterBecomes(0)) << "counter " << Counter();
  EXPECT_EQ(db_.Value("SELECT count(*) FROM pg_stat_user_tables WHERE relname = 'link' AND "
                      "last_vacuum IS NOT NULL"),
            "1");
  EXPECT_EQ(WorkerZombies(host_->pid()), 0);
}

}  // namespace
