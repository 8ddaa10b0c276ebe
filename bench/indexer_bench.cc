// One small committed write through the Drive store (a Set of one short text key), three ways,
// interleaved in every iteration so that the machine's disk and load treat them alike:
//   alone     a namespace without an indexer: no journal, nothing handed over (the store as it
//             was before the indexer);
//   journal   a namespace with an indexer whose writer does not index its own change: the write
//             plus its journal record (appended and fdatasynced before the write is published);
//   indexed   a namespace with a no-op plug-in: the write, its journal record, and the writer's
//             own hand-over (indexing lock, state file, the plug-in call) before it returns.
// Reported per kind: median and 99th percentile in milliseconds (wall time), and "ratio", the
// median of indexed over the median of alone. The plug-in does nothing, so this is the store's
// share of the cost; a real plug-in adds its own work (the catalogue's statements).
//
// Runs in a private appliance root (on the machine's temporary directory, a real disk: every
// write fsyncs) that is removed at exit.
#include <benchmark/benchmark.h>
#include <json/value.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drive/drive_fault.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"

namespace {

constexpr const char* kAlone = "Plain";
constexpr const char* kJournal = "Journalled";
constexpr const char* kIndexed = "Indexed";
// Objects are written round robin so that none collects thousands of versions.
constexpr int kObjects = 16;

class Root {
 public:
  Root() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zoltsh-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    ::setenv("ZOLT_ROOT", dir_.c_str(), 1);
    const std::string etc = dir_ + "/var/packages/ZoltDrive/etc";
    std::filesystem::create_directories(etc);
    Json::Value conf(Json::objectValue);
    for (const char* ns : {kJournal, kIndexed}) conf[ns]["library"] = NOOP_INDEXER_PLUGIN;
    std::ofstream(etc + "/indexers.conf") << Json::toString(conf);
    ::chmod((etc + "/indexers.conf").c_str(), 0600);
    for (const char* ns : {kAlone, kJournal, kIndexed}) {
      for (int i = 0; i < kObjects; ++i) {
        Json::Value r = Request(ns, i);
        r["owner"] = 1001;
        r["text"]["title"] = "A small spreadsheet";
        r["text"]["sh_1"]["cells"] = Json::Value(Json::objectValue);
        ZOLT_DRIVE_OBJECT object;
        if (!object.Create(r)) std::abort();
      }
    }
  }
  ~Root() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static Json::Value Request(const char* ns, int i) {
    Json::Value r(Json::objectValue);
    r["ns"] = ns;
    r["id"] = "doc-" + std::to_string(i);
    r["requester"] = 1001;
    return r;
  }

 private:
  std::string dir_;
};

using Clock = std::chrono::steady_clock;

double WriteMs(const char* ns, int i, int n) {
  Json::Value r = Root::Request(ns, i % kObjects);
  r["text"]["title"] = "Title " + std::to_string(n);
  ZOLT_DRIVE_OBJECT object;
  const auto start = Clock::now();
  if (!object.Set(r)) std::abort();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

void BM_SmallWrite(benchmark::State& state) {
  static Root root;
  std::vector<double> alone, journal, indexed;
  int n = 0;
  for (auto _ : state) {
    // A rotating order, so that no kind always follows the same one.
    for (int k = 0; k < 3; ++k) {
      switch ((n + k) % 3) {
        case 0:
          alone.push_back(WriteMs(kAlone, n, n));
          break;
        case 1: {
          ZOLTDriveFaultHook previous = ZOLTDriveSetFaultHook(
              [](const char* stage) { return std::string(stage) != "committed"; });
          journal.push_back(WriteMs(kJournal, n, n));
          ZOLTDriveSetFaultHook(std::move(previous));
          break;
        }
        default:
          indexed.push_back(WriteMs(kIndexed, n, n));
      }
    }
    ++n;
  }
  const auto set = [&](const char* name, const std::vector<double>& v) {
    state.counters[std::string(name) + "_ms"] = Percentile(v, 0.5);
    state.counters[std::string(name) + "_p99_ms"] = Percentile(v, 0.99);
  };
  set("alone", alone);
  set("journal", journal);
  set("indexed", indexed);
  state.counters["ratio"] = Percentile(indexed, 0.5) / Percentile(alone, 0.5);
}

BENCHMARK(BM_SmallWrite)->Unit(benchmark::kMillisecond)->Iterations(600);

}  // namespace

BENCHMARK_MAIN();
