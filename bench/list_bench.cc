// The spreadsheet listing on a catalogue of 100,000 spreadsheets of 1,000 owners: List of the 50
// newest that one user sees (about 10,000 of them: his own, shares to him from 20 owners, and
// shares to 9 groups he is in), with and without a tag filter, and GetTotal for the same user;
// beside each, the floor: the fastest statement written by hand for the same rows, run on the
// same connection in the same process; and List for a viewer who sees nothing, the worst case of
// the statement's walk in sort order.
//
// Data: list_catalogue.h (shared with the listing through the host, sheet_list_http_bench.cc).
//
// Figures and the command: docs/PERFORMANCE.md, "Spreadsheet listing".
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/db_connect.h"
#include "list_catalogue.h"
#include "sheet/sheet.h"

namespace {

using zoltsh::bench::Catalogue;
using zoltsh::bench::kLoner;
using zoltsh::bench::kViewer;
using zoltsh::bench::kViewerGroups;
using zoltsh::bench::Shared;

Json::Value ListParam(bool tagFilter) {
  Json::Value param(Json::objectValue);
  param["requester"] = kViewer;
  param["field"]["tag"] = true;
  param["field"]["shortcut"] = true;
  param["limit"] = 50;
  param["offset"] = 0;
  if (tagFilter) param["filter"]["tag"] = "g0_3";
  return param;
}

void BM_List(benchmark::State& state) {
  Catalogue& catalogue = Shared();
  if (!catalogue.ok()) {
    state.SkipWithError(catalogue.why().c_str());
    return;
  }
  const Json::Value param = ListParam(state.range(0) != 0);
  size_t rows = 0;
  for (auto _ : state) {
    std::vector<ZOLT_SH_SHEET*> out;
    if (ZOLT_SH_SHEET::List(out, param, true) < 0) {
      state.SkipWithError("List failed");
      break;
    }
    rows = out.size();
    ZOLT_SH_SHEET::Destruct(out);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["visible"] = std::stod(catalogue.visible.empty() ? "0" : catalogue.visible);
}
BENCHMARK(BM_List)
    ->ArgName("tag")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// The worst case of the walk in sort order: a viewer who sees nothing, so every spreadsheet is
// tested before the (empty) page is known to be complete.
void BM_ListNothingVisible(benchmark::State& state) {
  Catalogue& catalogue = Shared();
  if (!catalogue.ok()) {
    state.SkipWithError(catalogue.why().c_str());
    return;
  }
  Json::Value param = ListParam(false);
  param["requester"] = kLoner;
  for (auto _ : state) {
    std::vector<ZOLT_SH_SHEET*> out;
    if (ZOLT_SH_SHEET::List(out, param, true) != 0) {
      state.SkipWithError("List failed or found rows");
      break;
    }
  }
}
BENCHMARK(BM_ListNothingVisible)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The floor: the same page (columns, permission, shortcut flag, tags) by the best statement
// found by hand, rows only (no records).
std::string FloorListSql(bool tagFilter) {
  const std::string groups = kViewerGroups;
  return "SELECT page.*, (SELECT max(perm) FROM (SELECT perm FROM perm_user WHERE object_id = "
         "page.object_id AND uid = 10000 UNION ALL SELECT perm FROM perm_group WHERE object_id = "
         "page.object_id AND gid IN " +
         groups +
         ") l) AS perm, (SELECT json_agg(json_build_object('object_id', t.object_id, 'title', "
         "t.title, 'color', t.color)) FROM tag_sheet x JOIN tag t ON t.object_id = "
         "x.tag_object_id WHERE x.sheet_object_id = page.object_id) AS tag FROM (SELECT "
         "s.object_id, s.parent_id, s.version, s.owner, s.mtime, s.ctime, s.acl, s.title, s.thumb, "
         "s.brief, s.encrypt, s.recycle, (sc.object_id IS NOT NULL) AS shortcut FROM sheet s " +
         (tagFilter ? "JOIN tag_sheet ts ON ts.sheet_object_id = s.object_id AND "
                      "ts.tag_object_id = 'g0_3' "
                    : "") +
         "LEFT JOIN object_shortcut sc ON sc.owner = 10000 AND sc.object_id = s.object_id WHERE "
         "(EXISTS (SELECT 1 FROM perm_user p WHERE p.object_id = s.object_id AND p.uid = 10000) OR "
         "EXISTS (SELECT 1 FROM perm_group g WHERE g.object_id = s.object_id AND g.gid IN " +
         groups +
         ")) AND (NOT s.recycle OR s.owner = 10000) ORDER BY s.mtime DESC, s.object_id LIMIT 50) "
         "page ORDER BY page.mtime DESC, page.object_id";
}

// The fastest count found: the ids granted, joined with the spreadsheets (the walk of every
// spreadsheet against hashed grants and the semi-join were slower).
std::string FloorCountSql() {
  return std::string(
             "SELECT count(*) AS total FROM (SELECT object_id FROM perm_user WHERE uid=10000 "
             "UNION SELECT object_id FROM perm_group WHERE gid IN ") +
         kViewerGroups +
         ") v JOIN sheet s USING (object_id) WHERE (NOT s.recycle OR s.owner = 10000)";
}

void RunFloor(benchmark::State& state, const std::string& sql) {
  Catalogue& catalogue = Shared();
  if (!catalogue.ok()) {
    state.SkipWithError(catalogue.why().c_str());
    return;
  }
  ZOLTDBConn* pConn = ZOLTSHOpenConn();
  if (pConn == nullptr) {
    state.SkipWithError("no connection");
    return;
  }
  int rows = 0;
  for (auto _ : state) {
    ZOLTDBResultPtr result;
    if (ZOLTSHDBExecute(pConn, sql.c_str(), &result) != 0) {
      state.SkipWithError(ZOLTDBErrorGet(pConn));
      break;
    }
    rows = ZOLTDBNumRows(result.get());
    benchmark::DoNotOptimize(rows);
  }
  ZOLTSHCloseConn(pConn);
  state.counters["rows"] = rows;
}

void BM_ListFloor(benchmark::State& state) { RunFloor(state, FloorListSql(state.range(0) != 0)); }
BENCHMARK(BM_ListFloor)
    ->ArgName("tag")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

void BM_GetTotal(benchmark::State& state) {
  Catalogue& catalogue = Shared();
  if (!catalogue.ok()) {
    state.SkipWithError(catalogue.why().c_str());
    return;
  }
  Json::Value param(Json::objectValue);
  param["requester"] = kViewer;
  int total = 0;
  for (auto _ : state) {
    total = ZOLT_SH_SHEET::GetTotal(param);
    benchmark::DoNotOptimize(total);
  }
  state.counters["total"] = total;
}
BENCHMARK(BM_GetTotal)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GetTotalFloor(benchmark::State& state) { RunFloor(state, FloorCountSql()); }
BENCHMARK(BM_GetTotalFloor)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
