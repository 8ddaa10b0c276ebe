// The catalogue under a real host: the maintenance job after every successful call of the
// snapshot module (in the host's workers, after the answer, leaving no zombie), and the workers
// serving on while the PostgreSQL server is stopped and started again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
#include "support/catalogue_indexer.h"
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
  // Waits until no worker has an unreaped child: a job's first child may be caught for a moment
  // between its exit and its worker's wait, but none may stay.
  bool NoZombieStays() const {
    for (int i = 0; i < 100; ++i) {
      if (WorkerZombies(host_->pid()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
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
  EXPECT_TRUE(NoZombieStays()) << WorkerZombies(host_->pid()) << " unreaped";

  // At the threshold the next successful call vacuums the catalogue and starts the count anew.
  { std::ofstream(CounterPath(), std::ios::trunc) << "{\"vacuum_cnt\": 10001}"; }
  Reply ok = Call("ZOLT.Tabvale.Snapshot.Sheet", "get", R"({"object_id": "doc"})");
  ASSERT_EQ(ok.json["rowCount"], 10) << ok.body;
  EXPECT_TRUE(CounterBecomes(0)) << "counter " << Counter();
  EXPECT_EQ(db_.Value("SELECT count(*) FROM pg_stat_user_tables WHERE relname = 'link' AND "
                      "last_vacuum IS NOT NULL"),
            "1");
  EXPECT_TRUE(NoZombieStays()) << WorkerZombies(host_->pid()) << " unreaped";
}

// The root's own cluster, made and started by the cluster script, stopped when the test ends.
class PrivateCluster {
 public:
  explicit PrivateCluster(const std::string& root) : root_(root) {}
  ~PrivateCluster() { Run("stop"); }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;
  bool Run(const char* command) {
    return RunProgram({"/bin/bash", PGCLUSTER_SCRIPT, command, "--root", root_}, true).status == 0;
  }
  std::string SocketDir() const { return root_ + "/var/packages/Tabvale/pgsql/run"; }

 private:
  std::string root_;
};

std::string FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::ate | std::ios::binary);
  return in ? std::to_string(static_cast<long long>(in.tellg())) : "0";
}

std::string LogSince(const std::string& path, const std::string& size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::stoll(size));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The catalogue's server stopped and started again under a running host: calls fail with 1001
// (logged) while it is away, the same worker keeps serving, and the next call after its return
// connects again.
TEST(CatalogueServer, StoppedAndRestartedUnderARunningHost) {
  zoltsh::testing::TempRoot root;
  std::string error;
  ASSERT_TRUE(zoltsh::testing::AddSpreadSheetAccount(root.dir(), &error)) << error;
  PrivateCluster cluster(root.dir());
  ASSERT_TRUE(cluster.Run("start"));
  {
    zoltsh::testing::PgConn admin =
        zoltsh::testing::ConnectAdmin(cluster.SocketDir(), "tabvale", &error);
    ASSERT_NE(admin, nullptr) << error;
    ASSERT_EQ("", zoltsh::testing::PgExec(
                      admin.get(),
                      "INSERT INTO object_shortcut (owner, object_id) VALUES (2001, 'doc')"));
  }
  ASSERT_EQ(RunProgram({ZOLTUSER_BIN, "--root", root.dir(), "add", "alice", "--uid", "2001",
                        "--password", "pw"})
                .status,
            0);
  HostProcess host(HOST_BIN, root.dir(), 1, {CATALOGUE_MODULE_PATH}, {"--max-workers", "1"});
  ASSERT_GT(host.port(), 0);
  const std::string sid = HostLogin(host.port(), "alice", "pw");
  ASSERT_FALSE(sid.empty());
  Json::Value params(Json::objectValue);
  params["object_id"] = "doc";
  auto call = [&] { return HostCall(host.port(), "Test.Catalogue", "pinned", params, sid); };

  Reply r = call();
  ASSERT_EQ(r.json["data"]["pinned"], true) << r.body;
  const Json::Value worker = r.json["data"]["pid"];

  const char* logEnv = std::getenv("ZOLT_LOG_FILE");
  const std::string logFile =
      logEnv != nullptr && logEnv[0] == '/' ? logEnv : root.dir() + "/var/log/zolt/zoltsheet.log";
  const std::string logStart = FileSize(logFile);
  ASSERT_TRUE(cluster.Run("stop"));
  for (int i = 0; i < 2; ++i) {
    r = call();
    EXPECT_EQ(r.json["success"], false) << r.body;
    EXPECT_EQ(r.json["error"]["code"], 1001) << r.body;
  }
  const std::string lines = LogSince(logFile, logStart);
  EXPECT_NE(lines.find("Failed [NULL == pConn]"), std::string::npos) << lines;

  ASSERT_TRUE(cluster.Run("start"));
  r = call();
  EXPECT_EQ(r.json["data"]["pinned"], true) << r.body;
  EXPECT_EQ(r.json["data"]["pid"], worker) << "the worker was replaced";

  // A restart while the worker holds an idle connection: the next call notices and reconnects.
  ASSERT_TRUE(cluster.Run("stop"));
  ASSERT_TRUE(cluster.Run("start"));
  r = call();
  EXPECT_EQ(r.json["data"]["pinned"], true) << r.body;
  EXPECT_EQ(r.json["data"]["pid"], worker);
}

// The catalogue's indexer plug-in under a real host: a worker serving a user (effective ids
// switched to hers) journals its write and indexes it, so the catalogue holds the new version
// when the answer arrives.
TEST(CatalogueIndexer, SnapshotWritesOfAUserReachTheCatalogue) {
  zoltsh::testing::TempRoot root;
  CatalogueDb db(root.dir());
  ASSERT_TRUE(db.ok()) << db.error();
  std::string error;
  ASSERT_TRUE(zoltsh::testing::AddSpreadSheetAccount(root.dir(), &error)) << error;
  ASSERT_EQ(RunProgram({ZOLTUSER_BIN, "--root", root.dir(), "add", "alice", "--uid", "2001",
                        "--password", "pw"})
                .status,
            0);
  ASSERT_EQ(zoltsh::testing::RegisterCatalogueIndexer(root.dir()), "");
  zoltsh::SpreadSheet doc;
  ASSERT_TRUE(Json::fromString(doc.index, R"({"maxIndex": 1, "order": ["sh_1"],
      "editors": [], "schemaVersion": 1, "sheets": {"sh_1": {"deleted": false, "title": "A"}}})"));
  ASSERT_TRUE(Json::fromString(doc.sheets["sh_1"], R"({"rowCount": 10, "colCount": 5})"));
  Json::Value create;
  ASSERT_TRUE(Json::fromString(create, R"({"ns": "Tabvale", "id": "doc", "requester": 0,
      "owner": 2001, "category": "sheet"})"));
  doc.toDriveText(create["text"], "");
  create["text"]["title"] = "Budget";
  create["text"]["link_id"] = "Lk1";
  ZOLT_DRIVE_OBJECT object;
  ASSERT_TRUE(object.Create(create));
  EXPECT_EQ(db.Value("SELECT owner || '|' || title FROM sheet"), "2001|Budget");

  HostProcess host(HOST_BIN, root.dir(), 1, {SNAPSHOT_MODULE_PATH}, {"--max-workers", "1"});
  ASSERT_GT(host.port(), 0);
  const std::string sid = HostLogin(host.port(), "alice", "pw");
  ASSERT_FALSE(sid.empty());
  Json::Value params;
  ASSERT_TRUE(Json::fromString(params, R"({"object_id": "doc", "commands": [{"cmd": "value",
      "id": "sh_1", "uid": 2001, "changes": [[0, 0, "Rent"]]}]})"));
  for (int i = 0; i < 2; ++i) {
    Reply r = HostCall(host.port(), "ZOLT.Tabvale.Snapshot", "create", params, sid);
    ASSERT_EQ(r.json["success"], true) << r.body;
    Json::Value get;
    ASSERT_TRUE(Json::fromString(get, R"({"ns": "Tabvale", "id": "doc", "requester": 0,
        "field": {"text": false, "metatext": false}})"));
    ZOLT_DRIVE_OBJECT now;
    ASSERT_TRUE(now.Get(get));
    EXPECT_EQ(db.Value("SELECT version FROM sheet"), now.get_ref_version());
    EXPECT_EQ(db.Value("SELECT commit_msg::json->'editors'->>0 FROM sheet"), "2001");
  }
  EXPECT_EQ(db.Value("SELECT * FROM link"), "Lk1|doc|sheet");
}

}  // namespace
