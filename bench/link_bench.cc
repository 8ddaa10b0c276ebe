// New link ids: the cost of ZOLT_SH_LINK::CreateId with a link table of 100 and of 100,000 rows,
// side by side (a new id must not cost more as the table grows), and, for comparison, reading the
// whole link table (ListId), which is what a check against every existing id would cost.
//
// Each size gets a fresh catalogue database cloned from the test cluster's template (the cluster
// must run: scripts/pgcluster.sh start --build build/plain), in a private appliance root. The
// table holds ids of 5 characters of the alphabet, as CreateId makes them, and is analysed before
// the timing starts. Every CreateId also reserves its id, so the reservations grow during a run
// as they do on an appliance.
//
// Figures and the command: docs/PERFORMANCE.md, "Link ids".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/db_connect.h"
#include "link/link.h"
#include "support/catalogue_db.h"
#include "support/temp_root.h"

namespace {

// A private root with a catalogue whose link table holds `rows` rows.
struct Catalogue {
  explicit Catalogue(int rows) : db(root.dir()) {
    if (!db.ok()) return;
    ZOLTSHCloseGlobalConn();
    // Row i gets the 5-character id of i in base 62 over the alphabet.
    error = db.Exec(
        "INSERT INTO link (id, object_id, category) SELECT "
        "(SELECT string_agg(substr('" +
        std::string(ZOLT_SH_LINK::kAlphabet) +
        "', ((i / (62 ^ k)::bigint) % 62)::int + 1, 1), '' ORDER BY k DESC) "
        "FROM generate_series(0, 4) AS k), 'doc-' || i, 'sheet' FROM generate_series(1, " +
        std::to_string(rows) + ") AS i");
    if (error.empty()) error = db.Exec("ANALYZE");
    if (error.empty() && db.Value("SELECT count(*) FROM link") != std::to_string(rows)) {
      error = "the link table was not filled";
    }
  }
  ~Catalogue() { ZOLTSHCloseGlobalConn(); }
  bool ok() const { return db.ok() && error.empty(); }
  std::string why() const { return db.ok() ? error : db.error(); }

  zoltsh::testing::TempRoot root;
  zoltsh::testing::CatalogueDb db;
  std::string error;
};

void BM_CreateId(benchmark::State& state) {
  Catalogue catalogue(static_cast<int>(state.range(0)));
  if (!catalogue.ok()) {
    state.SkipWithError(catalogue.why().c_str());
    return;
  }
  for (auto _ : state) {
    std::string id = ZOLT_SH_LINK::CreateId();
    if (id.size() != ZOLT_SH_LINK::kIdLength) {
      state.SkipWithError("no id");
      break;
    }
    benchmark::DoNotOptimize(id);
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_CreateId)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_ListId(benchmark::State& state) {
  Catalogue catalogue(static_cast<int>(state.range(0)));
  if (!catalogue.ok()) {
    state.SkipWithError(catalogue.why().c_str());
    return;
  }
  for (auto _ : state) {
    Json::Value all;
    if (!ZOLT_SH_LINK::ListId(all)) {
      state.SkipWithError("ListId failed");
      break;
    }
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_ListId)->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
