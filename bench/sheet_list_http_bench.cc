// "list" of the management module through the web-API host beside the same listing in-process, on
// the catalogue of the listing benchmark (list_catalogue.h: 100,000 spreadsheets, a viewer who
// sees about 10,000). The host is a real zolt-webapi-host with the management module and 4
// workers over that catalogue's root; the viewer is logged in. Clients (1 or 4 threads) send 1,000
// "list" calls in all for the 50 newest spreadsheets with tags and shortcut flags, as the
// management pages ask. In the same run, BM_ListInProcess times 1,000 `List` calls with the same
// parameters in this process, and BM_ListAndJsonInProcess the same with the records written as
// JSON as the method does. Each reports the median, 99th-percentile and longest time as counters.
//
// Figures and the command: docs/PERFORMANCE.md, "Listing through the host".
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/json_text.h"
#include "list_catalogue.h"
#include "sheet/sheet.h"
#include "support/host_process.h"

namespace {

using zoltsh::bench::kViewer;

constexpr int kWorkers = 4;
constexpr int kCalls = 1000;

Json::Value ListParams() {
  Json::Value params(Json::objectValue);
  params["field"]["tag"] = true;
  params["field"]["shortcut"] = true;
  params["limit"] = 50;
  params["offset"] = 0;
  return params;
}

// The host over the shared catalogue's root, with the viewer's session, made once.
class Host {
 public:
  Host() {
    zoltsh::bench::Catalogue& catalogue = zoltsh::bench::Shared();
    if (!catalogue.ok()) {
      error_ = catalogue.why();
      return;
    }
    std::error_code ec;
    std::filesystem::create_directories(catalogue.root.path("tmp"), ec);
    host_ = std::make_unique<zoltsh::testing::HostProcess>(
        HOST_BIN, catalogue.root.dir(), kWorkers, std::vector<std::string>{SHEET_MODULE_PATH});
    if (host_->port() <= 0) {
      error_ = "the host did not start";
      return;
    }
    sid_ = zoltsh::testing::HostLogin(host_->port(), "viewer", "pw-viewer");
    if (sid_.empty()) error_ = "login refused";
  }
  const std::string& error() const { return error_; }
  int port() const { return host_->port(); }
  const std::string& sid() const { return sid_; }

 private:
  std::unique_ptr<zoltsh::testing::HostProcess> host_;
  std::string sid_;
  std::string error_;
};

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

void Report(benchmark::State& state, std::vector<double>& ms, int failures) {
  std::sort(ms.begin(), ms.end());
  state.counters["calls"] = static_cast<double>(ms.size());
  state.counters["failed"] = failures;
  state.counters["median_ms"] = Percentile(ms, 0.5);
  state.counters["p99_ms"] = Percentile(ms, 0.99);
  state.counters["max_ms"] = ms.empty() ? 0 : ms.back();
  if (failures > 0) state.SkipWithError("some calls failed");
}

void BM_ListThroughHost(benchmark::State& state) {
  static Host host;
  if (!host.error().empty()) {
    state.SkipWithError(host.error().c_str());
    return;
  }
  Json::Value body(Json::objectValue);
  body["api"] = "ZOLT.Tabvale.Sheet";
  body["version"] = 1;
  body["method"] = "list";
  body["params"] = ListParams();
  const std::string request = Json::toString(body);
  const int clientCount = static_cast<int>(state.range(0));
  const int callsPerClient = kCalls / clientCount;
  std::vector<double> latencies;
  std::atomic<int> failures{0};
  std::atomic<int> rows{0};
  for (auto _ : state) {
    std::vector<std::vector<double>> perClient(clientCount);
    std::vector<std::thread> clients;
    for (int c = 0; c < clientCount; ++c) {
      clients.emplace_back([c, callsPerClient, &perClient, &failures, &rows, &request] {
        httplib::Client client("127.0.0.1", host.port());
        // A connection per call without Nagle's delay, as in http_bench.cc: a kept-alive
        // connection adds delayed-ACK stalls that measure TCP, not the service.
        client.set_keep_alive(false);
        client.set_tcp_nodelay(true);
        client.set_read_timeout(30, 0);
        const httplib::Headers headers{{"X-Zolt-Sid", host.sid()}};
        perClient[c].reserve(callsPerClient);
        for (int call = 0; call < callsPerClient; ++call) {
          const auto sent = std::chrono::steady_clock::now();
          auto res = client.Post("/webapi/entry", headers, request, "application/json");
          const auto answered = std::chrono::steady_clock::now();
          Json::Value answer;
          if (!res || res->status != 200 || !Json::fromString(answer, res->body) ||
              answer["success"] != true) {
            if (failures++ == 0) {
              std::fprintf(stderr, "first failed call: %s\n",
                           res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
            }
            continue;
          }
          rows = static_cast<int>(answer["data"]["sheets"].size());
          perClient[c].push_back(
              std::chrono::duration<double, std::milli>(answered - sent).count());
        }
      });
    }
    for (std::thread& t : clients) t.join();
    for (const auto& one : perClient) latencies.insert(latencies.end(), one.begin(), one.end());
  }
  state.counters["rows"] = rows.load();
  Report(state, latencies, failures.load());
}
BENCHMARK(BM_ListThroughHost)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same listing in this process, one call at a time; with json, each record is also written
// with its field selection, as the method does before answering.
void RunInProcess(benchmark::State& state, bool json) {
  zoltsh::bench::Catalogue& catalogue = zoltsh::bench::Shared();
  if (!catalogue.ok()) {
    state.SkipWithError(catalogue.why().c_str());
    return;
  }
  Json::Value param = ListParams();
  param["requester"] = kViewer;
  std::vector<double> latencies;
  latencies.reserve(kCalls);
  int failures = 0;
  size_t rows = 0;
  for (auto _ : state) {
    for (int call = 0; call < kCalls; ++call) {
      const auto start = std::chrono::steady_clock::now();
      std::vector<ZOLT_SH_SHEET*> out;
      const int count = ZOLT_SH_SHEET::List(out, param, true);
      Json::Value sheets(Json::arrayValue);
      if (json) {
        for (const ZOLT_SH_SHEET* sheet : out) {
          Json::Value entry;
          sheet->toJson(param["field"], entry);
          sheets.append(std::move(entry));
        }
      }
      rows = out.size();
      ZOLT_SH_SHEET::Destruct(out);
      const auto end = std::chrono::steady_clock::now();
      if (count < 0) {
        ++failures;
        continue;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
  Report(state, latencies, failures);
}
void BM_ListInProcess(benchmark::State& state) { RunInProcess(state, false); }
void BM_ListAndJsonInProcess(benchmark::State& state) { RunInProcess(state, true); }
BENCHMARK(BM_ListInProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListAndJsonInProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
