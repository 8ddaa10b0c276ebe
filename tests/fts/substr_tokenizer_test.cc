// The "character" tokenizer: one token per UTF-8 character with its byte offsets and number,
// registered on a connection through the pointer-sized blob, usable by FTS4 tables for substring
// search, and the two-argument fts3_tokenizer() left switched off on that connection.
#include "fts/sqlite_substrfts_module.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/log_capture.h"

namespace {

using ::testing::HasSubstr;

struct Token {
  std::string text;
  int start;
  int end;
  int position;
  bool operator==(const Token&) const = default;
};

void PrintTo(const Token& t, std::ostream* os) {
  *os << testing::PrintToString(t.text) << "@" << t.start << "-" << t.end << "#" << t.position;
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

Db OpenMemory() {
  sqlite3* db = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
  return Db(db);
}

int Exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// The tokens of `input` as the connection's "character" tokenizer gives them.
std::vector<Token> Tokens(sqlite3* db, const std::string& input) {
  std::vector<Token> out;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(db, "SELECT token, start, \"end\", position FROM tok WHERE input=?",
                               -1, &stmt, nullptr))
      << sqlite3_errmsg(db);
  sqlite3_bind_text(stmt, 1, input.data(), static_cast<int>(input.size()), SQLITE_TRANSIENT);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    out.push_back({std::string(text, sqlite3_column_bytes(stmt, 0)), sqlite3_column_int(stmt, 1),
                   sqlite3_column_int(stmt, 2), sqlite3_column_int(stmt, 3)});
  }
  sqlite3_finalize(stmt);
  return out;
}

TEST(SubstrTokenizerTest, OneTokenPerCharacterWithByteOffsets) {
  Db db = OpenMemory();
  ASSERT_EQ(SQLITE_OK, SQLiteSubstrFTSModule().enableSubstrFTS(db.get()));
  ASSERT_EQ(SQLITE_OK, Exec(db.get(), "CREATE VIRTUAL TABLE tok USING fts3tokenize(character)"));
  struct Case {
    std::string input;
    std::vector<Token> tokens;
  };
  const std::vector<Case> cases = {
      {"Aé中", {{"a", 0, 1, 0}, {"é", 1, 3, 1}, {"中", 3, 6, 2}}},
      {"", {}},
      {"AB c", {{"a", 0, 1, 0}, {"b", 1, 2, 1}, {" ", 2, 3, 2}, {"c", 3, 4, 3}}},
      {"É😀", {{"É", 0, 2, 0}, {"😀", 2, 6, 1}}},  // only ASCII is lower-cased
      {"한a", {{"한", 0, 3, 0}, {"a", 3, 4, 1}}},
      // Not UTF-8: a stray continuation byte starts a token with those that follow; a lead byte
      // cut short at the end is a token of its own. Nothing past the text is read.
      {"\x80\x80Z", {{"\x80\x80", 0, 2, 0}, {"z", 2, 3, 1}}},
      {"x\xe4", {{"x", 0, 1, 0}, {"\xe4", 1, 2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(c.tokens, Tokens(db.get(), c.input));
  }
}

TEST(SubstrTokenizerTest, AnFts4TableWithItFindsSubstrings) {
  Db db = OpenMemory();
  ASSERT_EQ(SQLITE_OK, SQLiteSubstrFTSModule().enableSubstrFTS(db.get()));
  ASSERT_EQ(SQLITE_OK, Exec(db.get(),
                            "CREATE VIRTUAL TABLE t USING fts4(x, tokenize=character);"
                            "INSERT INTO t(docid, x) VALUES (1, 'Spreadsheet 表格文件');"
                            "INSERT INTO t(docid, x) VALUES (2, 'other text');"));
  struct Case {
    const char* phrase;
    int count;
  };
  for (const Case& c :
       {Case{"\"eads\"", 1}, Case{"\"EADS\"", 1}, Case{"\"格文\"", 1}, Case{"\"t 表\"", 1},
        Case{"\"t\"", 2}, Case{"\"xyz\"", 0}, Case{"\"文格\"", 0}}) {
    SCOPED_TRACE(c.phrase);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM t WHERE t MATCH ?", -1,
                                            &stmt, nullptr));
    sqlite3_bind_text(stmt, 1, c.phrase, -1, SQLITE_STATIC);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
    EXPECT_EQ(c.count, sqlite3_column_int(stmt, 0));
    sqlite3_finalize(stmt);
  }
}

TEST(SubstrTokenizerTest, RegistersThePointerWholeAndLeavesTheTwoArgumentFormOff) {
  Db db = OpenMemory();
  // Off before, as SQLite itself has it by default: the registration switches it on for itself.
  int state = -1;
  ASSERT_EQ(SQLITE_OK,
            sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &state));
  ASSERT_EQ(SQLITE_OK, SQLiteSubstrFTSModule().enableSubstrFTS(db.get()));

  // The one-argument form reads back what was registered (with the name bound, as SQLite wants
  // it while the switch is off): the whole address.
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(db.get(), "SELECT fts3_tokenizer(?)", -1, &stmt, nullptr));
  sqlite3_bind_text(stmt, 1, "character", -1, SQLITE_STATIC);
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
  ASSERT_EQ(static_cast<int>(sizeof(void*)), sqlite3_column_bytes(stmt, 0));
  const sqlite3_tokenizer_module* stored = nullptr;
  std::memcpy(&stored, sqlite3_column_blob(stmt, 0), sizeof(stored));
  sqlite3_finalize(stmt);
  EXPECT_EQ(SQLiteSubstrFTSModule::Module(), stored);

  // Afterwards statements cannot register modules at addresses of their choosing.
  state = -1;
  ASSERT_EQ(SQLITE_OK,
            sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, -1, &state));
  EXPECT_EQ(0, state);
  EXPECT_NE(SQLITE_OK, Exec(db.get(), "SELECT fts3_tokenizer('evil', X'0102030405060708')"));
}

TEST(SubstrTokenizerTest, RegistrationFailureIsLogged) {
  zoltsh::testing::LogCapture log;
  EXPECT_NE(SQLITE_OK, SQLiteSubstrFTSModule().enableSubstrFTS(nullptr));
  ASSERT_EQ(1u, log.lines().size());
  EXPECT_THAT(log.lines()[0], HasSubstr("fts/sqlite_substrfts_module:"));
  EXPECT_THAT(log.lines()[0],
              HasSubstr("[SQLite3DB init error] can't register character tokenizer"));
}

TEST(SubstrTokenizerTest, ModuleTakesNullAndZeroTerminatedTexts) {
  const sqlite3_tokenizer_module* m = SQLiteSubstrFTSModule::Module();
  sqlite3_tokenizer* tokenizer = nullptr;
  const char* const args[] = {"ignored"};
  ASSERT_EQ(SQLITE_OK, m->xCreate(1, args, &tokenizer));
  struct Case {
    const char* input;
    int nBytes;
    std::vector<std::string> tokens;
  };
  for (const Case& c : {Case{nullptr, 5, {}}, Case{"ab", -1, {"a", "b"}},
                        Case{"abc", 2, {"a", "b"}}, Case{"", -1, {}}}) {
    SCOPED_TRACE(c.input != nullptr ? c.input : "(null)");
    sqlite3_tokenizer_cursor* cursor = nullptr;
    ASSERT_EQ(SQLITE_OK, m->xOpen(tokenizer, c.input, c.nBytes, &cursor));
    cursor->pTokenizer = tokenizer;
    std::vector<std::string> tokens;
    const char* token;
    int n, start, end, position;
    while (m->xNext(cursor, &token, &n, &start, &end, &position) == SQLITE_OK) {
      tokens.emplace_back(token, n);
    }
    EXPECT_EQ(c.tokens, tokens);
    EXPECT_EQ(SQLITE_OK, m->xClose(cursor));
  }
  EXPECT_EQ(SQLITE_OK, m->xDestroy(tokenizer));
}

}  // namespace
