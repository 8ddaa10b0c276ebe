// Fuzzes the search: the input's first byte picks the searching user, the column searched, a tag
// filter, the order and direction (and, with its high bit, takes the first bytes of the text as
// the column name); the rest is the search text. It goes through ZOLT_SH_TokenProcessor's
// ProcessQuery and ProcessToken and then through sheetFTS on a small store of five documents in
// a private appliance root. Whatever the bytes:
// - the token processing succeeds exactly when the text is valid UTF-8;
// - the search answers with a result or a refusal that it logged, and SQLite never refuses a
//   statement it built;
// - a refusal comes for every column name that is not a column of the table;
// - a result holds each document at most once and only documents the user may see;
// - the store keeps all its documents.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../support/spreadsheet_account.h"
#include "core/zolt_syslog.h"
#include "fts/sheet_sqlite.h"
#include "fts/token_processor.h"
#include "json/json_text.h"

namespace {

constexpr size_t kMaxInput = 4096;

struct Fixture {
  std::string root;
  TabvaleSheetSQLite store;
  std::vector<std::string> lines;  // log lines of the current input
};
Fixture* g_fixture = nullptr;

void Fail(const std::string& what, const std::string& input) {
  std::fprintf(stderr, "fts_fuzz: %s\n  input: %s\n", what.c_str(),
               Json::toString(Json::Value(input)).c_str());
  for (const std::string& line : g_fixture->lines)
    std::fprintf(stderr, "  log: %s\n", line.c_str());
  std::abort();
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fts_fuzz set-up: %s\n", what);
    std::abort();
  }
}

// Valid UTF-8 as PCRE checks it: shortest forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int n = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    for (int k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

TABVALE_SHEET Doc(const char* id, const char* owner, const char* parent, const char* title,
                  const char* tokens, uint64_t ctime) {
  TABVALE_SHEET s;
  s.object_id = id;
  s.owner = owner;
  s.parent_id = parent;
  s.title = title;
  s.fts_token = tokens;
  s.ctime = ctime;
  s.mtime = ctime;
  return s;
}

void Put(const TABVALE_SHEET& doc, const char* perm, const std::vector<std::string>& tags) {
  Json::Value jsPerm;
  Check(Json::fromString(jsPerm, perm), "permission JSON");
  Check(g_fixture->store.sheetUpdate(doc) == SHEETSQLITE_OK, "sheetUpdate");
  Check(g_fixture->store.sheetSetPermissionByObjID(doc.object_id, jsPerm) == SHEETSQLITE_OK,
        "sheetSetPermissionByObjID");
  Check(g_fixture->store.sheetSetTag(doc.object_id, tags) == SHEETSQLITE_OK, "sheetSetTag");
}

void RemoveRoot() {
  if (g_fixture == nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(g_fixture->root, ec);
}

// What each user may see ("" : no limit).
const std::set<std::string>& Visible(const std::string& user) {
  static const std::set<std::string> all = {"d1", "d2", "d3", "d4", "d5"};
  static const std::set<std::string> alice = {"d1", "d2", "d5"};
  static const std::set<std::string> bob = {"d2", "d4", "d5"};
  static const std::set<std::string> none;
  if (user.empty()) return all;
  if (user == "2001") return alice;
  if (user == "2002") return bob;
  return none;
}

// Whether SQLite refused a statement: the store's own line "fts/sheet_sqlite:<line> Exec sql:[",
// not just any line that quotes the search text.
bool AnySqlError() {
  static const std::string kFile = "fts/sheet_sqlite:";
  for (const std::string& line : g_fixture->lines) {
    if (line.compare(0, kFile.size(), kFile) != 0) continue;
    const size_t digits = line.find_first_not_of("0123456789", kFile.size());
    if (digits != std::string::npos && line.compare(digits, 11, " Exec sql:[") == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zoltsh-fts-fuzz-XXXXXX").string();
  Check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  ::setenv("ZOLT_ROOT", tmpl.c_str(), 1);
  g_fixture = new Fixture{tmpl, {}, {}};
  std::atexit(RemoveRoot);
  ZOLTSyslogSetHook(
      [](int, const std::string& line) { g_fixture->lines.push_back(line.substr(0, 300)); });

  std::string error;
  Check(zoltsh::testing::AddSpreadSheetAccount(tmpl, &error), "SpreadSheet account");
  Check(ZOLT::Account::AddGroup("sales", 3001u, &error), "group sales");
  Check(ZOLT::Account::AddGroup("dev", 3002u, &error), "group dev");
  for (const auto& [name, uid, group] :
       {std::tuple{"alice", 2001u, "sales"}, std::tuple{"bob", 2002u, "dev"}}) {
    ZOLT::Account::User user;
    user.name = name;
    user.uid = uid;
    user.groups = {group};
    Check(ZOLT::Account::AddUser(user, "pw", &error), "user");
  }
  Check(g_fixture->store.tableCreate() == SHEETSQLITE_OK, "tableCreate");
  Put(Doc("d1", "2001", "p1", "Quarterly budget", "budget revenue 2024 中 文 表 格", 100),
      R"({"user": {"2001": 300}})", {"t1"});
  Put(Doc("d2", "2002", "p2", "Team roster", "roster names budgetary e mail email", 200),
      R"({"user": {"2002": 300}, "group": {"3001": 100}})", {"t2"});
  Put(Doc("d3", "2002", "p1", "Public notes", "notes budget", 300), R"({"public": true})", {});
  Put(Doc("d4", "2003", "p3", "Dev plan", "plan budget カ タ 한", 400),
      R"({"group": {"3002": 200}})", {"t1", "t2"});
  Put(Doc("d5", "2001", "p2", "Archive", "archive a b c", 500),
      R"({"user": {"2001": 300, "2002": 100}})", {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInput) return -1;
  const unsigned mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  g_fixture->lines.clear();

  std::string query = text;
  std::string token = text;
  const bool queryOk = ZOLT_SH_TokenProcessor::ProcessQuery(query);
  const bool tokenOk = ZOLT_SH_TokenProcessor::ProcessToken(token);
  if (queryOk != IsUtf8(text) || tokenOk != queryOk) {
    Fail(
        "token processing: query " + std::to_string(queryOk) + ", token " + std::to_string(tokenOk),
        text);
  }

  static const char* const kUsers[] = {"", "2001", "2002", "2003"};
  static const char* const kColumns[] = {"", "title", "fts_token", "object_id"};
  const std::string user = kUsers[mode & 3];
  std::string where = kColumns[(mode >> 2) & 3];
  const std::vector<std::string> tags =
      (mode >> 4) & 1 ? std::vector<std::string>{"t1"} : std::vector<std::string>{};
  const std::string orderBy = (mode >> 5) & 1 ? "title" : "";
  const std::string compare = (mode >> 6) & 1 ? "asc" : "";
  if (mode & 0x80) where = text.substr(0, 9);

  g_fixture->lines.clear();
  std::vector<TABVALE_SHEET> found;
  const int rc = g_fixture->store.sheetFTS(text, found, where, user, {}, tags, 0, 0, 0, 0, orderBy,
                                           compare, 0, 20, "");
  if (AnySqlError()) Fail("SQLite refused a statement", text);
  if (rc != SHEETSQLITE_OK && rc != SHEETSQLITE_ERR) Fail("result " + std::to_string(rc), text);
  if (rc == SHEETSQLITE_ERR && g_fixture->lines.empty()) Fail("a refusal without a log line", text);
  if (!where.empty() && !TabvaleSheetSQLite::IsColumnName(where) && rc != SHEETSQLITE_ERR) {
    Fail("column name [" + where + "] was taken", text);
  }
  std::set<std::string> seen;
  for (const TABVALE_SHEET& s : found) {
    if (!Visible(user).count(s.object_id)) Fail("found " + s.object_id + " for " + user, text);
    if (!seen.insert(s.object_id).second) Fail("found " + s.object_id + " twice", text);
  }

  static unsigned runs = 0;
  if (++runs % 256 == 0) {
    std::vector<TABVALE_SHEET> all;
    if (g_fixture->store.sheetFTS("", all, "", "", {}, {}, 0, 0, 0, 0, "", "", 0, 20, "") !=
            SHEETSQLITE_OK ||
        all.size() != 5) {
      Fail("the store lost documents", text);
    }
  }
  return 0;
}
