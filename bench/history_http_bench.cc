// "ZOLT.Tabvale.Snapshot.History" "get" through the web-API host beside the Drive store's own read
// of the same version, in the same run. The document (plain, owner "alice") holds one sheet of
// 100,000 cells (sheet_gen.h) and a second, deleted sheet of 10,000 cells; its first version is
// the one read, a later version changes the big sheet, so the read is of an earlier version, as
// the collaboration server asks for one.
//
// BM_HistoryThroughHost: one client sends kCalls "get" calls to a real zolt-webapi-host with the
// snapshot module and 2 workers, each timed from the send until the whole answer is received
// (the answer is parsed and checked outside the timed span). BM_StoreReadVersion: the same
// number of ZOLT_DRIVE_OBJECT::Get calls for every text field of that version, as the login user,
// in this process. Each reports the median, 90th-percentile and longest time as counters.
//
// Figures and the command: docs/PERFORMANCE.md, "Reading an earlier version".
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "sheet_gen.h"
#include "support/host_process.h"
#include "support/run_program.h"
#include "support/temp_root.h"

namespace {

constexpr int kCalls = 20;
constexpr unsigned kOwner = 1001;
constexpr int kCells = 100000;

// The root, the account, the document and the host, made once.
class Setup {
 public:
  Setup() {
    std::error_code ec;
    std::filesystem::create_directories(root_.path("tmp"), ec);
    if (zoltsh::testing::RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "add", "alice", "--uid",
                                     std::to_string(kOwner), "--password", "pw"})
            .status != 0) {
      error_ = "zoltuser add failed";
      return;
    }
    Json::Value create(Json::objectValue);
    create["ns"] = "Tabvale";
    create["requester"] = 0;
    create["owner"] = kOwner;
    create["id"] = "bench-history";
    create["commit_msg"]["listable"] = true;
    Json::Value& text = create["text"];
    text["title"] = "Large";
    text["index"] = Json::Value(Json::objectValue);
    text["index"]["maxIndex"] = 2;
    text["index"]["order"].append("sh_1");
    text["index"]["sheets"]["sh_1"]["title"] = "Data";
    text["index"]["sheets"]["sh_1"]["deleted"] = false;
    text["index"]["sheets"]["sh_2"]["title"] = "Old";
    text["index"]["sheets"]["sh_2"]["deleted"] = true;
    text["index"]["editors"].append(kOwner);
    text["index"]["schemaVersion"] = 1;
    text["sh_1"] = zoltsh::bench::GenerateSheet(kCells, 1);
    text["sh_2"] = zoltsh::bench::GenerateSheet(kCells / 10, 2);
    ZOLT_DRIVE_OBJECT object;
    if (!object.Create(create)) {
      error_ = "the document could not be created";
      return;
    }
    version_ = object.get_ref_version();
    Json::Value change(Json::objectValue);
    change["ns"] = "Tabvale";
    change["requester"] = 0;
    change["id"] = "bench-history";
    change["text"]["sh_1"] = zoltsh::bench::GenerateSheet(kCells, 3);
    if (!object.Set(change)) {
      error_ = "the document could not be changed";
      return;
    }
    host_ = std::make_unique<zoltsh::testing::HostProcess>(
        HOST_BIN, root_.dir(), 2, std::vector<std::string>{SNAPSHOT_MODULE_PATH});
    if (host_->port() <= 0) {
      error_ = "the host did not start";
      return;
    }
    sid_ = zoltsh::testing::HostLogin(host_->port(), "alice", "pw");
    if (sid_.empty()) error_ = "login refused";
  }
  const std::string& error() const { return error_; }
  int port() const { return host_->port(); }
  const std::string& sid() const { return sid_; }
  const std::string& version() const { return version_; }

 private:
  zoltsh::testing::TempRoot root_;
  std::unique_ptr<zoltsh::testing::HostProcess> host_;
  std::string sid_;
  std::string version_;
  std::string error_;
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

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
  state.counters["p90_ms"] = Percentile(ms, 0.9);
  state.counters["max_ms"] = ms.empty() ? 0 : ms.back();
  if (failures > 0) state.SkipWithError("some calls failed");
}

void BM_HistoryThroughHost(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.error().empty()) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  Json::Value body(Json::objectValue);
  body["api"] = "ZOLT.Tabvale.Snapshot.History";
  body["version"] = 1;
  body["method"] = "get";
  body["params"]["object_id"] = "bench-history";
  body["params"]["ver"] = setup.version();
  const std::string request = Json::toString(body);
  std::vector<double> latencies;
  int failures = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    httplib::Client client("127.0.0.1", setup.port());
    client.set_keep_alive(false);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(60, 0);
    const httplib::Headers headers{{"X-Zolt-Sid", setup.sid()}};
    for (int call = 0; call < kCalls; ++call) {
      const auto sent = std::chrono::steady_clock::now();
      auto res = client.Post("/webapi/entry", headers, request, "application/json");
      const auto answered = std::chrono::steady_clock::now();
      Json::Value answer;
      if (!res || res->status != 200 || !Json::fromString(answer, res->body) ||
          answer["success"] != true ||
          answer["data"]["sh_1"]["cells"].size() != static_cast<Json::ArrayIndex>(kCells / 100) ||
          answer["data"].isMember("sh_2")) {
        if (failures++ == 0) {
          std::fprintf(stderr, "first failed call: %.300s\n",
                       res ? res->body.c_str() : httplib::to_string(res.error()).c_str());
        }
        continue;
      }
      bytes = res->body.size();
      latencies.push_back(std::chrono::duration<double, std::milli>(answered - sent).count());
    }
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
  Report(state, latencies, failures);
}
BENCHMARK(BM_HistoryThroughHost)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StoreReadVersion(benchmark::State& state) {
  Setup& setup = Shared();
  if (!setup.error().empty()) {
    state.SkipWithError(setup.error().c_str());
    return;
  }
  Json::Value request(Json::objectValue);
  request["ns"] = "Tabvale";
  request["requester"] = kOwner;
  request["id"] = "bench-history";
  request["version"] = setup.version();
  request["field"]["text"] = true;
  request["field"]["metatext"] = true;
  std::vector<double> latencies;
  int failures = 0;
  for (auto _ : state) {
    for (int call = 0; call < kCalls; ++call) {
      const auto start = std::chrono::steady_clock::now();
      ZOLT_DRIVE_OBJECT object;
      const bool ok = object.Get(request) && object.get_ref_text().isMember("sh_1");
      const auto end = std::chrono::steady_clock::now();
      if (!ok) {
        ++failures;
        continue;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
  }
  Report(state, latencies, failures);
}
BENCHMARK(BM_StoreReadVersion)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
