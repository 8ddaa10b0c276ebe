// The search indexing of spreadsheets: the sheet reader, the word analysis, and the indexing
// through the Drive store's indexer with the real catalogue and search store (edge cases, the
// faults it must not have, and a property over generated spreadsheets).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "convert/index_plugin.h"
#include "fts/fts_analyzer.h"
#include "fts/fts_index_fixture.h"
#include "fts/fts_parse.h"
#include "fts/fts_words.h"
#include "fts/utf8_text.h"

namespace zoltsh::testing {
namespace {

// ---------------------------------------------------------------------------------------------
// The sheet reader.

struct SheetCase {
  const char* name;
  std::string content;
  bool ok;
  std::string text;
};

// Each case is written to the same file, and the reader's result and collected text are checked. A
// value is kept only when it sits under "v" inside a cell of the "cells" object: 3.5 comes out as
// "3.500000", true and false as TRUE and FALSE, and null adds nothing. Integers too large for a
// double, at either sign, keep every digit. Any other string is copied byte for byte with one
// trailing space, bad UTF-8 included.
TEST(ParseSheet, CollectsExactlyTheCellValues) {
  TempRoot root;
  // 200000 unclosed brackets must make the reader fail. The 50000-deep array of deepValue is a "v"
  // that is not a scalar, so it is skipped, and the cell after it ("after") is still read.
  const std::string deepArray(200000, '[');
  const std::string deepValue = "{\"cells\":{\"0\":{\"0\":{\"v\":" + std::string(50000, '[') +
                                std::string(50000, ']') + "},\"1\":{\"v\":\"after\"}}}}";
  const std::vector<SheetCase> cases = {
      {"kinds",
       R"({"cells":{"0":{"0":{"v":"a b"},"1":{"v":3.5}},"1":{"0":{"v":true},"1":{"v":false},)"
       R"("2":{"v":-4},"3":{"v":null},"4":{"v":18446744073709551615},"5":{"v":-9007199254740993}}}})",
       true, "a b 3.500000 TRUE FALSE -4 18446744073709551615 -9007199254740993 "},
      {"no cells", R"({"rowCount":5,"colCount":3})", true, ""},
      {"empty cells", R"({"cells":{},"rows":{"0":{"0":{"v":"no"}}}})", true, ""},
      {"v object and array give nothing",
       R"({"cells":{"0":{"0":{"v":{"x":"hidden"}},"1":{"v":["arr",{"v":"in"}]},"2":{"v":"shown"}}}})",
       true, "shown "},
      {"only v of the cell", R"({"cells":{"0":{"0":{"m":{"v":"style"},"v":"x"}}}})", true, "x "},
      {"v outside cells", R"({"rows":{"0":{"0":{"v":"no"}}},"cells":{"0":{"0":{"v":"yes"}}}})",
       true, "yes "},
      {"stops at the end of cells", R"({"cells":{"0":{"0":{"v":"a"}}},"rest": tru)", true, "a "},
      {"cells a scalar", R"({"cells":5,"x":{"a":{"b":{"v":"no"}}}})", true, ""},
      {"cells an array", R"({"cells":[{"0":{"v":"no"}}],"y":1})", true, ""},
      {"not JSON", "hello", false, ""},
      {"empty file", "", false, ""},
      {"cut short", R"({"cells":{"0":{"0":{"v":"a"},"1":{"v":"b)", false, "a "},
      {"deep nesting", deepArray, false, ""},
      {"deep value", deepValue, true, "after "},
      {"bad UTF-8", "{\"cells\":{\"0\":{\"0\":{\"v\":\"x\xff\xfey\"}}}}", true, "x\xff\xfey "},
  };
  for (const SheetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root.path("sheet.json");
    // The trunc mode empties the file left by the previous case, so a shorter content never keeps
    // the tail of a longer one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    std::string text;
    EXPECT_EQ(zoltsh::fts::ParseSheet(path, text), c.ok);
    // Words collected before a fault stay in `text`: the "cut short" case returns false and still
    // yields "a ".
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  // A file that cannot be opened fails like malformed JSON.
  EXPECT_FALSE(zoltsh::fts::ParseSheet(root.path("missing.json"), text));
}

// A sheet of 100 MB whose cells come first: read up to the end of "cells" only (the rest is not
// even JSON), and with little memory.
TEST(ParseSheet, BigSheetIsStreamedAndStopsAfterCells) {
  TempRoot root;
  const std::string path = root.path("big.json");
  {
    std::ofstream out(path, std::ios::binary);
    out << "{\"cells\":{";
    for (int r = 0; r < 1000; ++r) {
      // There are 1000 rows of one cell each, "w0" to "w999", so a complete read gives exactly
      // 1000 words and 1000 spaces.
      out << (r ? "," : "") << '"' << r << "\":{\"0\":{\"v\":\"w" << r << "\"}}";
    }
    // "rows" opens a string that is never closed. After the 100 blocks of 1 MiB the file ends
    // inside it, and the reader can only succeed by stopping at the closing brace of "cells".
    out << "},\"rows\":\"";
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 100; ++i) out << block;
    // Cut short: a reader that went on would fail.
  }
  // 100u << 20 is 104857600 bytes, so the file is checked to be larger than the 100 blocks alone.
  ASSERT_GT(std::filesystem::file_size(path), 100u << 20);
  std::string text;
  ASSERT_TRUE(zoltsh::fts::ParseSheet(path, text));
  EXPECT_EQ(text.substr(0, 9), "w0 w1 w2 ");
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 1000);
}

// ---------------------------------------------------------------------------------------------
// The words as stored: what the search's own processing makes of the same text.

TEST(AnalyzeText, StoredWordsAreProcessedLikeASearch) {
  struct Case {
    std::string text;
    std::vector<std::string> words;  // each must be among the stored words
  };
  const std::vector<Case> cases = {
      {"O'Brien's reply", {"obriens", "reply"}},
      {"the Beatles", {"the", "beatles"}},
      {"한국어", {"한", "국", "어"}},
      {"ＡＢＣ１２３", {"abc", "123"}},
      {"Élan Ångström", {"élan", "ångström"}},
      {"3.14", {"3", "14"}},
      {"e-mail", {"e", "mail"}},
      {"rev1.2-beta", {"rev", "1", "2", "beta"}},
      {"コーヒー", {"コ", "ー", "ヒ"}},
      {"bad\xff\xfe bytes\x01here", {"bad", "bytes", "here"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string tokens;
    std::string error;
    // `tokens` holds the analysed text as it is handed to the search store, and `error` explains a
    // false result.
    EXPECT_TRUE(zoltsh::fts::AnalyzeText(c.text, tokens, &error)) << error;
    // Split as the store's tokenizer splits: at every ASCII byte but letters and digits.
    std::set<std::string> stored;
    std::string w;
    // The appended space flushes the last word, which would otherwise stay in `w`.
    for (char ch : tokens + " ") {
      const unsigned char b = static_cast<unsigned char>(ch);
      // Bytes of 0x80 and above are kept as they are, so a multi-byte character is never broken.
      // ASCII letters are lowercased, as the store's own processing does.
      if (b >= 0x80 || std::isalnum(b)) {
        w.push_back(static_cast<char>(b >= 0x80 ? b : std::tolower(b)));
      } else if (!w.empty()) {
        stored.insert(w);
        w.clear();
      }
    }
    // Only membership is checked. A case may store more words than it lists, such as the split
    // parts of the Hangul or katakana.
    for (const std::string& w : c.words) EXPECT_EQ(stored.count(w), 1u) << w << " in " << tokens;
  }
}

TEST(AnalyzeText, LongTextIsWorkedInPiecesWithoutLosingWords) {
  std::string text;
  // There are 50000 words, "word0 " to "word49999 ", enough text to be cut into several pieces.
  for (int i = 0; i < 50000; ++i) text += "word" + std::to_string(i) + " ";
  text += std::string(70000, 'z');  // one word longer than a piece
  std::string tokens;
  ASSERT_TRUE(zoltsh::fts::AnalyzeText(text, tokens, nullptr));
  for (int i : {1, 16000, 49999}) {
    // Letters and digits end up as separate stored words, so "word16000" is looked for as " word
    // 16000 ". The indices 1, 16000 and 49999 sample the start, the middle and the last word of
    // the text.
    EXPECT_NE(tokens.find(" word " + std::to_string(i) + " "), std::string::npos) << i;
  }
}

TEST(Utf8Text, SanitizeAndFold) {
  std::string bad = std::string("a\0b", 3) + "\xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82";
  // The count is 11: the NUL (1) plus the invalid bytes \xc3 (1), the surrogate (3), the code
  // point past U+10FFFF (4) and the cut sequence (2). Each of these bytes becomes one space, so
  // the length stays 17 bytes.
  EXPECT_EQ(zoltsh::fts::SanitizeUtf8(bad), 11u);
  EXPECT_EQ(bad, "a b (" + std::string(12, ' '));
  std::string tab = "a\tb\nc";
  // Tab and newline also become spaces, but they are not counted as faults, so the result is 0.
  EXPECT_EQ(zoltsh::fts::SanitizeUtf8(tab), 0u);
  EXPECT_EQ(tab, "a b c");
  std::string upper = "ÉLAN Ａ Straße İ";
  zoltsh::fts::FoldCase(upper);
  // The 9 bytes are "élan" (é takes 2 bytes, then 3 more), a space, and the 3-byte full-width ａ.
  // Only this prefix is checked.
  EXPECT_EQ(upper.substr(0, 9), "élan ａ");
}

// ---------------------------------------------------------------------------------------------
// Indexing through the Drive store's indexer.

constexpr const char* kShared =
    R"({"acl": {"enabled": true, "vexo_user": {"2003": {"perm": "ro", "inherit": false}},
                "vexo_group": {"3002": {"perm": "rw", "inherit": false}}}})";

TEST_F(SearchIndexTest, PermissionsFollowTheAcl) {
  ASSERT_TRUE(
      CreateSheet("doc", kAlice, DocText("Budget", {R"({"0":{"0":{"v":"zebra"}}})"}), kShared));
  EXPECT_TRUE(Finds(kAlice, "zebra", "doc"));  // owner
  EXPECT_TRUE(Finds(kCarol, "zebra", "doc"));  // user entry
  EXPECT_TRUE(Finds(kBob, "zebra", "doc"));    // group "dev"
  // Pending() of 0 shows that creating the sheet already indexed it, with nothing queued for a
  // later cycle.
  EXPECT_EQ(Pending(), 0);

  // Sharing switched off: the entries stay in the acl, only the owner finds it.
  ASSERT_TRUE(SetSheet("doc", R"({"acl": {"enabled": false, "vexo_user": {"2003": {"perm": "ro"}},
                                          "vexo_group": {"3002": {"perm": "rw"}}}})"));
  EXPECT_TRUE(Finds(kAlice, "zebra", "doc"));
  EXPECT_FALSE(Finds(kCarol, "zebra", "doc"));
  EXPECT_FALSE(Finds(kBob, "zebra", "doc"));

  // An entry with an unknown perm word gives nothing and is logged; the others count.
  ASSERT_TRUE(SetSheet("doc", R"({"acl": {"enabled": true,
                                          "vexo_user": {"2003": {"perm": "admin"}},
                                          "vexo_group": {"3002": {"perm": "ro"}}}})"));
  EXPECT_FALSE(Finds(kCarol, "zebra", "doc"));
  EXPECT_TRUE(Finds(kBob, "zebra", "doc"));
  // A bad entry is logged, but the document is still indexed with the remaining entries.
  EXPECT_TRUE(Logged("jPermission error"));
  EXPECT_TRUE(Finds(kAlice, "zebra", "doc"));
}

TEST_F(SearchIndexTest, RecycledSpreadsheetIsFoundByNobodyUntilRestored) {
  ASSERT_TRUE(
      CreateSheet("doc", kAlice, DocText("Budget", {R"({"0":{"0":{"v":"zebra"}}})"}), kShared));
  ASSERT_TRUE(SetSheet("doc", R"({"text": {"recycle": true}})"));
  for (unsigned uid : {kAlice, kBob, kCarol}) {
    EXPECT_TRUE(Find(uid, "zebra").empty()) << uid;
    // The empty query lists everything a user may find, so the recycled sheet is also absent from
    // plain listings and not only from word matches.
    EXPECT_TRUE(Find(uid, "").empty()) << uid;
  }
  ASSERT_TRUE(SetSheet("doc", R"({"text": {"recycle": false}})"));
  EXPECT_TRUE(Finds(kCarol, "zebra", "doc"));
}

// The stored value of a column of a document row.
std::string Column(const std::string& id, const std::string& column) {
  // The helper reads the search store's file directly and read-only, so it sees what was committed
  // and takes no lock.
  sqlite3* db = nullptr;
  std::string value = "<none>";
  if (sqlite3_open_v2(ZOLTRootPath(TabvaleSheetSQLite::kDbPath).c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // The column name is pasted into the SQL, so only the fixed names used by these tests go here.
    // The id is bound as a parameter.
    const std::string sql = "SELECT " + column + " FROM tabvale WHERE object_id=?";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
      }
    }
    // sqlite3_finalize and sqlite3_close both accept a null handle, so they run on every path
    // without checks.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

TEST_F(SearchIndexTest, ProtectedSpreadsheetIsFoundByItsTitleOnly) {
  Json::Value text = DocText("Secret plan", {R"({"0":{"0":{"v":"cellword"}}})"});
  text["brief"] = "a hidden brief";
  ASSERT_TRUE(CreateSheet("doc", kAlice, text, R"({"metatext": {"encrypt": true}})"));
  EXPECT_TRUE(Finds(kAlice, "plan", "doc"));
  EXPECT_FALSE(Finds(kAlice, "cellword", "doc"));
  EXPECT_FALSE(Finds(kAlice, "hidden", "doc"));
  // The brief of a protected sheet is stored empty, and the title alone stays searchable.
  EXPECT_EQ(Column("doc", "brief"), "");
  EXPECT_EQ(Column("doc", "encrypt"), "true");
}

TEST_F(SearchIndexTest, DeletedAndMissingSheetsAreLeftOutTheRestIndexed) {
  Json::Value text = DocText("Budget",
                             {R"({"0":{"0":{"v":"alpha"}}})", R"({"0":{"0":{"v":"bravo"}}})",
                              R"({"0":{"0":{"v":"charlie"}}})"},
                             {"First", "Gone", "Third"});
  // sh_2 is flagged deleted in the index, so neither its cells nor its title are indexed.
  text["index"]["sheets"]["sh_2"]["deleted"] = true;
  // An index naming a sheet whose field is missing, and a sheet that is not JSON.
  text["index"]["sheets"]["sh_9"]["title"] = "Ghost";
  text["sh_3"] = "not a sheet";
  ASSERT_TRUE(CreateSheet("doc", kAlice, text));
  EXPECT_TRUE(Finds(kAlice, "alpha", "doc"));
  EXPECT_TRUE(Finds(kAlice, "first", "doc"));
  EXPECT_FALSE(Finds(kAlice, "bravo", "doc"));
  EXPECT_FALSE(Finds(kAlice, "gone", "doc"));
  EXPECT_FALSE(Finds(kAlice, "ghost", "doc"));
  EXPECT_TRUE(Finds(kAlice, "third", "doc"));
  EXPECT_TRUE(Logged("Failed to get text path"));
  EXPECT_EQ(Pending(), 0);
}

TEST_F(SearchIndexTest, BadTextsAreIndexedAsFarAsTheyGo) {
  // The title is 8 bytes, with a stray 0xff at byte 2 and a NUL at byte 6. The cell "caf" ends in
  // the lead byte of a cut é.
  Json::Value text = DocText(std::string("Ti\xfftle\0x", 8),
                             {"{\"0\":{\"0\":{\"v\":\"caf\xc3\"},\"1\":{\"v\":\"intact\"}}}"});
  ASSERT_TRUE(CreateSheet("doc", kAlice, text));
  // The catalogue refuses the title (it holds a NUL byte): the search indexing alone.
  Json::Value request = Request("doc");
  // Only the fields the search indexer reads are fetched. The object is then indexed directly,
  // skipping the catalogue that rejected the title.
  request["field"] = ZOLT_SH_FTS_CONVERT_OBJECT::Fields();
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Get(request));
  ASSERT_TRUE(ZOLT_SH_FTS_CONVERT_OBJECT::IndexObject(&obj, Json::Value()));
  EXPECT_TRUE(Finds(kAlice, "intact", "doc"));
  EXPECT_TRUE(Finds(kAlice, "caf", "doc"));
  // The stray byte separates "Ti" from "tle", so "tle" is a word of its own. In the column it
  // stays, while the NUL becomes a space.
  EXPECT_TRUE(Finds(kAlice, "tle", "doc"));
  EXPECT_EQ(Column("doc", "title"), "Ti\xfftle x");
}

TEST_F(SearchIndexTest, TagRowsFollowTheTagsOfTheSpreadsheet) {
  ASSERT_TRUE(CreateSheet("doc", kAlice, DocText("Budget", {R"({"0":{"0":{"v":"zebra"}}})"}),
                          R"({"metatext": {"tag": ["t1", "t2"]}})"));
  EXPECT_TRUE(Finds(kAlice, "zebra", "doc", {"t1"}));
  EXPECT_TRUE(Finds(kAlice, "zebra", "doc", {"t2"}));
  ASSERT_TRUE(SetSheet("doc", R"({"metatext": {"tag": ["t2"]}})"));
  EXPECT_FALSE(Finds(kAlice, "zebra", "doc", {"t1"}));
  EXPECT_TRUE(Finds(kAlice, "zebra", "doc", {"t2"}));
  ASSERT_TRUE(SetSheet("doc", R"({"metatext": {"tag": []}})"));
  EXPECT_FALSE(Finds(kAlice, "zebra", "doc", {"t2"}));
  // With no tags left, the sheet is still found by a search that names no tag.
  EXPECT_TRUE(Finds(kAlice, "zebra", "doc"));
}

// A write of the search store that fails is reported: the change stays pending and comes
// through once the store can be written again.
TEST_F(SearchIndexTest, FailedWriteKeepsTheChangePending) {
  ASSERT_TRUE(CreateSheet("doc", kAlice, DocText("Budget", {R"({"0":{"0":{"v":"zebra"}}})"})));
  // With a no-op sleep, the store's retries against the held lock finish at once instead of
  // waiting.
  ZOLT_SH_FTS_CONVERT_OBJECT::Store().SetRetrySleep([](unsigned) {});
  sqlite3* blocker = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(ZOLTRootPath(TabvaleSheetSQLite::kDbPath).c_str(), &blocker,
                                       SQLITE_OPEN_READWRITE, nullptr));
  // BEGIN IMMEDIATE takes the write lock of the search store file and holds it, so every write
  // from the indexer fails until the rollback.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  // The change itself is saved; only its search indexing fails and is left queued.
  ASSERT_TRUE(SetSheet("doc", R"({"text": {"title": "Renamed yak"}})"));
  EXPECT_GT(Pending(), 0);
  // An explicit indexing call made while the lock is held returns 1, its failure result.
  EXPECT_EQ(zolt_drive_index_object("Tabvale", "doc", nullptr), 1);
  sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  ZOLT_SH_FTS_CONVERT_OBJECT::Store().SetRetrySleep(nullptr);
  EXPECT_FALSE(Finds(kAlice, "yak", "doc"));

  ZOLTDriveIndexerOptions options;
  options.once = true;
  ZOLTDriveIndexerReport report;
  // One cycle with `once` works through the queue: the pending change is written and no item
  // fails.
  ZOLTDriveIndexerCycle(options, report);
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(Pending(), 0);
  EXPECT_TRUE(Finds(kAlice, "yak", "doc"));
}

TEST_F(SearchIndexTest, RemovedSpreadsheetLeavesNothing) {
  ASSERT_TRUE(CreateSheet("doc", kAlice, DocText("Budget", {R"({"0":{"0":{"v":"zebra"}}})"}),
                          R"({"metatext": {"tag": ["t1"]}})"));
  ASSERT_TRUE(ZOLT_DRIVE_OBJECT::Delete(Request("doc")));
  EXPECT_TRUE(Find(kAlice, "").empty());
  EXPECT_TRUE(Find(kAlice, "", {"t1"}).empty());
  EXPECT_EQ(Column("doc", "title"), "<none>");
}

// Batch writes reach the search store through the indexer's list entry points.
TEST_F(SearchIndexTest, BatchWritesAndDeletesAreIndexed) {
  ASSERT_TRUE(CreateSheet("a", kAlice, DocText("First", {R"({"0":{"0":{"v":"alpha"}}})"})));
  ASSERT_TRUE(CreateSheet("b", kAlice, DocText("Second", {R"({"0":{"0":{"v":"alpha"}}})"})));
  ASSERT_EQ(Find(kAlice, "alpha"), (std::set<std::string>{"a", "b"}));
  Json::Value request = Request("");
  // The single request carries both ids, so one list call changes both sheets.
  request["id"] = Js(R"(["a", "b"])");
  request["metatext"]["tag"] = Js(R"(["t9"])");
  ZOLT_DRIVE_OBJECT_LIST list;
  Json::Value result;
  ASSERT_TRUE(list.Set(request, result));
  EXPECT_EQ(Find(kAlice, "alpha", {"t9"}), (std::set<std::string>{"a", "b"}));
  // Without the tag, the same request with its two ids is reused for the delete.
  request.removeMember("metatext");
  ASSERT_TRUE(list.Delete(request, result));
  EXPECT_TRUE(Find(kAlice, "alpha").empty());
  EXPECT_TRUE(Find(kAlice, "", {"t9"}).empty());
  EXPECT_EQ(Pending(), 0);
}

// The full rebuild makes the schema, drops what no longer exists and indexes every spreadsheet
// (the recycled ones not).
TEST_F(SearchIndexTest, FullRebuildIndexesTheWholeNamespace) {
  ASSERT_TRUE(CreateSheet("a", kAlice, DocText("First", {R"({"0":{"0":{"v":"alpha"}}})"})));
  ASSERT_TRUE(CreateSheet("b", kBob, DocText("Second", {R"({"0":{"0":{"v":"bravo"}}})"})));
  Json::Value recycled = DocText("Third", {R"({"0":{"0":{"v":"charlie"}}})"});
  recycled["recycle"] = true;
  ASSERT_TRUE(CreateSheet("c", kAlice, recycled));
  // The store lost its file: the rebuild starts from nothing.
  std::filesystem::remove(ZOLTRootPath(TabvaleSheetSQLite::kDbPath));
  // A return of 0 means success; on failure the captured log is printed.
  ASSERT_EQ(zolt_drive_index_all("Tabvale"), 0) << AllLines();
  EXPECT_TRUE(Finds(kAlice, "alpha", "a"));
  EXPECT_TRUE(Finds(kBob, "bravo", "b"));
  EXPECT_FALSE(Finds(kBob, "alpha", "a"));
  // Recycled sheets are left out of the rebuild.
  EXPECT_TRUE(Find(kAlice, "charlie").empty());
  TabvaleSheetSQLite store;
  std::string version;
  ASSERT_EQ(SHEETSQLITE_OK, store.getTableVersion(version));
  // The recreated table carries the schema version the rebuild writes.
  EXPECT_EQ(version, "5");
}

// ---------------------------------------------------------------------------------------------
// Property: every word written into a cell, and every prefix of at least two characters, finds
// the spreadsheet for each user who may see it and for nobody else.

TEST_F(SearchIndexTest, EveryWordAndPrefixFindsItForExactlyThoseWhoMaySee) {
  // A fixed seed makes the generated words the same on every run, so a reported miss can be
  // replayed.
  WordMaker maker(20261212);
  int counter = 0;
  std::vector<Generated> docs;
  for (int d = 0; d < 3; ++d) {
    // Document d gets d + 1 sheets of 30 cells, so 30, 60 and 90 words. The shared counter keeps
    // cycling through the nine word kinds across documents.
    docs.push_back(Generate(maker, 1 + d, 30, counter));
    ASSERT_TRUE(CreateSheet("gen" + std::to_string(d), kAlice, docs.back().text,
                            R"({"acl": {"enabled": true,
                                        "vexo_group": {"3002": {"perm": "ro"}}}})"));
  }
  ASSERT_EQ(Pending(), 0);
  auto check = [&](const char* when) {
    for (size_t d = 0; d < docs.size(); ++d) {
      const std::vector<std::string> misses =
          Misses("gen" + std::to_string(d), docs[d].words, {kAlice, kBob}, {kCarol});
      // misses.front() is only evaluated when the expectation fails, which means the list is not
      // empty.
      EXPECT_TRUE(misses.empty()) << when << ": " << misses.size() << " misses, first "
                                  << misses.front();
    }
  };
  check("indexed");

  // Through the recycle bin and back.
  ASSERT_TRUE(SetSheet("gen0", R"({"text": {"recycle": true}})"));
  // While recycled, even the owner does not find the first generated word.
  EXPECT_EQ(Find(kAlice, docs[0].words[0]).count("gen0"), 0u);
  ASSERT_TRUE(SetSheet("gen0", R"({"text": {"recycle": false}})"));
  check("restored");

  // A full rebuild.
  ASSERT_EQ(zolt_drive_index_all("Tabvale"), 0) << AllLines();
  // The rebuild must give the same results as the incremental indexing did before it.
  check("rebuilt");
}

}  // namespace
}  // namespace zoltsh::testing
