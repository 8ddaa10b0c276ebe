// The search indexing: indexing generated spreadsheets as the Drive store's indexer does (the
// search side of its call: load the object, read and analyse its sheets, write the search store)
// beside the time of the word analysis alone; full rebuilds of two namespace sizes side by side;
// and searches from another process while spreadsheets are being indexed.
//
// Every part runs in a private appliance root under the system's temporary directory, with the
// package account "SpreadSheet", 20 users and 5 groups; spreadsheets are made in the Drive store
// with no indexer registered, so making them costs nothing of what is measured. A cell holds one
// to three words: made-up Latin words of 3 to 9 letters (Zipf over 50,000), now and then with an
// apostrophe or a hyphen, accented, a number or decimal, CJK ideographs, kana or Hangul.
//
//   search_index_bench [--index N] [--min-sheets A --max-sheets B] [--min-cells C --max-cells D]
//                      [--rebuild SMALL,LARGE] [--search-seconds S] [--part index|rebuild|search]
//
// Figures and the command: docs/PERFORMANCE.md, "Search indexing".
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "account/account.h"
#include "drive/zolt_drive.h"
#include "fts/fts_analyzer.h"
#include "fts/fts_convert_object.h"
#include "fts/fts_parse.h"
#include "fts/sheet_sqlite.h"
#include "json/json_text.h"
#include "support/spreadsheet_account.h"
#include "support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kFirstUid = 2001;
constexpr int kUsers = 20;
constexpr unsigned kFirstGid = 3001;
constexpr int kGroups = 5;
constexpr int kVocabulary = 50000;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "search_index_bench: %s\n", what.c_str());
  std::exit(1);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Options {
  int index = 2000;
  int minSheets = 1, maxSheets = 5;
  int minCells = 200, maxCells = 5000;
  int rebuildSmall = 1000, rebuildLarge = 4000;
  int rebuildCells = 300;
  double searchSeconds = 20;
  std::string part = "all";
};

std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

class Words {
 public:
  Words() : gen_(11) {
    std::mt19937 g(7);
    for (int i = 0; i < kVocabulary; ++i) {
      std::string w(3 + g() % 7, 'a');
      for (char& c : w) c = static_cast<char>('a' + g() % 26);
      vocabulary_.push_back(w);
    }
    // Zipf (s = 1) by its cumulative weights.
    double sum = 0;
    for (int i = 0; i < kVocabulary; ++i) cumulative_.push_back(sum += 1.0 / (i + 1));
  }
  const std::string& Latin() {
    const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(gen_);
    return vocabulary_[std::lower_bound(cumulative_.begin(), cumulative_.end(), x) -
                       cumulative_.begin()];
  }
  std::string Cell() {
    std::string cell;
    for (int i = 0, n = 1 + Pick(3); i < n; ++i) {
      if (i) cell += ' ';
      switch (Pick(20)) {
        case 0:
          cell += Latin() + (Pick(2) ? "'" : "-") + Latin();
          break;
        case 1:
          cell += Latin() + "é";
          break;
        case 2:
          cell += std::to_string(Pick(100000)) + "." + std::to_string(Pick(100));
          break;
        case 3:
          for (int k = 0; k < 3; ++k) cell += Utf8(0x4E00 + Pick(3000));
          break;
        case 4:
          for (int k = 0; k < 3; ++k) cell += Utf8(0x3041 + Pick(80));
          break;
        case 5:
          for (int k = 0; k < 3; ++k) cell += Utf8(0xAC00 + Pick(2000));
          break;
        default:
          cell += Latin();
      }
    }
    return cell;
  }
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen_); }

 private:
  std::mt19937 gen_;
  std::vector<std::string> vocabulary_;
  std::vector<double> cumulative_;
};

// A root with the account, users and groups; ZOLT_ROOT points at it while it lives.
std::unique_ptr<zoltsh::testing::TempRoot> MakeRoot() {
  // The store points TMPDIR into the root it opened first, which is gone by now.
  ::unsetenv("TMPDIR");
  auto root = std::make_unique<zoltsh::testing::TempRoot>();
  std::string error;
  if (!zoltsh::testing::AddSpreadSheetAccount(root->dir(), &error)) Die(error);
  for (int g = 0; g < kGroups; ++g) {
    if (!ZOLT::Account::AddGroup("group" + std::to_string(g), kFirstGid + g, &error)) Die(error);
  }
  for (int u = 0; u < kUsers; ++u) {
    ZOLT::Account::User user;
    user.name = "user" + std::to_string(u);
    user.uid = kFirstUid + u;
    user.groups = {"group" + std::to_string(u % kGroups)};
    if (!ZOLT::Account::AddUser(user, "pw", &error)) Die(error);
  }
  TabvaleSheetSQLite store;
  if (store.tableCreate() != SHEETSQLITE_OK) Die("tableCreate");
  return root;
}

// Makes `n` spreadsheets "s0".. in the current root; returns the number of cells.
long long MakeSheets(Words& words, int n, int minSheets, int maxSheets, int minCells,
                     int maxCells) {
  long long cells = 0;
  for (int i = 0; i < n; ++i) {
    Json::Value r(Json::objectValue);
    r["ns"] = "Tabvale";
    r["id"] = "s" + std::to_string(i);
    r["requester"] = 0;
    r["category"] = "sheet";
    r["owner"] = kFirstUid + words.Pick(kUsers);
    r["acl"]["enabled"] = true;
    r["acl"]["vexo_group"][std::to_string(kFirstGid + words.Pick(kGroups))]["perm"] = "ro";
    Json::Value& text = r["text"];
    text["title"] = "Sheet " + words.Latin();
    const int sheets = minSheets + words.Pick(maxSheets - minSheets + 1);
    for (int s = 1; s <= sheets; ++s) {
      const std::string id = "sh_" + std::to_string(s);
      text["index"]["order"].append(id);
      text["index"]["sheets"][id]["title"] = words.Latin();
      text["index"]["sheets"][id]["deleted"] = false;
      Json::Value& grid = text[id]["cells"];
      const int count = minCells + words.Pick(maxCells - minCells + 1);
      for (int c = 0; c < count; ++c) {
        grid[std::to_string(c / 10)][std::to_string(c % 10)]["v"] = words.Cell();
      }
      cells += count;
    }
    ZOLT_DRIVE_OBJECT obj;
    if (!obj.Create(r)) Die("create " + r["id"].asString());
  }
  return cells;
}

ZOLT_DRIVE_OBJECT Load(const std::string& id) {
  Json::Value r(Json::objectValue);
  r["ns"] = "Tabvale";
  r["id"] = id;
  r["requester"] = 0;
  r["field"] = ZOLT_SH_FTS_CONVERT_OBJECT::Fields();
  ZOLT_DRIVE_OBJECT obj;
  if (!obj.Get(r)) Die("get " + id);
  return obj;
}

void IndexPart(const Options& o) {
  auto root = MakeRoot();
  Words words;
  const long long cells =
      MakeSheets(words, o.index, o.minSheets, o.maxSheets, o.minCells, o.maxCells);
  // The analysis alone, over the text each spreadsheet yields.
  Clock::duration analyse{};
  size_t textBytes = 0;
  for (int i = 0; i < o.index; ++i) {
    std::string text;
    zoltsh::fts::Parse("s" + std::to_string(i), text);
    textBytes += text.size();
    std::string tokens;
    const auto t0 = Clock::now();
    zoltsh::fts::AnalyzeText(text, tokens, nullptr);
    analyse += Clock::now() - t0;
  }
  // The whole search side of the indexer's call.
  const auto t0 = Clock::now();
  for (int i = 0; i < o.index; ++i) {
    ZOLT_DRIVE_OBJECT obj = Load("s" + std::to_string(i));
    if (!ZOLT_SH_FTS_CONVERT_OBJECT::IndexObject(&obj, Json::Value())) Die("IndexObject");
  }
  const double total = Seconds(Clock::now() - t0);
  std::printf(
      "index: %d spreadsheets, %lld cells, %.1f MB of text: %.2f s, %.1f spreadsheets/s, "
      "%.0f cells/s; analysis alone %.2f s (%.0f%%)\n",
      o.index, cells, textBytes / 1e6, total, o.index / total, cells / total, Seconds(analyse),
      100 * Seconds(analyse) / total);
}

double Rebuild(int n, const Options& o, bool searchAfter) {
  auto root = MakeRoot();
  Words words;
  MakeSheets(words, n, 1, 1, o.rebuildCells, o.rebuildCells);
  const auto t0 = Clock::now();
  int failed = 0;
  const int done = ZOLT_SH_FTS_CONVERT_OBJECT::IndexAllObjects(&failed);
  const double seconds = Seconds(Clock::now() - t0);
  if (done != n || failed != 0) Die("rebuild");
  std::printf("rebuild: %d spreadsheets of %d cells: %.2f s\n", n, o.rebuildCells, seconds);
  if (!searchAfter) return seconds;

  // Searches from another process while this one indexes the spreadsheets again.
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) Die("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFd[0]);
    TabvaleSheetSQLite store;
    Words queries;
    std::vector<double> ms;
    const auto end = Clock::now() + std::chrono::duration<double>(o.searchSeconds);
    while (Clock::now() < end) {
      std::vector<TABVALE_SHEET> found;
      const std::string word = queries.Latin();
      const std::string query = word.substr(0, 2 + queries.Pick(static_cast<int>(word.size()) - 1));
      const auto s0 = Clock::now();
      store.sheetFTS(query, found, "", std::to_string(kFirstUid + queries.Pick(kUsers)), {}, {}, 0,
                     0, 0, 0, "", "", 0, 50, "");
      ms.push_back(1000 * Seconds(Clock::now() - s0));
    }
    std::sort(ms.begin(), ms.end());
    char line[256];
    const int len = std::snprintf(
        line, sizeof line, "%zu searches: median %.2f ms, p99 %.2f ms, max %.2f ms, over 1 s: %zu",
        ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(),
        static_cast<size_t>(
            std::count_if(ms.begin(), ms.end(), [](double v) { return v > 1000; })));
    if (::write(pipeFd[1], line, len) != len) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipeFd[1]);
  const auto end = Clock::now() + std::chrono::duration<double>(o.searchSeconds);
  int indexed = 0;
  while (Clock::now() < end) {
    ZOLT_DRIVE_OBJECT obj = Load("s" + std::to_string(indexed % n));
    if (!ZOLT_SH_FTS_CONVERT_OBJECT::IndexObject(&obj, Json::Value())) Die("IndexObject");
    ++indexed;
  }
  char buffer[512] = {};
  const ssize_t got = ::read(pipeFd[0], buffer, sizeof buffer - 1);
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::printf("search while indexing (%d spreadsheets indexed meanwhile): %s\n", indexed,
              got > 0 ? buffer : "no answer");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--index")
      o.index = std::atoi(value.c_str());
    else if (flag == "--min-sheets")
      o.minSheets = std::atoi(value.c_str());
    else if (flag == "--max-sheets")
      o.maxSheets = std::atoi(value.c_str());
    else if (flag == "--min-cells")
      o.minCells = std::atoi(value.c_str());
    else if (flag == "--max-cells")
      o.maxCells = std::atoi(value.c_str());
    else if (flag == "--rebuild-cells")
      o.rebuildCells = std::atoi(value.c_str());
    else if (flag == "--rebuild")
      std::sscanf(value.c_str(), "%d,%d", &o.rebuildSmall, &o.rebuildLarge);
    else if (flag == "--search-seconds")
      o.searchSeconds = std::atof(value.c_str());
    else if (flag == "--part")
      o.part = value;
    else
      Die("unknown option " + flag);
  }
  if (::geteuid() != 0) Die("run as root (the store switches identities)");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (o.part == "all" || o.part == "index") IndexPart(o);
  if (o.part == "all" || o.part == "rebuild" || o.part == "search") {
    const double small = Rebuild(o.rebuildSmall, o, false);
    const double large = Rebuild(o.rebuildLarge, o, o.part != "rebuild");
    std::printf("rebuild ratio %d/%d: %.2f (size ratio %.2f)\n", o.rebuildLarge, o.rebuildSmall,
                large / small, static_cast<double>(o.rebuildLarge) / o.rebuildSmall);
  }
  return 0;
}
