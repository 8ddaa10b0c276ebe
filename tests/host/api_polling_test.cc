// Background tasks of the host's interface library in-process: tasks that answer, fail, crash,
// run on and are stopped; who may see them; forged ids; records that outlive their process; and
// that no process is left behind. The test process adopts the tasks (child subreaper) and reaps
// them, as the host parent does.
#include "webapi/api_polling.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "json/json_text.h"
#include "support/temp_root.h"
#include "webapi/polling_store.h"

namespace {

constexpr unsigned kAlice = 1001;
constexpr unsigned kBob = 1002;

// Echoes parameter x and the login uid, plus the int behind the pointer given to Start as the task
// argument.
void Answers(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  Json::Value data(Json::objectValue);
  data["echo"] = req->GetParam("x", Json::Value());
  data["uid"] = req->GetLoginUID();
  data["arg"] = *static_cast<int*>(ZOLT::APIPolling::GetTaskArgument());
  resp->SetSuccess(data);
}
// These handlers end in the ways the table in the first test maps to codes: their own error 1016,
// a thrown exception (107), no answer (108) and an exit of the process (state "failed", 106).
void Refuses(ZOLT::APIRequest*, ZOLT::APIResponse* resp) { resp->SetError(1016); }
void Throws(ZOLT::APIRequest*, ZOLT::APIResponse*) { throw std::runtime_error("boom"); }
void Crashes(ZOLT::APIRequest*, ZOLT::APIResponse*) { ::_exit(9); }
void Silent(ZOLT::APIRequest*, ZOLT::APIResponse*) {}
// Runs until stopped, after leaving a mark that it started.
void RunsOn(ZOLT::APIRequest* req, ZOLT::APIResponse*) {
  // Writes the handler's own pid, so a test can tell once it runs and which process it is.
  std::ofstream(req->GetParam("mark", "").asString()) << ::getpid();
  for (;;) ::pause();
}

class ApiPollingTest : public ::testing::Test {
 protected:
  // Task processes left without a parent are adopted by the test process, so Reap can collect them
  // and Gone can see them disappear.
  void SetUp() override { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  // Kills every task whose recorded process is still alive, so none outlives the test, then reaps
  // them.
  void TearDown() override {
    for (const std::string& id : ZOLT::Polling::ListRecords()) {
      Json::Value record;
      if (ZOLT::Polling::ReadRecord(id, record) && ZOLT::Polling::RecordProcessAlive(record)) {
        ::kill(record["pid"].asInt(), SIGKILL);
      }
    }
    Reap();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  // Non-blocking, and collects every child that has exited.
  static void Reap() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // Params is JSON text; the user name is "user" followed by the uid.
  static ZOLT::APIRequest Request(unsigned uid, const std::string& params = "{}") {
    Json::Value p;
    EXPECT_TRUE(Json::fromString(p, params));
    return ZOLT::APIRequest("Test.Api", 1, "work", p, uid, "user" + std::to_string(uid));
  }
  // Removal is off, so reading a task's end does not forget its record.
  static void Poll(ZOLT::APIPolling& poll, const ZOLT::APIRequest& req,
                   const std::string& prefix = "Tabvale") {
    poll.SetRequest(&req);
    poll.SetPrefixAttr(prefix);
    poll.SetRemoveAttr(false);
  }
  // Starts fn as alice's task; its id ("" when it did not start).
  std::string Start(ZOLT::APIHandler fn, const std::string& params = "{}", void* arg = nullptr) {
    // Done inline rather than through Poll, but with the same settings.
    ZOLT::APIRequest req = Request(kAlice, params);
    ZOLT::APIPolling poll;
    poll.SetRequest(&req);
    poll.SetPrefixAttr("Tabvale");
    poll.SetRemoveAttr(false);
    ZOLT::APIResponse resp;
    if (!poll.Start(&resp, fn, arg)) return "";
    EXPECT_TRUE(resp.HasSuccess());
    return resp.GetData()["task_id"].asString();
  }
  // The task's status once it finished (null after 20 s).
  static Json::Value WaitEnd(const std::string& id, unsigned uid = kAlice) {
    // Polls every 10 ms for up to 20 s, reaping in between. A Status refusal gives null right
    // away. No removal setting is made here, so whether reading the end forgets the record follows
    // how the task was started (compare the second test).
    ZOLT::APIRequest req = Request(uid);
    ZOLT::APIPolling poll;
    poll.SetRequest(&req);
    poll.SetPrefixAttr("Tabvale");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      Json::Value out;
      if (!poll.Status(id, out)) return Json::Value();
      if (out["finished"].asBool()) return out;
      Reap();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Json::Value();
  }
  // Reads the raw record; if it is missing, the result stays null.
  static Json::Value Record(const std::string& id) {
    Json::Value record;
    ZOLT::Polling::ReadRecord(id, record);
    return record;
  }
  // Up to 2000 tries of 5 ms, about 10 s, waiting for the file to be non-empty.
  static bool WaitFile(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
      if (std::ifstream(path).peek() != EOF) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // A negative start time means no such process; reaping first keeps an exited child of this
  // process from lingering.
  static bool Gone(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
      Reap();
      if (ZOLT::Polling::ProcessStartTime(pid) < 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  zoltsh::testing::TempRoot root_;
};

TEST_F(ApiPollingTest, EndsOfTasksAreRecordedWithTheirAnswers) {
  int arg = 42;
  struct Row {
    const char* name;
    ZOLT::APIHandler fn;
    const char* state;
    bool success;
    int code;
  };
  // A crash reads as "failed", while the other ends read as "finished".
  for (const Row& row : {Row{"answers", Answers, "finished", true, 0},
                         Row{"refuses", Refuses, "finished", false, 1016},
                         Row{"throws", Throws, "finished", false, 107},
                         Row{"answers nothing", Silent, "finished", false, 108},
                         Row{"crashes", Crashes, "failed", false, 106}}) {
    SCOPED_TRACE(row.name);
    const std::string id = Start(row.fn, R"({"x": [1, "two"]})", &arg);
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(ZOLT::Polling::ValidTaskId(id, "Tabvale")) << id;
    const Json::Value end = WaitEnd(id);
    ASSERT_TRUE(end.isObject());
    EXPECT_EQ(end["state"].asString(), row.state);
    EXPECT_EQ(end["task_id"].asString(), id);
    EXPECT_EQ(end["success"].asBool(), row.success);
    if (row.success) {
      // The keys come out sorted: 42 from arg, x echoed, and alice's uid.
      EXPECT_EQ(Json::toString(end["data"]), R"({"arg":42,"echo":[1,"two"],"uid":1001})");
    } else {
      EXPECT_EQ(end["error"]["code"].asInt(), row.code) << Json::toString(end);
    }
    // The task's process is gone once its end is recorded.
    EXPECT_TRUE(Gone(Record(id)["pid"].asInt()));
    // Kept after it was read (removal attribute off): asked again, the same end.
    EXPECT_EQ(Json::toString(WaitEnd(id)), Json::toString(end));
  }
  // The records are root's alone.
  struct stat st {};
  // The task directory is 0700 and each record is 0600.
  ASSERT_EQ(::stat(ZOLT::Polling::TaskDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string& id : ZOLT::Polling::ListRecords()) {
    ASSERT_EQ(::stat((ZOLT::Polling::TaskDir() + "/" + id).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// The task is started without SetRemoveAttr(false), so once WaitEnd has read the end the record is
// gone.
TEST_F(ApiPollingTest, WithRemovalOnARecordIsForgottenOnceItsEndWasRead) {
  ZOLT::APIRequest req = Request(kAlice);
  ZOLT::APIPolling poll;
  poll.SetRequest(&req);
  poll.SetPrefixAttr("Tabvale");
  ZOLT::APIResponse resp;
  int arg = 1;
  ASSERT_TRUE(poll.Start(&resp, Answers, &arg));
  const std::string id = resp.GetData()["task_id"].asString();
  ASSERT_TRUE(WaitEnd(id).isObject());
  Json::Value out;
  EXPECT_FALSE(poll.Status(id, out));
}

// Waiting for the mark makes sure the task runs before its status is asked.
TEST_F(ApiPollingTest, OnlyTheStarterSeesOrStopsATask) {
  const std::string mark = root_.path("started");
  const std::string id = Start(RunsOn, R"({"mark": ")" + mark + R"("})");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WaitFile(mark));
  ZOLT::APIRequest bobReq = Request(kBob);
  ZOLT::APIPolling bob;
  Poll(bob, bobReq);
  Json::Value out;
  EXPECT_FALSE(bob.Status(id, out));
  EXPECT_FALSE(bob.Stop(id, true));
  // The same id through another namespace is unknown too.
  ZOLT::APIRequest aliceReq = Request(kAlice);
  ZOLT::APIPolling otherNs;
  Poll(otherNs, aliceReq, "Other");
  // The same id through the "Other" prefix is unknown as well.
  EXPECT_FALSE(otherNs.Status(id, out));
  EXPECT_FALSE(otherNs.Stop(id, true));

  ZOLT::APIPolling alice;
  Poll(alice, aliceReq);
  ASSERT_TRUE(alice.Status(id, out));
  EXPECT_EQ(out["state"].asString(), "running");
  EXPECT_FALSE(out["finished"].asBool());

  // Stopped: the task and its handler's process are gone, the end says so, then it is forgotten.
  const pid_t task = Record(id)["pid"].asInt();
  // The handler's pid comes from the mark, while the task's comes from its record.
  const pid_t handler = std::stoi([&] {
    std::ifstream in(mark);
    std::string s;
    in >> s;
    return s;
  }());
  // After Stop with false the record stays readable as "stopped"; Stop with true on the ended task
  // then forgets it.
  ASSERT_TRUE(alice.Stop(id, false));
  ASSERT_TRUE(alice.Status(id, out));
  EXPECT_EQ(out["state"].asString(), "stopped");
  EXPECT_TRUE(out["finished"].asBool());
  EXPECT_FALSE(out["success"].asBool());
  EXPECT_TRUE(Gone(task));
  EXPECT_TRUE(Gone(handler));
  // Stopping an ended task forgets it; then it is unknown.
  EXPECT_TRUE(alice.Stop(id, true));
  EXPECT_FALSE(alice.Status(id, out));
  EXPECT_FALSE(alice.Stop(id, true));
}

TEST_F(ApiPollingTest, ForgedIdsAreUnknown) {
  int arg = 0;
  const std::string real = Start(Answers, "{}", &arg);
  ASSERT_FALSE(real.empty());
  ASSERT_TRUE(WaitEnd(real).isObject());
  // A record-like file is planted in the root, so an id that climbed out of the task directory
  // would find it.
  std::ofstream(root_.path("secret")) << R"({"id":"x","prefix":"Tabvale","owner":1001})";
  ZOLT::APIRequest req = Request(kAlice);
  ZOLT::APIPolling alice;
  Poll(alice, req);
  // The ids differ from real ones in characters, length, case, prefix, extra or missing characters
  // and an embedded NUL. The 32 'a' form, well-formed but never issued, is also unknown.
  for (const std::string& id :
       {std::string(), std::string("../x"), std::string("../../secret"),
        std::string("Tabvale_") + std::string(32, 'g'),
        std::string("Tabvale_") + std::string(31, 'a'),
        std::string("Tabvale_") + std::string(32, 'a'), std::string("Tabvale_../../../secret"),
        std::string(100000, 'a'), real + "x", real.substr(1), "Other" + real.substr(7),
        std::string("Tabvale_") + std::string(32, 'A'), real + std::string(1, '\0')}) {
    SCOPED_TRACE(id.substr(0, 60));
    Json::Value out;
    EXPECT_FALSE(alice.Status(id, out));
    EXPECT_FALSE(alice.Stop(id, true));
  }
  Json::Value out;
  // The real id still reads after all the refusals.
  EXPECT_TRUE(alice.Status(real, out));
}

TEST_F(ApiPollingTest, ATaskWhoseProcessVanishedReadsAsFailedNeverRunning) {
  const std::string mark = root_.path("started");
  const std::string id = Start(RunsOn, R"({"mark": ")" + mark + R"("})");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WaitFile(mark));
  const pid_t task = Record(id)["pid"].asInt();
  // As after a crash of the machine or a kill of the whole process tree.
  ::kill(task, SIGKILL);
  // The task is killed from outside, so it never records its own end.
  ASSERT_TRUE(Gone(task));
  const Json::Value end = WaitEnd(id);
  ASSERT_TRUE(end.isObject());
  EXPECT_EQ(end["state"].asString(), "failed");
  EXPECT_EQ(end["error"]["code"].asInt(), 106);
  // Its handler followed it.
  pid_t handler = 0;
  // The handler's pid comes from the mark; it must be gone too.
  std::ifstream(mark) >> handler;
  EXPECT_TRUE(Gone(handler));

  // A record naming a process of another boot, or a live process that is not the task.
  for (const char* boot :
       {static_cast<const char*>("another-boot"), static_cast<const char*>(nullptr)}) {
    // The record is forged to name this live test process: first with another boot id, then
    // (nullptr) with the current one but a start time of 1. Both read as failed.
    Json::Value record = Record(id);
    record["state"] = "running";
    record["pid"] = static_cast<int>(::getpid());
    record["boot_id"] = boot != nullptr ? std::string(boot) : ZOLT::Polling::BootId();
    record["start_time"] = 1;
    ASSERT_TRUE(ZOLT::Polling::WriteRecord(id, record));
    EXPECT_EQ(WaitEnd(id)["state"].asString(), "failed");
  }
}

TEST_F(ApiPollingTest, StartRefusesWithoutARequestAndBeyondTheRunningLimit) {
  // Without a request, Start refuses with 117.
  ZOLT::APIPolling none;
  ZOLT::APIResponse resp;
  int arg = 0;
  EXPECT_FALSE(none.Start(&resp, Answers, &arg));
  EXPECT_EQ(resp.GetError(), 117);

  const std::string mark = root_.path("m");
  // Fills alice's quota with tasks that run on, each with its own mark file.
  for (int i = 0; i < ZOLT::APIPolling::kMaxRunningPerUser; ++i) {
    ASSERT_FALSE(Start(RunsOn, R"({"mark": ")" + mark + std::to_string(i) + R"("})").empty());
  }
  ZOLT::APIRequest req = Request(kAlice);
  ZOLT::APIPolling poll;
  Poll(poll, req);
  ZOLT::APIResponse refused;
  EXPECT_FALSE(poll.Start(&refused, Answers, &arg));
  // One task more is refused with 100.
  EXPECT_EQ(refused.GetError(), 100);
  // Another user is not held back by alice's tasks.
  ZOLT::APIRequest bobReq = Request(kBob);
  // The limit counts per uid, so bob still starts.
  ZOLT::APIPolling bob;
  Poll(bob, bobReq);
  ZOLT::APIResponse bobResp;
  EXPECT_TRUE(bob.Start(&bobResp, Answers, &arg));
}

}  // namespace
