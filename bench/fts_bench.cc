// The search store: search latency by kind of query over 10,000 documents, and the cost of
// replacing one document in a store of 1,000 and of 10,000 documents side by side.
//
// Each store lives in a private appliance root under the system's temporary directory, with the
// package account "SpreadSheet", 50 users in 10 groups and 20 tags. A document is about 2 KB of
// space-separated words drawn from a Zipf distribution (s = 1) over 50,000 made-up words; every
// tenth is CJK, about 500 characters drawn from 3,000 the same way. The words are random strings
// of 3 to 9 letters, so a prefix covers about as many words as in a natural language. Each document
// belongs to one user, is shared with 0..3 more users and 0..2 groups, and carries 0..3 tags.
//
// Figures and the command: docs/PERFORMANCE.md, "Search store".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "account/account.h"
#include "fts/sheet_sqlite.h"
#include "json/json_text.h"
#include "support/spreadsheet_account.h"

namespace {

constexpr int kUsers = 50;
constexpr int kGroups = 10;
constexpr int kTags = 20;
constexpr int kVocabulary = 50000;
constexpr int kCjkChars = 3000;
constexpr size_t kDocBytes = 2048;
constexpr unsigned kFirstUid = 2000;
constexpr unsigned kFirstGid = 3000;

// Word `rank` of the made-up vocabulary: 3 to 9 random lower-case letters, all different.
const std::string& Word(int rank) {
  static const std::vector<std::string> words = [] {
    std::mt19937 gen(7);
    std::set<std::string> seen;
    std::vector<std::string> out;
    while (out.size() < kVocabulary) {
      std::string w(3 + gen() % 7, 'a');
      for (char& c : w) c = static_cast<char>('a' + gen() % 26);
      if (seen.insert(w).second) out.push_back(w);
    }
    return out;
  }();
  return words[rank];
}

std::string CjkChar(int rank) {
  const unsigned cp = 0x4E00 + static_cast<unsigned>(rank);
  std::string out;
  out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
  out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  return out;
}

// Ranks 0..n-1 drawn with probability proportional to 1 / (rank + 1).
class Zipf {
 public:
  explicit Zipf(int n) : cdf_(n) {
    double sum = 0;
    for (int i = 0; i < n; ++i) cdf_[i] = (sum += 1.0 / (i + 1));
    for (double& c : cdf_) c /= sum;
  }
  int operator()(std::mt19937& gen) const {
    const double u = std::uniform_real_distribution<double>(0, 1)(gen);
    return static_cast<int>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin());
  }

 private:
  std::vector<double> cdf_;
};

// Where the roots go: the temporary directory as it was at start (a store's opening points TMPDIR
// into its root).
std::filesystem::path g_base;

void Die(const char* what) {
  std::fprintf(stderr, "fts_bench: %s\n", what);
  std::exit(1);
}

// A private root with the accounts, and a store of `docs` documents in it.
class Corpus {
 public:
  explicit Corpus(int docs) : gen_(docs) {
    std::string tmpl = (g_base / "zoltsh-fts-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) Die("mkdtemp");
    root_ = tmpl;
    Enter();
    std::string error;
    if (!zoltsh::testing::AddSpreadSheetAccount(root_, &error)) Die(error.c_str());
    for (int g = 0; g < kGroups; ++g) {
      if (!ZOLT::Account::AddGroup("group" + std::to_string(g), kFirstGid + g, &error)) {
        Die(error.c_str());
      }
    }
    for (int u = 0; u < kUsers; ++u) {
      ZOLT::Account::User user;
      user.name = "user" + std::to_string(u);
      user.uid = kFirstUid + u;
      user.groups = {"group" + std::to_string(u % kGroups)};
      if (u % 2 == 0) user.groups.push_back("group" + std::to_string((u / 2 + 3) % kGroups));
      if (!ZOLT::Account::AddUser(user, "pw", &error)) Die(error.c_str());
    }
    if (store_.tableCreate() != SHEETSQLITE_OK) Die("tableCreate");
    // Building is not what is measured: no syncing to disk while the documents go in.
    if (store_.SQLiteExec("PRAGMA synchronous=OFF") != SHEETSQLITE_OK) Die("synchronous");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < docs; ++i) Add(i);
    buildSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (store_.SQLiteExec("PRAGMA synchronous=FULL; ANALYZE;") != SHEETSQLITE_OK) Die("analyze");
  }
  ~Corpus() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Points ZOLT_ROOT at this corpus (account look-ups read the current root).
  void Enter() const { ::setenv("ZOLT_ROOT", root_.c_str(), 1); }
  TabvaleSheetSQLite& store() { return store_; }
  double buildSeconds() const { return buildSeconds_; }

  // A document of about 2 KB; every tenth CJK.
  TABVALE_SHEET MakeDoc(int i, std::mt19937& gen) const {
    static const Zipf words(kVocabulary);
    static const Zipf chars(kCjkChars);
    TABVALE_SHEET s;
    s.object_id = "doc-" + std::to_string(i);
    s.owner = std::to_string(kFirstUid + i % kUsers);
    s.parent_id = "folder-" + std::to_string(i % 100);
    const bool cjk = i % 10 == 9;
    while (s.fts_token.size() < kDocBytes) {
      s.fts_token += cjk ? CjkChar(chars(gen)) : Word(words(gen));
      s.fts_token += ' ';
    }
    s.title = Word(words(gen)) + " " + Word(words(gen)) + " " + std::to_string(i);
    s.ctime = 1600000000ULL + static_cast<uint64_t>(i) * 60;
    s.mtime = s.ctime + 3600;
    s.atime = s.mtime;
    return s;
  }

 private:
  void Add(int i) {
    TABVALE_SHEET s = MakeDoc(i, gen_);
    Json::Value perm;
    perm["user"][s.owner] = 300;
    for (int k = std::uniform_int_distribution<int>(0, 3)(gen_); k > 0; --k) {
      perm["user"][std::to_string(kFirstUid + gen_() % kUsers)] = 100;
    }
    for (int k = std::uniform_int_distribution<int>(0, 2)(gen_); k > 0; --k) {
      perm["group"][std::to_string(kFirstGid + gen_() % kGroups)] = 100;
    }
    std::vector<std::string> tags;
    for (int k = std::uniform_int_distribution<int>(0, 3)(gen_); k > 0; --k) {
      tags.push_back("tag-" + std::to_string(gen_() % kTags));
    }
    if (store_.sheetUpdate(s) != SHEETSQLITE_OK ||
        store_.sheetSetPermissionByObjID(s.object_id, perm) != SHEETSQLITE_OK ||
        store_.sheetSetTag(s.object_id, tags) != SHEETSQLITE_OK) {
      Die("adding a document");
    }
  }

  std::string root_;
  TabvaleSheetSQLite store_;
  std::mt19937 gen_;
  double buildSeconds_ = 0;
};

Corpus& Small() {
  static Corpus corpus(1000);
  return corpus;
}
Corpus& Large() {
  static Corpus corpus(10000);
  return corpus;
}

// Median and 99th percentile of `samples` (milliseconds) as counters.
void Report(benchmark::State& state, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return;
  state.counters["median_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  state.counters["max_ms"] = samples.back();
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

enum Kind { kCommon, kRare, kPrefix, kCjk, kTagged, kEmpty };

// The search texts of each kind, taken in turn.
std::vector<std::string> Queries(Kind kind) {
  switch (kind) {
    case kCommon:  // among the ten most frequent words: in nearly every Latin document
      return {Word(0), Word(1), Word(2), Word(4), Word(7)};
    case kRare:  // ranks far down the tail: in a handful of documents
      return {Word(23456), Word(31337), Word(40001), Word(27182), Word(44444)};
    case kPrefix:  // the first two letters of frequent words: dozens of words begin so
      return {Word(3).substr(0, 2), Word(6).substr(0, 2), Word(9).substr(0, 2),
              Word(12).substr(0, 2), Word(15).substr(0, 2)};
    case kCjk:  // two frequent characters, anywhere in the document
      return {CjkChar(0) + CjkChar(1), CjkChar(2) + CjkChar(5), CjkChar(3) + CjkChar(10),
              CjkChar(1) + CjkChar(7), CjkChar(4) + CjkChar(2)};
    case kTagged:
      return {Word(0), Word(3), Word(5), Word(8), Word(11)};
    case kEmpty:
      return {""};
  }
  return {};
}

void BM_Search(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  Corpus& corpus = Large();
  corpus.Enter();
  const std::vector<std::string> queries = Queries(kind);
  std::vector<double> samples;
  size_t found = 0;
  int i = 0;
  for (auto _ : state) {
    const std::string& query = queries[i % queries.size()];
    const std::string user = std::to_string(kFirstUid + (i * 7) % kUsers);
    std::vector<std::string> tags;
    if (kind == kTagged) tags.push_back("tag-" + std::to_string(i % kTags));
    std::vector<TABVALE_SHEET> result;
    const auto start = std::chrono::steady_clock::now();
    if (corpus.store().sheetFTS(query, result, "", user, {}, tags, 0, 0, 0, 0, "", "", 0, 50, "") !=
        SHEETSQLITE_OK) {
      state.SkipWithError("sheetFTS failed");
      break;
    }
    samples.push_back(Since(start));
    found += result.size();
    ++i;
  }
  Report(state, samples);
  state.counters["found_per_query"] = static_cast<double>(found) / std::max(1, i);
}
BENCHMARK(BM_Search)
    ->ArgName("kind")
    ->DenseRange(kCommon, kEmpty)
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

// Replacing one existing document with new text of the same size; sync as deployed (FULL) or
// off (the cost of the statements alone).
void BM_Update(benchmark::State& state) {
  Corpus& corpus = state.range(0) == 1000 ? Small() : Large();
  const bool sync = state.range(1) != 0;
  corpus.Enter();
  corpus.store().SQLiteExec(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  std::mt19937 gen(42);
  std::vector<double> samples;
  for (auto _ : state) {
    const int i = static_cast<int>(gen() % static_cast<unsigned>(state.range(0)));
    state.PauseTiming();
    TABVALE_SHEET doc = corpus.MakeDoc(i, gen);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (corpus.store().sheetUpdate(doc) != SHEETSQLITE_OK) {
      state.SkipWithError("sheetUpdate failed");
      break;
    }
    samples.push_back(Since(start));
  }
  corpus.store().SQLiteExec("PRAGMA synchronous=FULL");
  Report(state, samples);
}
BENCHMARK(BM_Update)
    ->ArgNames({"docs", "sync"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

// For comparison: the look-up of a document's row by object_id in the FTS table itself (an
// unindexed column), as a replace without the docid map would do it.
void BM_ScanLookup(benchmark::State& state) {
  Corpus& corpus = state.range(0) == 1000 ? Small() : Large();
  corpus.Enter();
  std::vector<double> samples;
  int i = 0;
  for (auto _ : state) {
    const std::string sql = "SELECT docid FROM tabvale WHERE object_id='doc-" +
                            std::to_string(i++ % state.range(0)) + "'";
    const auto start = std::chrono::steady_clock::now();
    if (corpus.store().SQLiteExec(sql.c_str()) != SHEETSQLITE_OK) {
      state.SkipWithError("lookup failed");
      break;
    }
    samples.push_back(Since(start));
  }
  Report(state, samples);
}
BENCHMARK(BM_ScanLookup)
    ->ArgName("docs")
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_base = std::filesystem::temp_directory_path();
  // Both stores are built before anything is measured.
  std::fprintf(stderr, "building the stores...\n");
  Small();
  Large();
  std::fprintf(stderr, "built: 1,000 documents in %.1f s, 10,000 in %.1f s\n",
               Small().buildSeconds(), Large().buildSeconds());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
