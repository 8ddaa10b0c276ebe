// End-to-end tests of what zolt-webapi-host bounds: the memory one request may cost, connections
// that idle or crawl, the port, workers that are all busy or hang. A real host process on port 0
// with its own appliance root and the test module; everything on loopback, bounded in count and
// time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/zolt_fd.h"
#include "json/json_text.h"
#include "support/host_process.h"
#include "support/loopback.h"
#include "support/run_program.h"
#include "support/temp_root.h"

namespace {

using zoltsh::testing::HostCall;
using zoltsh::testing::HostLogin;
using zoltsh::testing::HostPost;
using zoltsh::testing::HostProcess;
using zoltsh::testing::Reply;
using zoltsh::testing::RunProgram;
using zoltsh::testing::TempRoot;
using Clock = std::chrono::steady_clock;

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when the process is gone.
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// The processes whose parent is `parent`.
std::set<pid_t> ChildrenOf(pid_t parent) {
  std::set<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After "pid (comm)": the state, then the parent's pid.
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent &&
        state != 'Z') {
      children.insert(static_cast<pid_t>(std::stol(name)));
    }
  }
  return children;
}

ZOLTUniqueFd Connect(int port) { return zoltsh::testing::ConnectLoopback(port); }

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What arrives on fd within `wait`, up to the end of one answer or the connection's end.
std::string ReadSome(int fd, std::chrono::milliseconds wait) {
  std::string in;
  auto deadline = Clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return in;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return in;
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return in;
    in.append(buffer, static_cast<size_t>(n));
    size_t head = in.find("\r\n\r\n");
    size_t length = in.find("Content-Length: ");
    if (head != std::string::npos && length != std::string::npos && length < head &&
        in.size() >= head + 4 + std::stoul(in.substr(length + 16))) {
      return in;
    }
  }
}

// Whether the host closed the connection within `wait` (nothing else arrives on it).
bool ClosedWithin(int fd, std::chrono::milliseconds wait) {
  pollfd pfd{fd, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

class HostLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "add", "alice", "--uid", "1001",
                          "--password", "secret"})
                  .status,
              0);
  }

  void Start(int workers, const std::vector<std::string>& options = {}) {
    host_ = std::make_unique<HostProcess>(HOST_BIN, root_.dir(), workers,
                                          std::vector<std::string>{TEST_MODULE}, options);
    ASSERT_GT(host_->port(), 0) << "the host did not print its port";
    sid_ = HostLogin(host_->port(), "alice", "secret");
    ASSERT_EQ(sid_.size(), 64u);
  }

  Reply Test(const std::string& method,
             const Json::Value& params = Json::Value(Json::objectValue)) {
    return HostCall(host_->port(), "Test.Host", method, params, sid_);
  }

  static Json::Value Params(const std::string& json) {
    Json::Value v;
    EXPECT_TRUE(Json::fromString(v, json)) << json;
    return v;
  }

  static void ExpectError(const Reply& reply, int code) {
    EXPECT_EQ(reply.json["success"], false) << reply.body;
    EXPECT_EQ(reply.json["error"]["code"], code) << reply.body;
  }

  // Milliseconds an echo takes from a fresh connection, with its answer checked.
  double TimedEcho() {
    auto start = Clock::now();
    Reply reply = Test("echo");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    EXPECT_EQ(reply.json["success"], true) << reply.body;
    return ms;
  }

  TempRoot root_;
  std::unique_ptr<HostProcess> host_;
  std::string sid_;
};

TEST_F(HostLimitsTest, LargeBodiesWithoutASessionAreRefusedBeforeTheParentReadsThem) {
  Start(2);
  constexpr size_t kBody = 60u << 20;
  const std::string chunk(1u << 20, '[');
  auto send = [&](bool chunked) {
    ZOLTUniqueFd fd = Connect(host_->port());
    std::string head = "POST /webapi/entry HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                    : "Content-Length: " + std::to_string(kBody) + "\r\n\r\n";
    if (!SendAll(fd.get(), head)) return std::string("cannot send");
    std::string answer;
    for (size_t sent = 0; sent < kBody; sent += chunk.size()) {
      std::string piece = chunk;
      if (chunked) piece = "100000\r\n" + chunk + "\r\n";
      if (!SendAll(fd.get(), piece)) break;
      if (answer.empty())
        answer = ReadSome(fd.get(), std::chrono::milliseconds(sent == 0 ? 5000 : 0));
    }
    if (answer.empty()) answer = ReadSome(fd.get(), std::chrono::milliseconds(2000));
    return answer;
  };
  std::vector<std::future<std::string>> senders;
  for (int i = 0; i < 8; ++i) senders.push_back(std::async(std::launch::async, send, i % 4 == 3));
  for (auto& sender : senders) {
    std::string answer = sender.get();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\"code\":119"), std::string::npos) << answer.substr(0, 200);
  }
  long peak = StatusKiB(host_->pid(), "VmHWM");
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 300 * 1024) << "parent peak resident memory in KiB";
  EXPECT_EQ(Test("echo").json["success"], true);
}

TEST_F(HostLimitsTest, CallsWithMoreJsonValuesThanTheLimitAnswer112) {
  Start(1, {"--max-json-values", "1000"});
  // The root, "api", "version", "method", "params" and the array are 6 values.
  for (int elements : {994, 995, 100000}) {
    SCOPED_TRACE(elements);
    std::string zeros;
    for (int i = 0; i < elements; ++i) zeros += i ? ",0" : "0";
    Reply reply = HostPost(
        host_->port(), "/webapi/entry",
        R"({"api":"Test.Host","version":1,"method":"sleep","params":{"a":[)" + zeros + "]}}",
        {{"X-Zolt-Sid", sid_}});
    if (elements + 6 <= 1000) {
      EXPECT_EQ(reply.json["success"], true) << reply.body;
    } else {
      EXPECT_EQ(reply.status, 413);
      EXPECT_EQ(reply.json,
                Params(R"({"success":false,"error":{"code":112,"errors":{"limit":1000}}})"))
          << reply.body;
    }
  }
  // Nesting counts too, and the worker never sees such a call.
  std::string deep = R"({"api":"Test.Host","version":1,"method":"echo","params":{"a":)" +
                     std::string(1500, '[') + std::string(1500, ']') + "}}";
  Reply reply = HostPost(host_->port(), "/webapi/entry", deep, {{"X-Zolt-Sid", sid_}});
  EXPECT_EQ(reply.json["error"]["code"], 112) << reply.body;
}

TEST_F(HostLimitsTest, WorkersGiveMemoryBackOrEndAfterALargeCall) {
  Start(1, {"--worker-max-rss", "64"});
  // About 900,000 values: well over 64 MiB as a value tree, all of it free once the call ended.
  std::string values = "[0";
  for (int i = 1; i < 900000; ++i) values += ",0";
  values += "]";
  Reply big =
      HostPost(host_->port(), "/webapi/entry",
               R"({"api":"Test.Host","version":1,"method":"sleep","params":{"a":)" + values + "}}",
               {{"X-Zolt-Sid", sid_}});
  const pid_t worker = big.json["data"]["pid"].asInt();
  ASSERT_GT(worker, 0) << big.body;
  // The worker gives the memory back to the system; where the allocator cannot (a sanitizer's),
  // it ends instead and is replaced.
  long rss = -1;
  for (int i = 0; i < 100; ++i) {
    rss = StatusKiB(worker, "VmRSS");
    if (rss < 64 * 1024) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LT(rss, 64 * 1024) << "resident KiB of the worker after the call (-1: it ended)";

  // Memory that stays in use: the worker ends after the call and another takes its place.
  Reply hold = Test("hold", Params(R"({"mb":80})"));
  const pid_t holder = hold.json["data"]["pid"].asInt();
  ASSERT_GT(holder, 0) << hold.body;
  for (int i = 0; i < 100 && Alive(holder); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(Alive(holder));
  Reply next = Test("echo");
  EXPECT_EQ(next.json["success"], true) << next.body;
  EXPECT_NE(next.json["data"]["pid"].asInt(), holder);
}

TEST_F(HostLimitsTest, OrdinaryCallsAreAnsweredAtOnceWhileManyConnectionsIdleOrCrawl) {
  Start(2);
  std::vector<ZOLTUniqueFd> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(Connect(host_->port()));
    ASSERT_TRUE(idle.back().valid());
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> crawlers;
  for (int i = 0; i < 20; ++i) {
    crawlers.emplace_back([&] {
      ZOLTUniqueFd fd = Connect(host_->port());
      SendAll(fd.get(), "POST /webapi/entry HTTP/1.1\r\n");
      while (!stop) {
        if (!SendAll(fd.get(), "X-Slow: 1\r\n")) break;
        for (int t = 0; t < 10 && !stop; ++t) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> ms;
  for (int i = 0; i < 7; ++i) ms.push_back(TimedEcho());
  stop = true;
  for (auto& t : crawlers) t.join();
  std::sort(ms.begin(), ms.end());
  // The median, so one call delayed by an unrelated burst on a loaded test machine does not
  // decide; the slowest must still be far from the seconds an unbounded wait would take.
  EXPECT_LT(ms[ms.size() / 2], 100.0) << "median of " << ms.size() << " calls";
  EXPECT_LT(ms.back(), 1000.0);
}

TEST_F(HostLimitsTest, HeadersMustArriveWithinTheHeaderTimeout) {
  Start(1, {"--header-timeout", "1"});
  ZOLTUniqueFd idle = Connect(host_->port());
  ZOLTUniqueFd crawl = Connect(host_->port());
  auto start = Clock::now();
  ASSERT_TRUE(SendAll(crawl.get(), "POST /webapi/entry HTTP/1.1\r\n"));
  bool crawlClosed = false;
  for (int i = 0; i < 30 && !crawlClosed; ++i) {
    if (!SendAll(crawl.get(), "X-Slow: 1\r\n")) {
      crawlClosed = true;
      break;
    }
    crawlClosed = ClosedWithin(crawl.get(), std::chrono::milliseconds(200));
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_TRUE(crawlClosed);
  EXPECT_GT(seconds, 0.8);
  EXPECT_LT(seconds, 8.0);
  EXPECT_TRUE(ClosedWithin(idle.get(), std::chrono::milliseconds(3000)));
  // A kept-alive connection waits as long for its next request.
  ZOLTUniqueFd kept = Connect(host_->port());
  std::string login = R"({"account":"alice","passwd":"secret"})";
  ASSERT_TRUE(SendAll(kept.get(), "POST /webapi/auth HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                      std::to_string(login.size()) + "\r\n\r\n" + login));
  EXPECT_NE(ReadSome(kept.get(), std::chrono::milliseconds(5000)).find("\"sid\""),
            std::string::npos);
  EXPECT_TRUE(ClosedWithin(kept.get(), std::chrono::milliseconds(3000)));
}

TEST_F(HostLimitsTest, ConnectionsWaitingBeyondTheLimitCloseTheLongestWaiting) {
  Start(1, {"--max-waiting", "10"});
  std::vector<ZOLTUniqueFd> conns;
  for (int i = 0; i < 12; ++i) {
    conns.push_back(Connect(host_->port()));
    // Accepted in this order.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ClosedWithin(conns[0].get(), std::chrono::milliseconds(2000)));
  EXPECT_TRUE(ClosedWithin(conns[1].get(), std::chrono::milliseconds(2000)));
  for (int i = 4; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(ClosedWithin(conns[i].get(), std::chrono::milliseconds(50)));
  }
  EXPECT_EQ(Test("echo").json["success"], true);
}

TEST_F(HostLimitsTest, APortInUseStopsTheStartWithStatusOne) {
  Start(1);
  const std::string port = std::to_string(host_->port());
  auto second = RunProgram(
      {HOST_BIN, "--root", root_.dir(), "--port", port, "--workers", "1", "--module", TEST_MODULE},
      true);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("port " + port + " on 127.0.0.1 is in use"), std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find("listening"), std::string::npos) << second.out;
  // The first host goes on serving every call.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Test("echo").json["success"], true);
}

TEST_F(HostLimitsTest, BusyWorkersGetCompanyUpToTheLimitAndExtrasRetire) {
  Start(2, {"--max-workers", "3", "--worker-idle", "1"});
  auto sleeper = [&](int ms) {
    return std::async(std::launch::async, [this, ms] {
      return Test("sleep", Params(R"({"ms":)" + std::to_string(ms) + "}"));
    });
  };
  auto first = sleeper(4000);
  auto second = sleeper(4000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Both base workers are busy: a third answers, long before either of them is free.
  auto start = Clock::now();
  Reply echo = Test("echo");
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.5);
  const pid_t third = echo.json["data"]["pid"].asInt();
  ASSERT_TRUE(Alive(third));
  // With the third busy too, the limit is reached: the next call waits for one of them.
  auto blocker = sleeper(1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Reply waited = Test("echo");
  std::set<pid_t> sleepers{first.get().json["data"]["pid"].asInt(),
                           second.get().json["data"]["pid"].asInt(),
                           blocker.get().json["data"]["pid"].asInt()};
  EXPECT_EQ(sleepers.size(), 3u);
  EXPECT_EQ(sleepers.count(waited.json["data"]["pid"].asInt()), 1u) << waited.body;
  // Idle for a second, the extra worker ends; the two base workers stay.
  std::set<pid_t> children;
  for (int i = 0; i < 60; ++i) {
    children = ChildrenOf(host_->pid());
    if (children.size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(children.size(), 2u);
  EXPECT_EQ(Test("echo").json["success"], true);
}

TEST_F(HostLimitsTest, CallsPastTheTimeLimitAnswer105AndTheirWorkerIsReplaced) {
  // One worker at most, so each call below lands on the worker that served the one before.
  Start(1, {"--call-timeout", "1", "--max-workers", "1"});
  const pid_t worker = Test("echo").json["data"]["pid"].asInt();
  auto start = Clock::now();
  Reply late = Test("sleep", Params(R"({"ms":20000})"));
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ExpectError(late, 105);
  EXPECT_LT(seconds, 10.0);
  for (int i = 0; i < 200 && Alive(worker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(Alive(worker));
  Reply next = Test("echo");
  ASSERT_EQ(next.json["success"], true) << next.body;

  // Response callbacks that hang (each waits 10 s for a gate that never opens) end the same way,
  // after their call was answered.
  const pid_t second = next.json["data"]["pid"].asInt();
  Reply answered = Test("callback", Params(R"({"gate":")" + root_.path("never") +
                                           R"(","marker":")" + root_.path("marker") + R"("})"));
  EXPECT_EQ(answered.json["data"], "registered") << answered.body;
  for (int i = 0; i < 200 && Alive(second); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(Alive(second));
  EXPECT_EQ(Test("echo").json["success"], true);
}

}  // namespace
