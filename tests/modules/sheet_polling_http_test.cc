// Background copies ("ZOLT.Tabvale.Sheet.Polling") end to end through a real host, with the
// catalogue, the indexer and the socket.io test peer: a copy of a large spreadsheet polled to its
// end, one stopped, one asked about by another user, forged task ids, a source deleted while its
// copy runs, the worker that started a task killed, and the host stopped and started again while
// a task runs. After every task no process of it is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/zoltsh_error.h"
#include "drive/drive_object_list.h"
#include "sheet_http_fixture.h"
#include "snapshot/sheet.h"
#include "snapshot/spreadsheet.h"

namespace zoltsh::testing {
namespace {

constexpr const char* kPollingApi = "ZOLT.Tabvale.Sheet.Polling";
constexpr int kRows = 400;
constexpr int kCols = 50;

class SheetPollingHttp : public SheetHttpFixture {
 protected:
  static int Code(const Reply& r) { return r.json["error"]["code"].asInt(); }

  Reply Poll(const std::string& user, const std::string& method, const Json::Value& params) {
    return HostCall(host_->port(), kPollingApi, method, params, Sid(user));
  }
  static Json::Value TaskParams(const std::string& id) {
    Json::Value p(Json::objectValue);
    p["task_id"] = id;
    return p;
  }

  // A spreadsheet of alice with kRows x kCols cells on its first sheet.
  std::string LargeSheet(const std::string& title) {
    Json::Value params(Json::objectValue);
    params["title"] = title;
    Reply created = HostCall(host_->port(), kSheetApi, "create", params, Sid("alice"));
    EXPECT_TRUE(created.json["success"].asBool()) << created.body;
    const std::string id = created.json["data"]["object_id"].asString();
    Json::Value batch(Json::objectValue);
    batch["object_id"] = id;
    Json::Value command(Json::objectValue);
    command["cmd"] = "value";
    command["id"] = "sh_1";
    command["uid"] = kAliceUid;
    Json::Value& changes = command["changes"] = Json::Value(Json::arrayValue);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        Json::Value cell(Json::arrayValue);
        cell.append(r);
        cell.append(c);
        cell.append("cell " + std::to_string(r) + "/" + std::to_string(c));
        changes.append(cell);
      }
    }
    batch["commands"].append(command);
    Reply r = HostCall(host_->port(), "ZOLT.Tabvale.Snapshot", "create", batch, Sid("alice"));
    EXPECT_TRUE(r.json["success"].asBool()) << r.body.substr(0, 300);
    return id;
  }

  // Starts a background copy of `id` as `user`; the task id.
  std::string StartCopy(const std::string& user, const std::string& id) {
    Json::Value params(Json::objectValue);
    params["object_id"] = id;
    Reply r = Poll(user, "copy", params);
    EXPECT_TRUE(r.json["success"].asBool()) << r.body;
    return r.json["data"]["task_id"].asString();
  }

  // The status of `task` once finished (null when it did not finish within 60 s or the call
  // failed).
  Json::Value WaitEnd(const std::string& user, const std::string& task) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      Reply r = Poll(user, "copy_status", TaskParams(task));
      if (!r.json["success"].asBool()) return Json::Value();
      if (r.json["data"]["finished"].asBool()) return r.json["data"];
      EXPECT_EQ(r.json["data"]["state"].asString(), "running");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Json::Value();
  }

  // The task's record as the host keeps it (read as root by the test).
  Json::Value Record(const std::string& task) {
    Json::Value record;
    Json::fromFile(record, root_.path("var/run/zolt-webapi/tasks/" + task));
    return record;
  }
  static bool Alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
  }
  // Waits for the process to end (the host reaps it); true when it did within 10 s.
  static bool Gone(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
      if (!Alive(pid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The processes whose parent is `parent`.
  static std::set<pid_t> Children(pid_t parent) {
    std::set<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(entry.path() / "stat");
      std::string line;
      if (!std::getline(in, line)) continue;
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 1));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent && state != "Z") out.insert(static_cast<pid_t>(std::stol(name)));
    }
    return out;
  }

  // The first sheet's content opened as `uid` (null when it does not open).
  static Json::Value FirstSheet(const std::string& id, unsigned uid) {
    Json::Value r = SheetJson(R"({"ns": "Tabvale", "field": {"text": {"index": true,
                                  "sh_1": true}}})");
    r["id"] = id;
    r["requester"] = uid;
    SpreadSheet doc;
    try {
      doc.LoadFromDrive(r, "");
      return doc.GetSheetById("sh_1").GetContent();
    } catch (const ZoltError&) {
      return Json::Value();
    }
  }
  // The spreadsheet ids in the Drive store (whatever the catalogue knows yet).
  static std::set<std::string> StoredIds() {
    std::set<std::string> ids;
    ZOLT_DRIVE_OBJECT_LIST list;
    int total = 0;
    Json::Value request = SheetJson(R"({"ns": "Tabvale", "requester": 0,
                                        "field": {"metatext": true}})");
    EXPECT_GE(list.ListObject(request, total), 0);
    for (size_t i = 0; i < list.size(); ++i) ids.insert(list[i].get_ref_id());
    return ids;
  }
  // Every stored spreadsheet that is not in `before` opens and equals `source`; their number.
  size_t CheckNewCopies(const std::set<std::string>& before, const Json::Value& source) {
    size_t n = 0;
    for (const std::string& id : StoredIds()) {
      if (before.count(id)) continue;
      ++n;
      EXPECT_EQ(Json::toString(FirstSheet(id, kAliceUid)), Json::toString(source)) << id;
    }
    return n;
  }
};

TEST_F(SheetPollingHttp, ACopyOfALargeSpreadsheetIsPolledToItsEndAndEqualsItsSource) {
  const std::string source = LargeSheet("Big");
  const Json::Value content = FirstSheet(source, kAliceUid);
  ASSERT_FALSE(content.isNull());
  const std::set<std::string> before = StoredIds();

  const std::string task = StartCopy("alice", source);
  ASSERT_EQ(task.rfind("Tabvale_", 0), 0u) << task;
  const pid_t pid = Record(task)["pid"].asInt();
  ASSERT_GT(pid, 0);
  const Json::Value end = WaitEnd("alice", task);
  ASSERT_TRUE(end.isObject());
  EXPECT_EQ(end["state"].asString(), "finished");
  ASSERT_TRUE(end["success"].asBool()) << Json::toString(end);
  const std::string copy = end["data"]["object_id"].asString();
  ASSERT_FALSE(copy.empty());
  EXPECT_NE(copy, source);
  EXPECT_EQ(Json::toString(FirstSheet(copy, kAliceUid)), Json::toString(content));
  EXPECT_EQ(CheckNewCopies(before, content), 1u);
  EXPECT_TRUE(Gone(pid));
  // The copy is listed for its owner.
  Reply got = Call("alice", "get", R"({"object_id": ")" + copy + R"("})");
  EXPECT_TRUE(got.json["success"].asBool()) << got.body;

  // Kept after its end was read: asked again, the same answer; stopped, it is forgotten.
  Reply again = Poll("alice", "copy_status", TaskParams(task));
  EXPECT_EQ(Json::toString(again.json["data"]), Json::toString(end));
  Reply stop = Poll("alice", "copy_stop", TaskParams(task));
  EXPECT_TRUE(stop.json["success"].asBool()) << stop.body;
  EXPECT_TRUE(stop.json["data"].isNull());
  EXPECT_EQ(Code(Poll("alice", "copy_status", TaskParams(task))), 117);
  EXPECT_EQ(Code(Poll("alice", "copy_stop", TaskParams(task))), 117);
  // The copy stays.
  EXPECT_FALSE(FirstSheet(copy, kAliceUid).isNull());
}

TEST_F(SheetPollingHttp, AStoppedCopyIsWholeOrAbsentAndLeavesNoProcess) {
  const std::string source = LargeSheet("Big");
  const Json::Value content = FirstSheet(source, kAliceUid);
  const std::set<std::string> before = StoredIds();
  const std::string task = StartCopy("alice", source);
  const pid_t pid = Record(task)["pid"].asInt();
  ASSERT_GT(pid, 0);
  const std::set<pid_t> handler = Children(pid);

  Reply stop = Poll("alice", "copy_stop", TaskParams(task));
  ASSERT_TRUE(stop.json["success"].asBool()) << stop.body;
  EXPECT_EQ(Code(Poll("alice", "copy_status", TaskParams(task))), 117);
  EXPECT_TRUE(Gone(pid));
  for (pid_t child : handler) EXPECT_TRUE(Gone(child)) << child;
  EXPECT_LE(CheckNewCopies(before, content), 1u);
  // No temporary file of the task remains.
  for (const auto& entry :
       std::filesystem::directory_iterator(root_.path("var/run/zolt-webapi/tasks"))) {
    EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0u) << entry.path();
  }
}

TEST_F(SheetPollingHttp, AnotherUserNeitherSeesNorStopsATask) {
  const std::string source = LargeSheet("Big");
  const std::string task = StartCopy("alice", source);
  for (const char* user : {"bob", "carol"}) {
    SCOPED_TRACE(user);
    EXPECT_EQ(Code(Poll(user, "copy_status", TaskParams(task))), 117);
    EXPECT_EQ(Code(Poll(user, "copy_stop", TaskParams(task))), 117);
  }
  const Json::Value end = WaitEnd("alice", task);
  ASSERT_TRUE(end.isObject());
  EXPECT_EQ(end["state"].asString(), "finished");
  EXPECT_TRUE(end["success"].asBool()) << Json::toString(end);
  // Nor once it finished.
  EXPECT_EQ(Code(Poll("bob", "copy_status", TaskParams(task))), 117);

  // Bob's copy of a spreadsheet he may not read is his task and fails as the copy does.
  const std::string bobTask = StartCopy("bob", source);
  const Json::Value bobEnd = WaitEnd("bob", bobTask);
  ASSERT_TRUE(bobEnd.isObject());
  EXPECT_EQ(bobEnd["state"].asString(), "finished");
  EXPECT_FALSE(bobEnd["success"].asBool());
  EXPECT_GT(bobEnd["error"]["code"].asInt(), 0);
  EXPECT_EQ(Code(Poll("alice", "copy_status", TaskParams(bobTask))), 117);
}

TEST_F(SheetPollingHttp, ForgedTaskIdsAreRefused) {
  const std::string source = LargeSheet("Small");
  const std::string real = StartCopy("alice", source);
  ASSERT_TRUE(WaitEnd("alice", real).isObject());
  struct Row {
    const char* name;
    Json::Value id;
    int code;
  };
  const std::vector<Row> rows = {
      {"absent", Json::Value(), 114},
      {"empty", Json::Value(""), 114},
      {"a number", Json::Value(5), 114},
      {"parent path", Json::Value("../x"), 117},
      {"parent path in the namespace", Json::Value("Tabvale_../../../etc/passwd"), 117},
      {"huge", Json::Value(std::string(200000, 'a')), 117},
      {"not hex", Json::Value("Tabvale_" + std::string(32, 'z')), 117},
      {"well formed, unknown", Json::Value("Tabvale_" + std::string(32, '0')), 117},
      {"another namespace", Json::Value("Other_" + real.substr(8)), 117},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Json::Value params(Json::objectValue);
    if (!row.id.isNull()) params["task_id"] = row.id;
    Reply status = Poll("alice", "copy_status", params);
    EXPECT_FALSE(status.json["success"].asBool());
    EXPECT_EQ(Code(status), row.code) << status.body.substr(0, 200);
    Reply stop = Poll("alice", "copy_stop", params);
    EXPECT_FALSE(stop.json["success"].asBool());
    EXPECT_EQ(Code(stop), row.code);
  }
  // Without a session no method runs.
  EXPECT_EQ(Code(Poll("", "copy", SheetJson(R"({"object_id": "x"})"))), 119);
  EXPECT_EQ(Code(Poll("", "copy_status", TaskParams(real))), 119);
}

TEST_F(SheetPollingHttp, ASourceDeletedWhileItsCopyRunsEndsClearly) {
  const std::string source = LargeSheet("Big");
  const Json::Value content = FirstSheet(source, kAliceUid);
  const std::set<std::string> before = StoredIds();
  const std::string task = StartCopy("alice", source);
  Reply deleted = Call("alice", "delete", R"({"object_id": ")" + source + R"("})");
  ASSERT_TRUE(deleted.json["success"].asBool()) << deleted.body;
  const Json::Value end = WaitEnd("alice", task);
  ASSERT_TRUE(end.isObject());
  EXPECT_EQ(end["state"].asString(), "finished");
  if (end["success"].asBool()) {
    // The copy was made before the source went: it is whole.
    EXPECT_EQ(Json::toString(FirstSheet(end["data"]["object_id"].asString(), kAliceUid)),
              Json::toString(content));
  } else {
    EXPECT_GT(end["error"]["code"].asInt(), 0) << Json::toString(end);
  }
  EXPECT_TRUE(Gone(Record(task)["pid"].asInt()));
  EXPECT_LE(CheckNewCopies(before, content), 1u);
}

TEST_F(SheetPollingHttp, ATaskOutlivesTheWorkerThatStartedIt) {
  StartHost(1);
  sids_["alice"] = HostLogin(host_->port(), "alice", "pw");
  const std::string source = LargeSheet("Big");
  const Json::Value content = FirstSheet(source, kAliceUid);
  const std::string task = StartCopy("alice", source);
  const pid_t pid = Record(task)["pid"].asInt();
  ASSERT_GT(pid, 0);
  // Every worker of the host (its children but the task) is killed.
  std::set<pid_t> workers = Children(host_->pid());
  workers.erase(pid);
  ASSERT_FALSE(workers.empty());
  for (pid_t worker : workers) ::kill(worker, SIGKILL);
  const Json::Value end = WaitEnd("alice", task);
  ASSERT_TRUE(end.isObject());
  EXPECT_EQ(end["state"].asString(), "finished");
  ASSERT_TRUE(end["success"].asBool()) << Json::toString(end);
  EXPECT_EQ(Json::toString(FirstSheet(end["data"]["object_id"].asString(), kAliceUid)),
            Json::toString(content));
  EXPECT_TRUE(Gone(pid));
}

TEST_F(SheetPollingHttp, AfterARestartOfTheHostATaskIsNeverRunning) {
  const std::string source = LargeSheet("Big");
  const std::string task = StartCopy("alice", source);
  const pid_t pid = Record(task)["pid"].asInt();
  ASSERT_GT(pid, 0);
  const std::set<pid_t> handler = Children(pid);
  host_->Stop();
  EXPECT_FALSE(Alive(pid));
  for (pid_t child : handler) EXPECT_TRUE(Gone(child));
  StartHost();
  Reply r = Poll("alice", "copy_status", TaskParams(task));
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_TRUE(r.json["data"]["finished"].asBool());
  const std::string state = r.json["data"]["state"].asString();
  EXPECT_TRUE(state == "finished" || state == "failed") << state;
  if (state == "failed") {
    EXPECT_EQ(r.json["data"]["error"]["code"].asInt(), 106);
  }
}

}  // namespace
}  // namespace zoltsh::testing
