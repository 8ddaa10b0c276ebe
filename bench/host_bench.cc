// The web-API host under hostile load: a real zolt-webapi-host with the snapshot module and its
// default 2 workers, over a private appliance root holding one small document. Measures the round
// trip of an ordinary call ("ZOLT.Tabvale.Snapshot.Sheet" "get", a fresh connection each time)
//   - on a quiet host;
//   - while 200 connections stay open without sending anything and 20 send one header line a
//     second;
// and the parent's peak resident memory while 8 clients send 60 MB bodies without a session.
// Round trips are reported as median, 99th percentile and longest (counters, in ms).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/zolt_fd.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "snapshot/spreadsheet.h"
#include "support/host_process.h"
#include "support/loopback.h"
#include "support/run_program.h"
#include "support/temp_root.h"

namespace {

constexpr unsigned kUid = 1001;
using Clock = std::chrono::steady_clock;

// Holds everything the benchmarks share: the appliance root, the user "alice", the document "doc"
// and a running host with a logged-in session. Setup stops at the first failing step and records
// it in error_, so every benchmark checks error() before anything else.
class Setup {
 public:
  Setup() {
    // The user must exist before the host starts, since the login at the end of the constructor
    // signs in as this user with this password.
    if (zoltsh::testing::RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "add", "alice", "--uid",
                                     std::to_string(kUid), "--password", "pw"})
            .status != 0) {
      error_ = "cannot add the user";
      return;
    }
    // One visible sheet "sh_1" of 100 x 30 with two filled cells. toDriveText writes it into the
    // request's text, and the owner kUid lets alice read it.
    zoltsh::SpreadSheet doc;
    Json::fromString(doc.index, R"({"maxIndex": 1, "order": ["sh_1"], "editors": [],
        "schemaVersion": 1, "sheets": {"sh_1": {"deleted": false, "title": "Data"}}})");
    Json::fromString(doc.sheets["sh_1"], R"({"rowCount": 100, "colCount": 30,
        "cells": {"0": {"0": {"v": "Name"}, "1": {"v": "Amount"}}}})");
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = "doc";
    req["requester"] = 0;
    req["owner"] = kUid;
    doc.toDriveText(req["text"], "");
    ZOLT_DRIVE_OBJECT object;
    if (!object.Create(req)) {
      error_ = "cannot create the document";
      return;
    }
    // The host runs with 2 workers and the snapshot module; a port of zero or less means it never
    // came up.
    host_ = std::make_unique<zoltsh::testing::HostProcess>(
        HOST_BIN, root_.dir(), 2, std::vector<std::string>{SNAPSHOT_MODULE_PATH});
    if (host_->port() <= 0) {
      error_ = "the host did not start";
      return;
    }
    // The session id returned here goes out as X-Zolt-Sid on every get; an empty id means the
    // login failed.
    sid_ = zoltsh::testing::HostLogin(host_->port(), "alice", "pw");
    if (sid_.empty()) error_ = "login refused";
  }

  const std::string& error() const { return error_; }
  int port() const { return host_->port(); }
  pid_t pid() const { return host_->pid(); }

  // One "get" through a fresh connection; its round trip in ms, or -1 when it failed.
  double Get() const {
    // The clock starts before the client is built, so each round trip includes opening a new
    // connection.
    auto start = Clock::now();
    httplib::Client client("127.0.0.1", host_->port());
    auto res = client.Post(
        "/webapi/entry", {{"X-Zolt-Sid", sid_}},
        R"({"api":"ZOLT.Tabvale.Snapshot.Sheet","version":1,"method":"get","params":{"object_id":"doc"}})",
        "application/json");
    // The sheet-id header must name "sh_1", the document's only sheet, so an error page with
    // status 200 still counts as a failure.
    if (!res || res->status != 200 || res->get_header_value("X-Spreadsheet-Sheet-Id") != "sh_1") {
      return -1;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

 private:
  zoltsh::testing::TempRoot root_;
  std::unique_ptr<zoltsh::testing::HostProcess> host_;
  std::string sid_;
  std::string error_;
};

Setup& Shared() {
  // A function-local static, built by whichever benchmark runs first and then reused by all three.
  static Setup setup;
  return setup;
}

ZOLTUniqueFd Connect(int port) { return zoltsh::testing::ConnectLoopback(port); }

// With 200 samples, the median is ms[100] and p99 is ms[min(199, 198)] = ms[198], the
// second-longest.
void Report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters["max_ms"] = ms.back();
}

void Gets(benchmark::State& state, const Setup& setup) {
  std::vector<double> ms;
  for (auto _ : state) {
    double t = setup.Get();
    if (t < 0) {
      state.SkipWithError("a get failed");
      return;
    }
    ms.push_back(t);
    // Under UseManualTime, the reported time per iteration is the measured round trip, converted
    // to seconds.
    state.SetIterationTime(t / 1000);
  }
  Report(state, ms);
}

void BM_GetQuiet(benchmark::State& state) {
  const Setup& setup = Shared();
  if (!setup.error().empty()) return state.SkipWithError(setup.error().c_str());
  Gets(state, setup);
}

void BM_GetWithIdleAndSlowConnections(benchmark::State& state) {
  const Setup& setup = Shared();
  if (!setup.error().empty()) return state.SkipWithError(setup.error().c_str());
  std::vector<ZOLTUniqueFd> idle;
  // These 200 connections send nothing and stay open until the function returns and idle is
  // destroyed.
  for (int i = 0; i < 200; ++i) idle.push_back(Connect(setup.port()));
  std::atomic<bool> stop{false};
  std::vector<std::thread> slow;
  for (int i = 0; i < 20; ++i) {
    // Each thread sends a request line, then one header line per second. It sleeps in 100 ms steps
    // so it sees stop within 100 ms, and it reconnects whenever a send fails.
    slow.emplace_back([&] {
      // Reconnects when the host closed it (header time-out), so 20 stay busy all the time.
      while (!stop) {
        ZOLTUniqueFd fd = Connect(setup.port());
        const std::string first = "POST /webapi/entry HTTP/1.1\r\n";
        if (::send(fd.get(), first.data(), first.size(), MSG_NOSIGNAL) <= 0) continue;
        for (;;) {
          for (int t = 0; t < 10 && !stop; ++t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          if (stop || ::send(fd.get(), "X-A: b\r\n", 8, MSG_NOSIGNAL) <= 0) break;
        }
      }
    });
  }
  // The 300 ms pause gives the slow connections time to open before the first measured get.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Gets(state, setup);
  // Stop must be set before join; otherwise the slow threads loop forever.
  stop = true;
  for (auto& t : slow) t.join();
}

long PeakKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // VmHWM is the process's lifetime peak in kB. std::stol skips the spaces after the colon and
    // stops at " kB"; the function returns -1 when the line is absent.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Each of 8 threads announces 62914560 bytes (60 x 1 MiB) without a session header, then sends 60
// chunks of 1 MiB. A thread stops as soon as the host refuses a send.
void BM_LargeBodiesWithoutSession(benchmark::State& state) {
  const Setup& setup = Shared();
  if (!setup.error().empty()) return state.SkipWithError(setup.error().c_str());
  const std::string chunk(1u << 20, '[');
  for (auto _ : state) {
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i) {
      senders.emplace_back([&] {
        ZOLTUniqueFd fd = Connect(setup.port());
        std::string head = "POST /webapi/entry HTTP/1.1\r\nContent-Length: 62914560\r\n\r\n";
        if (::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL) <= 0) return;
        for (int mb = 0; mb < 60; ++mb) {
          if (::send(fd.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
        }
      });
    }
    for (auto& t : senders) t.join();
  }
  // The peak covers the host's whole life, including the earlier benchmarks, not just this one.
  state.counters["parent_peak_MiB"] = static_cast<double>(PeakKiB(setup.pid())) / 1024;
}

BENCHMARK(BM_GetQuiet)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetWithIdleAndSlowConnections)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
// Each iteration is timed on its own: all eight senders finish before the next iteration begins.
BENCHMARK(BM_LargeBodiesWithoutSession)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
