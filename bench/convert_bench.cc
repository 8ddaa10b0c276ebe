// The catalogue conversion: IndexObject of one spreadsheet, a full rebuild of 2,000 and of 8,000
// spreadsheets side by side (the time must grow about linearly: 8,000 take under 4.6 times as long
// as 2,000), and one small write through the Drive store with the catalogue's indexer plug-in
// against the same write without one.
//
// Each case gets a private appliance root and a fresh catalogue database cloned from the test
// cluster's template (the cluster must run: scripts/pgcluster.sh start --test DIR, DIR as in
// build/plain/CMakeCache.txt's ZOLTSH_TEST_PG_DIR). Spreadsheets carry a title, a link id, two
// tags and an acl sharing with one user, one group and the public.
//
// Figures and the command: docs/PERFORMANCE.md, "Catalogue conversion".
#include <benchmark/benchmark.h>

#include <string>

#include "common/db_connect.h"
#include "convert/convert_object.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "support/catalogue_db.h"
#include "support/catalogue_indexer.h"
#include "support/temp_root.h"

namespace {

struct Catalogue {
  Catalogue() : db(root.dir()) { ZOLTSHCloseGlobalConn(); }
  ~Catalogue() { ZOLTSHCloseGlobalConn(); }
  zoltsh::testing::TempRoot root;
  zoltsh::testing::CatalogueDb db;
};

bool MakeSheet(int i) {
  Json::Value r(Json::objectValue);
  r["ns"] = "Tabvale";
  r["id"] = "doc-" + std::to_string(i);
  r["requester"] = 0;
  r["owner"] = 2001 + i % 50;
  r["category"] = "sheet";
  r["text"]["title"] = "Budget " + std::to_string(i);
  r["text"]["link_id"] = "L" + std::to_string(i);
  r["metatext"]["tag"].append("t" + std::to_string(i % 7));
  r["metatext"]["tag"].append("t" + std::to_string(i % 11));
  Json::Value& acl = r["acl"];
  acl["enabled"] = true;
  acl["vexo_user"][std::to_string(3000 + i % 13)]["perm"] = "rw";
  acl["vexo_group"]["100"]["perm"] = "ro";
  acl["public"]["perm"] = "ro";
  ZOLT_DRIVE_OBJECT obj;
  return obj.Create(r);
}

void BM_IndexObject(benchmark::State& state) {
  Catalogue c;
  if (!c.db.ok() || !MakeSheet(1)) {
    state.SkipWithError(c.db.ok() ? "cannot make the spreadsheet" : c.db.error().c_str());
    return;
  }
  Json::Value r(Json::objectValue);
  r["ns"] = "Tabvale";
  r["id"] = "doc-1";
  r["requester"] = 0;
  r["field"] = ZOLT_SH_CONVERT_OBJECT::Fields();
  ZOLT_DRIVE_OBJECT obj;
  if (!obj.Get(r)) {
    state.SkipWithError("cannot load the spreadsheet");
    return;
  }
  const Json::Value whole;
  for (auto _ : state) {
    if (!ZOLT_SH_CONVERT_OBJECT::IndexObject(&obj, whole)) state.SkipWithError("failed");
  }
}
BENCHMARK(BM_IndexObject)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_FullRebuild(benchmark::State& state) {
  Catalogue c;
  if (!c.db.ok()) {
    state.SkipWithError(c.db.error().c_str());
    return;
  }
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    if (!MakeSheet(i)) {
      state.SkipWithError("cannot make the spreadsheets");
      return;
    }
  }
  for (auto _ : state) {
    if (!ZOLT_SH_CONVERT_OBJECT::IndexAllObjects()) state.SkipWithError("rebuild failed");
  }
  state.counters["sheets"] = n;
  state.counters["rows"] = std::stod(c.db.Value("SELECT count(*) FROM perm_user"));
}
BENCHMARK(BM_FullRebuild)->Arg(2000)->Arg(8000)->Iterations(2)->Unit(benchmark::kMillisecond);

// One Set of a spreadsheet's title, with (1) or without (0) the catalogue's plug-in.
void BM_SmallWrite(benchmark::State& state) {
  Catalogue c;
  if (!c.db.ok()) {
    state.SkipWithError(c.db.error().c_str());
    return;
  }
  if (state.range(0) == 1 && !zoltsh::testing::RegisterCatalogueIndexer(c.root.dir()).empty()) {
    state.SkipWithError("cannot register the plug-in");
    return;
  }
  if (!MakeSheet(1)) {
    state.SkipWithError("cannot make the spreadsheet");
    return;
  }
  Json::Value r(Json::objectValue);
  r["ns"] = "Tabvale";
  r["id"] = "doc-1";
  r["requester"] = 0;
  long long n = 0;
  for (auto _ : state) {
    r["text"]["title"] = "Title " + std::to_string(++n);
    ZOLT_DRIVE_OBJECT obj;
    if (!obj.Set(r)) state.SkipWithError("write failed");
  }
  if (state.range(0) == 1 &&
      c.db.Value("SELECT title FROM sheet") != "Title " + std::to_string(n)) {
    state.SkipWithError("the catalogue did not follow");
  }
}
BENCHMARK(BM_SmallWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
