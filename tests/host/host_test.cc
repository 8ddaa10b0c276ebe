// End-to-end tests of zolt-webapi-host: a real host process on port 0 with its own appliance
// root and the test module, called through HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/json_text.h"
#include "support/host_process.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"

namespace {

using zoltsh::testing::HostCall;
using zoltsh::testing::HostLogin;
using zoltsh::testing::HostPost;
using zoltsh::testing::HostProcess;
using zoltsh::testing::Reply;
using zoltsh::testing::RunProgram;
using zoltsh::testing::TempRoot;

// The largest 32-bit unsigned value; share-link calls without a valid session must report it as
// their uid.
constexpr unsigned kNoUid = 4294967295u;

// The fixture adds two accounts to the test's root with the zoltuser program before each test:
// alice, uid 1001 in group staff, and collab, uid 0. Each test then starts its own host.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"add", "alice", "--uid", "1001", "--password", "secret",
                                   "--group", "staff"},
          std::vector<std::string>{"add", "collab", "--uid", "0", "--password", "zero"}}) {
      // The program and "--root" go in front, so every command acts on this test's root only.
      args.insert(args.begin(), {ZOLTUSER_BIN, "--root", root_.dir()});
      ASSERT_EQ(RunProgram(args).status, 0);
    }
  }

  void StartHost(int workers, const std::vector<std::string>& options = {}) {
    host_ = std::make_unique<HostProcess>(HOST_BIN, root_.dir(), workers,
                                          std::vector<std::string>{TEST_MODULE}, options);
    // A port of 0 means the host never printed one, which is how a failed start shows (see
    // RefusesToStartWithAModuleThatDoesNotLoad).
    ASSERT_GT(host_->port(), 0) << "the host did not print its port";
  }

  Reply Post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
    return HostPost(host_->port(), path, body, std::move(headers));
  }

  Reply Call(const std::string& api, const std::string& method, const Json::Value& params,
             const std::string& sid, int version = 1, httplib::Headers headers = {}) {
    return HostCall(host_->port(), api, method, params, sid, version, std::move(headers));
  }

  // Calls the Test.Host API at version 1 with sid_, which stays empty until StartAndLogin has run.
  Reply Test(const std::string& method, const Json::Value& params = Json::Value(Json::objectValue),
             httplib::Headers headers = {}) {
    return Call("Test.Host", method, params, sid_, 1, std::move(headers));
  }

  std::string Login(const std::string& account, const std::string& password) {
    return HostLogin(host_->port(), account, password);
  }

  void StartAndLogin(int workers, const std::vector<std::string>& options = {}) {
    StartHost(workers, options);
    sid_ = Login("alice", "secret");
    // Session ids are 64 characters, and a failed login gives "", so this size check also catches
    // a failed login.
    ASSERT_EQ(sid_.size(), 64u);
  }

  // A parse failure is recorded as a test failure, but v is still returned.
  static Json::Value Params(const char* json) {
    Json::Value v;
    EXPECT_TRUE(Json::fromString(v, json)) << json;
    return v;
  }

  // Errors still come with HTTP status 200; only the success flag and the error code tell them
  // apart.
  static void ExpectError(const Reply& reply, int code) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["success"], false) << reply.body;
    EXPECT_EQ(reply.json["error"]["code"], code) << reply.body;
  }

  TempRoot root_;
  std::unique_ptr<HostProcess> host_;
  std::string sid_;
};

// Codes in the table: 0 is success, 400 is wrong credentials (wrong case, empty password and
// unknown account alike), and 101 is a malformed body (missing passwd, a non-string account, or
// form encoding instead of JSON).
TEST_F(HostTest, LoginGivesASessionOnlyForTheRightPassword) {
  StartHost(1);
  struct Case {
    std::string body;
    int code;  // 0: success
  } cases[] = {
      {R"({"account":"alice","passwd":"secret"})", 0},
      {R"({"account":"collab","passwd":"zero"})", 0},
      {R"({"account":"alice","passwd":"Secret"})", 400},
      {R"({"account":"alice","passwd":""})", 400},
      {R"({"account":"nobody","passwd":"secret"})", 400},
      {R"({"account":"alice"})", 101},
      {R"({"account":1,"passwd":"secret"})", 101},
      {R"(account=alice&passwd=secret)", 101},
  };
  std::set<std::string> sids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply = Post("/webapi/auth", c.body);
    if (c.code == 0) {
      EXPECT_EQ(reply.json["success"], true) << reply.body;
      std::string sid = reply.json["data"]["sid"].asString();
      EXPECT_EQ(sid.size(), 64u);
      // insert's second member is false for a sid already seen, so every login must get a new one.
      EXPECT_TRUE(sids.insert(sid).second) << "sids must not repeat";
      EXPECT_NE(reply.headers.find("Set-Cookie"), reply.headers.end());
    } else {
      ExpectError(reply, c.code);
      EXPECT_FALSE(reply.json.isMember("data"));
    }
  }
  // Sessions live in root-only files under the root.
  struct stat st {};
  // The sessions directory must be 0700 and each session file in it 0600.
  ASSERT_EQ(::stat(root_.path("var/run/zolt-webapi/sessions").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& entry :
       std::filesystem::directory_iterator(root_.path("var/run/zolt-webapi/sessions"))) {
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(HostTest, RepeatedLoginFailuresAreSlowedDownPerAccount) {
  StartHost(1);
  auto attempt = [this](const std::string& account, const std::string& password) {
    Json::Value body(Json::objectValue);
    body["account"] = account;
    body["passwd"] = password;
    return Post("/webapi/auth", Json::toString(body));
  };
  // A locked attempt answers 407 with a retry time of 1 s, in both the JSON and the Retry-After
  // header, and carries no data.
  auto expectLocked = [](const Reply& reply) {
    ExpectError(reply, 407);
    EXPECT_EQ(reply.json["error"]["errors"]["retry_after"], 1) << reply.body;
    auto header = reply.headers.find("Retry-After");
    ASSERT_NE(header, reply.headers.end());
    EXPECT_EQ(header->second, "1");
    EXPECT_FALSE(reply.json.isMember("data"));
  };
  // A known and an unknown name alike: five failures are free, the sixth locks for 1 s, and while
  // it lasts the right password is not even checked.
  for (const char* account : {"nobody", "alice"}) {
    SCOPED_TRACE(account);
    // All six wrong attempts are checked and answered 400; the sixth starts the lock, so the
    // seventh attempt is already refused.
    for (int i = 0; i < 6; ++i) ExpectError(attempt(account, "wrong"), 400);
    expectLocked(attempt(account, "wrong"));
    expectLocked(attempt(account, "secret"));
  }
  // The lock belongs to one account: collab logs in at once while alice and nobody are locked.
  EXPECT_EQ(Login("collab", "zero").size(), 64u) << "other accounts are not slowed down";

  // A sleep of 1100 ms outlasts the 1 s lock with some margin.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Login("alice", "secret").size(), 64u) << "the lock-out has passed";
  // A single failure after a success is checked again and does not lock.
  ExpectError(attempt("alice", "wrong"), 400);
  EXPECT_EQ(Login("alice", "secret").size(), 64u) << "a success started the count afresh";
}

// 200 wrong passwords for alice from 4 threads: 400 counts as checked, 407 with exactly one
// Retry-After counts as refused, and anything else counts as other.
TEST_F(HostTest, ManyWrongPasswordsAreAnsweredWithoutCheckingMostOfThem) {
  StartHost(1);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::atomic<int> checked{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        Reply reply = Post("/webapi/auth", R"({"account":"alice","passwd":"guess"})");
        int code = reply.json["error"]["code"].asInt();
        if (code == 400) {
          ++checked;
        } else if (code == 407 && reply.headers.count("Retry-After") == 1) {
          ++refused;
        } else {
          ++other;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(other.load(), 0);
  // Every attempt must be either checked or refused.
  EXPECT_EQ(checked + refused, kThreads * kPerThread);
  // Five free checks, one more, then one per lock-out that ran out: 1 s, 2 s, 4 s, ...
  int allowed = 6 + static_cast<int>(std::floor(std::log2(seconds + 1)));
  EXPECT_LE(checked.load(), allowed) << "in " << seconds << " s";
  EXPECT_GE(checked.load(), 6);
}

// In each case alice logs in fresh, the zoltuser commands run, and then the old sid must be
// refused with 119 and its file removed. The last step puts alice back for the next case.
TEST_F(HostTest, SessionsEndWhenThePasswordChangesOrTheUserIsRemoved) {
  StartHost(1);
  auto zoltuser = [this](std::vector<std::string> args) {
    args.insert(args.begin(), {ZOLTUSER_BIN, "--root", root_.dir()});
    return RunProgram(args).status;
  };
  auto who = [this](const std::string& sid) {
    Reply reply = Call("Test.Host", "echo", Json::Value(Json::objectValue), sid);
    return reply.json["success"].asBool() ? reply.json["data"]["user"].asString()
                                          : "error " + reply.json["error"]["code"].asString();
  };
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> commands;
    const char* newPassword;  // nullptr: alice no longer exists
  } cases[] = {
      {"password changed", {{"passwd", "alice", "--password", "changed"}}, "changed"},
      {"same password set again", {{"passwd", "alice", "--password", "secret"}}, "secret"},
      {"removed", {{"remove", "alice"}}, nullptr},
      {"removed and added again alike",
       {{"remove", "alice"}, {"add", "alice", "--uid", "1001", "--password", "secret"}},
       "secret"},
  };
  // One collab session is kept across all cases to show that other users' sessions survive.
  std::string other = Login("collab", "zero");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sid = Login("alice", "secret");
    ASSERT_EQ(who(sid), "alice");
    for (const auto& command : c.commands) ASSERT_EQ(zoltuser(command), 0);

    // Even setting the same password again, or removing alice and adding her back alike, ends the
    // session.
    EXPECT_EQ(who(sid), "error 119");
    EXPECT_FALSE(std::filesystem::exists(root_.path("var/run/zolt-webapi/sessions/" + sid)))
        << "the ended session's file stays";
    // Logging out with an ended sid is refused with 119 as well.
    ExpectError(Post("/webapi/logout", "", {{"X-Zolt-Sid", sid}}), 119);
    EXPECT_EQ(who(other), "collab") << "another user's session goes on";
    if (c.newPassword != nullptr) {
      std::string fresh = Login("alice", c.newPassword);
      EXPECT_EQ(who(fresh), "alice");
      // The old password must fail only in the case that changed it.
      if (std::string(c.newPassword) != "secret") {
        EXPECT_EQ(Login("alice", "secret"), "");
      }
    } else {
      EXPECT_EQ(Login("alice", "secret"), "");
    }
    // Back to the fixture's alice.
    if (c.newPassword == nullptr) {
      // Re-adds alice if she was removed, otherwise resets her password, so the next case starts
      // from alice/secret again.
      ASSERT_EQ(zoltuser({"add", "alice", "--uid", "1001", "--password", "secret"}), 0);
    } else {
      ASSERT_EQ(zoltuser({"passwd", "alice", "--password", "secret"}), 0);
    }
  }
}

// The callback handler would create the marker if it ran. Each case passes an empty sid, so only
// that case's headers can identify the caller: none, forged, upper case, one character short, a
// path, a forged cookie, or the right sid under a cookie named "sid".
TEST_F(HostTest, NoHandlerRunsWithoutAValidSession) {
  StartAndLogin(1);
  std::string marker = root_.path("ran");
  Json::Value params(Json::objectValue);
  params["gate"] = root_.path("gate");
  params["marker"] = marker;
  // The gate exists, so a callback that did run would not wait and would leave its marker.
  std::ofstream(root_.path("gate")).put('x');
  struct Case {
    const char* name;
    httplib::Headers headers;
  } cases[] = {
      {"none", {}},
      {"forged", {{"X-Zolt-Sid", std::string(64, 'a')}}},
      {"upper case", {{"X-Zolt-Sid", std::string(64, 'A')}}},
      {"short", {{"X-Zolt-Sid", sid_.substr(1)}}},
      {"path", {{"X-Zolt-Sid", "../../../etc/zolt/users.json"}}},
      {"forged cookie", {{"Cookie", "id=" + std::string(64, '0')}}},
      {"wrong cookie name", {{"Cookie", "sid=" + sid_}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Call("Test.Host", "callback", params, "", 1, c.headers);
    ExpectError(reply, 119);
  }
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a handler ran without a session";

  // A valid sid is accepted either in X-Zolt-Sid or as the "id" cookie among other cookies.
  for (const httplib::Headers& headers :
       {httplib::Headers{{"X-Zolt-Sid", sid_}},
        httplib::Headers{{"Cookie", "lang=en; id=" + sid_ + "; theme=dark"}}}) {
    Reply reply = Call("Test.Host", "echo", Json::Value(Json::objectValue), "", 1, headers);
    EXPECT_EQ(reply.json["success"], true) << reply.body;
    EXPECT_EQ(reply.json["data"]["uid"], 1001);
    EXPECT_EQ(reply.json["data"]["user"], "alice");
  }

  // After logout the same sid is refused.
  EXPECT_EQ(Post("/webapi/logout", "", {{"X-Zolt-Sid", sid_}}).json["success"], true);
  ExpectError(Test("echo"), 119);
}

// Share-link methods (Sheet get and Sheet.Encrypt check) run without a session as uid kNoUid,
// while Sheet list still needs one. With a valid session, each call runs as alice.
TEST_F(HostTest, ShareLinkMethodsRunWithoutSessionAsTheUnknownUser) {
  StartAndLogin(1);
  struct Case {
    const char* api;
    const char* method;
    bool allowed;
  } cases[] = {
      {"ZOLT.Tabvale.Sheet", "get", true},
      {"ZOLT.Tabvale.Sheet.Encrypt", "check", true},
      {"ZOLT.Tabvale.Sheet", "list", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " " + c.method);
    Reply anonymous = Call(c.api, c.method, Json::Value(Json::objectValue), "");
    if (c.allowed) {
      EXPECT_EQ(anonymous.json["success"], true) << anonymous.body;
      EXPECT_EQ(anonymous.json["data"]["uid"].asUInt(), kNoUid);
      // A forged sid does not make an allowed method fail; it still runs as the unknown user. Its
      // params are a null value rather than an object.
      Reply forged = Call(c.api, c.method, Json::Value(), std::string(64, 'b'));
      EXPECT_EQ(forged.json["data"]["uid"].asUInt(), kNoUid);
    } else {
      ExpectError(anonymous, 119);
    }
    Reply loggedIn = Call(c.api, c.method, Json::Value(Json::objectValue), sid_);
    EXPECT_EQ(loggedIn.json["data"]["uid"], 1001) << loggedIn.body;
  }
}

// 101 covers bodies that are not one JSON object or lack, or mistype, api, version, method or
// object params. 102 is an unknown API, 103 an unknown method, and 104 a version the method does
// not accept: echo fails at 2 and 3, while versioned accepts 1 and 2.
TEST_F(HostTest, MalformedAndUnknownCallsGetErrorsAndTheHostKeepsServing) {
  StartAndLogin(1);
  struct Case {
    const char* body;
    int code;
  } cases[] = {
      {"not json", 101},
      {"", 101},
      {"[]", 101},
      {R"({"api":"Test.Host","version":1,"method":"echo","params":{}} x)", 101},
      {R"({"version":1,"method":"echo"})", 101},
      {R"({"api":"Test.Host","version":1})", 101},
      {R"({"api":"Test.Host","method":"echo"})", 101},
      {R"({"api":"Test.Host","version":"1","method":"echo"})", 101},
      {R"({"api":5,"version":1,"method":"echo"})", 101},
      {R"({"api":"Test.Host","version":1,"method":"echo","params":[1]})", 101},
      {R"({"api":"No.Such","version":1,"method":"echo"})", 102},
      {R"({"api":"Test.Host","version":1,"method":"nosuch"})", 103},
      {R"({"api":"Test.Host","version":3,"method":"echo"})", 104},
      {R"({"api":"Test.Host","version":2,"method":"echo"})", 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ExpectError(Post("/webapi/entry", c.body, {{"X-Zolt-Sid", sid_}}), c.code);
  }
  for (int version : {1, 2}) {
    Reply reply = Call("Test.Host", "versioned", Json::Value(), sid_, version);
    EXPECT_EQ(reply.json["data"], version) << reply.body;
  }
  Reply echo = Test("echo", Params(R"({"a":[1,"x",{"b":null}]})"));
  EXPECT_EQ(echo.json["data"]["params"], Params(R"({"a":[1,"x",{"b":null}]})"));
  // The language is "enu" when the request sets none.
  EXPECT_EQ(echo.json["data"]["lang"], "enu");
  EXPECT_EQ(echo.headers.find("Content-Type")->second, "application/json");
  // Without "params" the handler sees an empty object.
  Reply noParams = Post("/webapi/entry", R"({"api":"Test.Host","version":1,"method":"echo"})",
                        {{"X-Zolt-Sid", sid_}});
  // Without "params" the handler sees an empty object.
  EXPECT_EQ(noParams.json["data"]["params"], Json::Value(Json::objectValue)) << noParams.body;

  // Other paths and methods are not the API.
  httplib::Client client("127.0.0.1", host_->port());
  // GET on the entry path is answered 404.
  auto get = client.Get("/webapi/entry");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 404);
}

// A raw socket sends a head announcing 70,000,000 bytes followed by one byte of body. The host
// must answer 413 with code 111 without waiting for the rest.
TEST_F(HostTest, OversizedBodyIsRefusedWithoutReadingIt) {
  StartAndLogin(1);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(host_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  std::string request =
      "POST /webapi/entry HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "X-Zolt-Sid: " +
      sid_ + "\r\nContent-Length: 70000000\r\n\r\n{";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  ssize_t n;
  // Read the head and the body it announces; the connection may stay open after that.
  size_t want = std::string::npos;
  // want stays npos until a head with a Content-Length has arrived; the loop also stops at end of
  // stream. For a head ending at offset 100 with Content-Length 50, want is 100 + 4 + 50 = 154.
  while (answer.size() < want && (n = ::read(fd, buffer, sizeof(buffer))) > 0) {
    answer.append(buffer, n);
    size_t end = answer.find("\r\n\r\n");
    size_t length = answer.find("Content-Length: ");
    if (end != std::string::npos && length != std::string::npos && length < end) {
      // 16 is the length of "Content-Length: "; stoul reads the digits and stops at the "\r".
      want = end + 4 + std::stoul(answer.substr(length + 16));
    }
  }
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"code\":111"), std::string::npos) << answer;
  EXPECT_EQ(Test("echo").json["success"], true);
}

// How handler outcomes map to answers: an error with detail carries "errors", a bare error has no
// "errors" key, no answer gives 108 and a throw gives 107. Parameter checks give 120 with the
// failing name and reason, where -1 and "2" both count as type errors for count.
TEST_F(HostTest, AnswersFollowWhatTheHandlerSet) {
  StartAndLogin(1);
  Reply error = Test("error", Params(R"({"code":1032,"detail":{"zoltdrive":5}})"));
  EXPECT_EQ(error.json,
            Params(R"({"success":false,"error":{"code":1032,"errors":{"zoltdrive":5}}})"));
  Reply bare = Test("error", Params(R"({"code":117})"));
  EXPECT_EQ(bare.json, Params(R"({"success":false,"error":{"code":117}})")) << "no null errors";
  Reply success = Test("versioned");
  EXPECT_EQ(success.json, Params(R"({"success":true,"data":1})"));

  struct Case {
    const char* method;
    const char* params;
    Json::Value expected;  // the whole answer
  } cases[] = {
      {"none", "{}", Params(R"({"success":false,"error":{"code":108}})")},
      {"throw", "{}", Params(R"({"success":false,"error":{"code":107}})")},
      {"checked", "{}",
       Params(
           R"({"success":false,"error":{"code":120,"errors":{"name":"name","reason":"required"}}})")},
      {"checked", R"({"name":5})",
       Params(
           R"({"success":false,"error":{"code":120,"errors":{"name":"name","reason":"type"}}})")},
      {"checked", R"({"name":"n","count":-1})",
       Params(
           R"({"success":false,"error":{"code":120,"errors":{"name":"count","reason":"type"}}})")},
      {"checked", R"({"name":"n","count":"2"})",
       Params(
           R"({"success":false,"error":{"code":120,"errors":{"name":"count","reason":"type"}}})")},
      {"checked", R"({"name":"n","list":"x"})",
       Params(
           R"({"success":false,"error":{"code":120,"errors":{"name":"list","reason":"type"}}})")},
      {"checked", R"({"name":"n","count":3,"list":[]})",
       Params(R"({"success":true,"data":{"name":"n","count":3}})")},
      {"chatty", "{}", Params(R"({"success":true,"data":"json"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    Reply reply = Test(c.method, Params(c.params));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json, c.expected) << reply.body;
  }
  // Stopping first means restOfOutput holds all the host printed; it must be empty, so nothing
  // "chatty" wrote reached the host's own output.
  host_->Stop();
  EXPECT_EQ(host_->restOfOutput(), "") << "a handler's output reached the host's own";
}

TEST_F(HostTest, DeadWorkerIsReplacedAndItsCallAnswered) {
  // One worker at most: the calls below must reach the worker whose pid they follow.
  StartAndLogin(1, {"--max-workers", "1"});
  // With at most one worker, this pid belongs to the worker that the following calls reach.
  int pid = Test("echo").json["data"]["pid"].asInt();
  ASSERT_GT(pid, 0);
  for (const char* method : {"abort", "crash"}) {
    SCOPED_TRACE(method);
    // Both an abort and a crash during a call answer 106.
    ExpectError(Test(method), 106);
    Reply after = Test("echo");
    ASSERT_EQ(after.json["success"], true) << after.body;
    int newPid = after.json["data"]["pid"].asInt();
    EXPECT_NE(newPid, pid);
    // kill with signal 0 fails once no process with that pid exists; a dead worker left unreaped
    // would still exist.
    EXPECT_NE(::kill(pid, 0), 0) << "the dead worker was not reaped";
    pid = newPid;
  }
  // A worker killed while idle is replaced too.
  ::kill(pid, SIGKILL);
  // The pause gives the host time to see the killed worker's end before the next call.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Reply after = Test("echo");
  EXPECT_EQ(after.json["success"], true) << after.body;
  EXPECT_NE(after.json["data"]["pid"].asInt(), pid);
}

// Each callback waits for a gate that the test opens only after the answer has arrived. Both a
// success answer and an error answer (118) are tried.
TEST_F(HostTest, CallbacksRunAfterTheAnswerAndBeforeTheNextCall) {
  // One worker and no more, so the next call must wait for that worker.
  StartAndLogin(1, {"--max-workers", "1"});
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "error answer" : "success answer");
    std::string gate = root_.path(fail ? "gate-f" : "gate-s");
    std::string marker = root_.path(fail ? "marker-f" : "marker-s");
    Json::Value params(Json::objectValue);
    params["gate"] = gate;
    params["marker"] = marker;
    params["fail"] = fail;
    // The callbacks wait for the gate, which is opened only once the answer is here: a host that
    // ran them before answering would answer 10 s late with "timeout" in the marker.
    auto start = std::chrono::steady_clock::now();
    Reply reply = Test("callback", params);
    // The callbacks wait up to 10 s for the gate, so an answer under 5 s shows they had not run
    // before it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (fail) {
      ExpectError(reply, 118);
    } else {
      EXPECT_EQ(reply.json["data"], "registered") << reply.body;
    }
    // No marker yet, so no callback has written anything before the gate opens.
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::ofstream(gate).put('x');
    // One worker: the next call waits until both callbacks are done.
    Json::Value read(Json::objectValue);
    read["path"] = marker;
    // With one worker, this read waits until both callbacks have finished; each has written one
    // line, in order.
    EXPECT_EQ(Test("read", read).json["data"], "first after\nsecond after\n");
  }
}

// A handler's raw output, whether written through stdio, cout or the file descriptor, is the whole
// answer. Its own status (201) and headers are kept, and its Status header is taken out.
TEST_F(HostTest, RawOutputIsTheAnswer) {
  StartAndLogin(1);
  for (const char* via : {"stdio", "cout", "fd"}) {
    SCOPED_TRACE(via);
    Json::Value params(Json::objectValue);
    params["via"] = via;
    Reply reply = Test("raw", params);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, std::string("hello raw ") + via);
    EXPECT_EQ(reply.headers.find("Content-Type")->second, "text/plain");
    ASSERT_NE(reply.headers.find("X-Test"), reply.headers.end());
    EXPECT_EQ(reply.headers.find("X-Test")->second, "raw");
    EXPECT_EQ(reply.headers.count("Status"), 0u);
  }
  // Raw output without a header block answers 109.
  ExpectError(Test("raw", Params(R"({"via":"noheader"})")), 109);
  // The next call's answer carries nothing of an earlier raw answer.
  Reply next = Test("versioned");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.json, Params(R"({"success":true,"data":1})")) << next.body;
  // The next call on the same worker gets a plain JSON answer with no X-Test header left over.
  EXPECT_EQ(next.headers.count("X-Test"), 0u);
}

// A file of just over 3 MiB must arrive whole with its type and header, both when the handler
// keeps it and when it removes it.
TEST_F(HostTest, DownloadSendsTheFileWithItsTypeAndHeaders) {
  StartAndLogin(1);
  std::string content = "{\"cells\":\"";
  for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) content += std::to_string(i) + ",";
  content += "\"}";
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "file removed by the handler" : "file kept");
    std::string path = root_.path("sheet.json");
    std::ofstream(path, std::ios::binary) << content;
    Json::Value params(Json::objectValue);
    params["path"] = path;
    params["remove"] = remove;
    Reply reply = Test("download", params);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), content.size());
    // EXPECT_TRUE keeps a mismatch from printing both 3 MiB bodies.
    EXPECT_TRUE(reply.body == content);
    EXPECT_EQ(reply.headers.find("Content-Type")->second, "application/json");
    ASSERT_NE(reply.headers.find("X-Spreadsheet-Sheet-Id"), reply.headers.end());
    EXPECT_EQ(reply.headers.find("X-Spreadsheet-Sheet-Id")->second, "sh_7");
  }
  // Downloading a file that does not exist answers 117.
  ExpectError(Test("download", Params(R"({"path":"/nonexistent/file"})")), 117);
}

TEST_F(HostTest, ExtraAuthHeaderReachesOnlyItsOwnCallAndEveryCallHasItsClientAddress) {
  // One worker and no more: the calls after the first run where the header was set.
  StartAndLogin(1, {"--max-workers", "1"});
  std::string plain = "a=1&password=p%40ss+word";
  // The host's extra-auth command encrypts the plain line with this root's key and prints the
  // result.
  auto made = RunProgram({HOST_BIN, "--root", root_.dir(), "extra-auth", plain});
  ASSERT_EQ(made.status, 0);
  ASSERT_FALSE(made.out.empty());
  // Drops the last character of the output, the line's end.
  std::string line = made.out.substr(0, made.out.size() - 1);
  EXPECT_EQ(line.rfind("zx1.", 0), 0u);

  // The worker sees the header unchanged, its decryption and the client address.
  Reply with = Test("extra", Json::Value(), {{"X-Extra-Auth-Params", line}});
  EXPECT_EQ(with.json["data"]["env"], line) << with.body;
  EXPECT_EQ(with.json["data"]["plain"], plain) << "the worker decrypts with the host's key";
  EXPECT_EQ(with.json["data"]["remote"], "127.0.0.1") << with.body;
  // The next call on the same worker gets only the address, with nothing left over from the
  // header.
  Reply without = Test("extra");
  Json::Value remoteOnly(Json::objectValue);
  remoteOnly["remote"] = "127.0.0.1";
  EXPECT_EQ(without.json["data"], remoteOnly) << without.body;
  // A header that is not an encrypted line still reaches the worker unchanged, but it decrypts to
  // nothing.
  Reply forged = Test("extra", Json::Value(), {{"X-Extra-Auth-Params", "password=plain"}});
  EXPECT_EQ(forged.json["data"]["env"], "password=plain");
  EXPECT_EQ(forged.json["data"]["plain"], "");
}

TEST_F(HostTest, WorkersServeConcurrently) {
  StartAndLogin(2);
  auto start = std::chrono::steady_clock::now();
  auto call = [this] { return Test("sleep", Params(R"({"ms":1000})")); };
  auto a = std::async(std::launch::async, call);
  auto b = std::async(std::launch::async, call);
  Reply ra = a.get();
  Reply rb = b.get();
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(ra.json["success"], true) << ra.body;
  ASSERT_EQ(rb.json["success"], true) << rb.body;
  EXPECT_NE(ra.json["data"]["pid"], rb.json["data"]["pid"]);
  // Two 1000 ms sleeps run one after the other would take at least 2000 ms.
  EXPECT_LT(elapsed, std::chrono::milliseconds(1900)) << "the calls ran one after the other";
}

TEST_F(HostTest, StopsCleanlyOnSigtermWithItsWorkers) {
  StartAndLogin(2);
  std::vector<int> workers;
  // Two rounds of paired calls; workers keeps the pids from the last round.
  for (int i = 0; i < 2; ++i) {
    auto call = [this] { return Test("sleep", Params(R"({"ms":300})")); };
    auto a = std::async(std::launch::async, call);
    auto b = std::async(std::launch::async, call);
    workers = {a.get().json["data"]["pid"].asInt(), b.get().json["data"]["pid"].asInt()};
  }
  // Stopping must end the host with status 0 and take both workers with it.
  EXPECT_EQ(host_->Stop(), 0);
  for (int pid : workers) {
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "worker " << pid << " outlived the host";
  }
}

TEST_F(HostTest, LogLinesOfTheHostAndItsWorkersReachTheLogFile) {
  zoltsh::testing::ScopedEnv file("ZOLT_LOG_FILE", "1");  // whatever listens on /dev/log
  StartAndLogin(1, {"--max-workers", "1"});
  int host = static_cast<int>(host_->pid());
  int worker = Test("echo").json["data"]["pid"].asInt();
  ASSERT_GT(worker, 0);
  // The worker's first line is logged while its effective uid is alice's.
  EXPECT_EQ(Test("switch_identity", Params(R"({"uid":1001})")).json["data"]["pid"], worker);
  // A failed login should log a warning from the host, and a handler without an answer an error
  // from the worker.
  EXPECT_EQ(Login("alice", "wrong"), "");
  ExpectError(Test("none"), 108);
  host_->Stop();

  struct Case {
    int pid;
    std::string text;  // a regular expression
  } cases[] = {
      {host, R"(info: host/host_main:\d+ listening on 127\.0\.0\.1:\d+ with 1 to \d+ workers.*)"},
      {worker, R"(err: host/worker:\d+ a call left the identity 1001/1001; restoring)"},
      {host, R"(warning: host/host_app:\d+ login failed for \[alice\] from 127\.0\.0\.1)"},
      {worker, R"(err: host/worker:\d+ Test\.Host none ended without an answer)"},
      {host, R"(info: host/host_main:\d+ stopping)"},
  };
  // The log file lies under the test's root.
  std::ifstream in(root_.path("var/log/zolt/zoltsheet.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // at only moves forward, so each expected line must appear after the one before it.
  size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each line starts with a timestamp with milliseconds and a UTC offset, then
    // "zolt-webapi-host[pid]: " with the pid that should have logged it.
    std::regex expected(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )"
                        R"(zolt-webapi-host\[)" +
                        std::to_string(c.pid) + R"(\]: )" + c.text);
    while (at < lines.size() && !std::regex_match(lines[at], expected)) ++at;
    EXPECT_LT(at, lines.size()) << "missing or out of order";
  }
}

TEST(HostStartTest, RefusesToStartWithAModuleThatDoesNotLoad) {
  TempRoot root;
  HostProcess host(HOST_BIN, root.dir(), 1, {"/nonexistent/module.so"});
  // A module that does not load means no port is printed and the host ends with status 1.
  EXPECT_EQ(host.port(), 0);
  EXPECT_EQ(host.Stop(), 1);
}

}  // namespace
