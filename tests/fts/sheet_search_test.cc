// The search of the store: every filter (user and group visibility, tags, parents, times, owner,
// order and direction, paging), the refusals of names and ids, and search texts that carry SQL,
// FTS operators, quotes, bytes that are not UTF-8, NUL bytes or ten thousand characters. Each
// answer is a result or a refusal with its log line; no statement a caller's text built fails in
// SQLite, and no result holds a document the user may not see.
#include <limits>
#include <string>
#include <vector>

#include "fts/sheet_sqlite.h"
#include "fts_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json_text.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using zoltsh::testing::FtsStoreTest;

using IdList = std::vector<std::string>;

// Holds the fifteen inputs of sheetGetPrivate, so each case sets only the fields it tests through
// designated initializers, which C++20 requires in declaration order. The defaults ask for
// everything: no text, no user, no filters, no time bounds, the first 50 rows, MATCH.
struct Search {
  std::string query = "";
  std::string where = "";
  std::string user = "";
  std::vector<std::string> parents = {};
  std::vector<std::string> tags = {};
  // A zero bound turns that range off. The case with ctimeFrom 0 and ctimeTo 150 returns all five
  // documents, not just d1.
  uint64_t ctimeFrom = 0, ctimeTo = 0, mtimeFrom = 0, mtimeTo = 0;
  std::string orderBy = "";
  std::string compare = "";
  int offset = 0;
  // Fifty is above the five stored documents, so only the paging cases ever see a shortened list.
  int limit = 50;
  std::string owner = "";
  // Only "MATCH" and "=" pass; "LIKE" is refused in RefusedNamesAndIds.
  std::string matchType = "MATCH";
};

// Five documents; what each user may see:
//   alice (2001, sales): d1 (user), d2 (group sales), d5 (user)
//   bob   (2002, dev):   d2 (user), d4 (group dev),   d5 (user)
//   carol (2003):        nothing; d3 is public only, which the search does not count.
class SheetSearchTest : public FtsStoreTest {
 protected:
  void SetUp() override {
    FtsStoreTest::SetUp();
    if (IsSkipped()) return;
    // The schema must exist before Put writes rows, permissions and tags.
    ASSERT_EQ(SHEETSQLITE_OK, store_.tableCreate());
    // The Chinese characters are stored separated by spaces. The CJK cases and "Budget2024" depend
    // on them and on "budget" and "2024" sitting in the same token text.
    Put(Doc("d1", 2001, "p1", "Quarterly budget", "budget revenue 2024 中 文 表 格", 100, 1000),
        R"({"user": {"2001": 300}})", {"t1"});
    // "budgetary" is found by "budget" only because the last search word is matched as a prefix.
    Put(Doc("d2", 2002, "p2", "Team roster", "roster names budgetary", 200, 2000),
        R"({"user": {"2002": 300}, "group": {"3001": 100}})", {"t2"});
    // Public only, with no user or group row, so a search naming a user never returns d3, while a
    // search without one does.
    Put(Doc("d3", 2002, "p1", "Public notes", "notes budget", 300, 3000), R"({"public": true})",
        {});
    Put(Doc("d4", 2003, "p3", "Dev plan", "plan budget", 400, 4000), R"({"group": {"3002": 200}})",
        {"t1", "t2"});
    // A ctime of 5000000000 does not fit in 32 bits, which lets the range cases show times
    // compared whole. Alice and bob both have user rows here.
    Put(Doc("d5", 2001, "p2", "Archive", "archive", 5000000000ULL, 5000),
        R"({"user": {"2001": 300, "2002": 100}})", {});
    // Put's own log lines are dropped, so ExpectNoSqlError and Logged judge only the searches of
    // the test.
    log_.clear();
  }

  // Parses the permission text, then writes the document, its permission rows and its tags, in
  // that order. A failed ASSERT leaves Put at once and fails the test, but SetUp still goes on to
  // the next Put.
  void Put(const TABVALE_SHEET& doc, const std::string& perm,
           const std::vector<std::string>& tags) {
    Json::Value jsPerm;
    ASSERT_TRUE(Json::fromString(jsPerm, perm));
    ASSERT_EQ(SHEETSQLITE_OK, store_.sheetUpdate(doc));
    ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetPermissionByObjID(doc.object_id, jsPerm));
    ASSERT_EQ(SHEETSQLITE_OK, store_.sheetSetTag(doc.object_id, tags));
  }

  // The argument order differs from the struct's: matchType sits between where and user, and owner
  // comes last, after limit.
  int Run(const Search& s, std::vector<TABVALE_SHEET>& out) {
    return store_.sheetGetPrivate(s.query, out, s.where, s.matchType, s.user, s.parents, s.tags,
                                  s.ctimeFrom, s.ctimeTo, s.mtimeFrom, s.mtimeTo, s.orderBy,
                                  s.compare, s.offset, s.limit, s.owner);
  }

  // No statement failed in SQLite.
  void ExpectNoSqlError() const { EXPECT_FALSE(Logged("Exec sql:")) << AllLines(); }
};

// n copies joined with nothing: Repeat("w ", 3) gives "w w w ", so a text ending in a space
// repeats as separate words.
std::string Repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The largest uint64_t, used as the upper bound of the widest creation range.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Each case searches the five documents of SetUp and must give its ids in this order. With no
// orderBy, the order is by ctime, newest first: d5, d4, d3, d2, d1.
TEST_F(SheetSearchTest, EveryFilter) {
  struct Case {
    const char* what;
    Search search;
    IdList ids;
  };
  // Bob (2002) sees d2 through his user row and d4 through group 3002, and "budget*" matches both,
  // d2 by its "budgetary". Ordering by owner ascending gives 2001, 2001, 2002, 2002, 2003, and
  // within a tie the newer ctime leads: d5 (5000000000) before d1 (100), and d3 (300) before d2
  // (200). Offset 2 with limit 2 over d5, d4, d3, d2, d1 gives d3, d2.
  const std::vector<Case> cases = {
      {"everything alice sees, newest first", {.user = "2001"}, {"d5", "d2", "d1"}},
      {"prefix of the last word", {.query = "budget", .user = "2001"}, {"d2", "d1"}},
      {"bob through his group", {.query = "budget", .user = "2002"}, {"d4", "d2"}},
      {"no user: no visibility limit", {.query = "budget"}, {"d4", "d3", "d2", "d1"}},
      {"public only is not found", {.query = "notes", .user = "2001"}, {}},
      {"public only, no user", {.query = "notes"}, {"d3"}},
      {"carol sees nothing", {.user = "2003"}, {}},
      {"a uid without an account", {.user = "4000"}, {}},
      {"the anonymous uid", {.user = "4294967295"}, {}},
      {"title only", {.query = "budget", .where = "title"}, {"d1"}},
      {"tokens only", {.query = "quarterly", .where = "fts_token"}, {}},
      {"an unindexed column", {.query = "d1", .where = "object_id", .user = "2001"}, {}},
      {"CJK", {.query = "中文", .user = "2001"}, {"d1"}},
      {"CJK, every character somewhere", {.query = "文表"}, {"d1"}},
      {"CJK, one missing", {.query = "中国"}, {}},
      {"words and digits", {.query = "Budget2024", .user = "2001"}, {"d1"}},
      {"one tag", {.user = "2001", .tags = {"t1"}}, {"d1"}},
      {"two tags, a document with both once", {.user = "2002", .tags = {"t1", "t2"}}, {"d4", "d2"}},
      {"tags and a text", {.query = "budget", .tags = {"t1", "t2"}}, {"d4", "d2", "d1"}},
      {"a quoted tag", {.tags = {"t1' OR '1'='1"}}, {}},
      {"one parent", {.user = "2001", .parents = {"p2"}}, {"d5", "d2"}},
      {"two parents", {.user = "2001", .parents = {"p1", "p2"}}, {"d5", "d2", "d1"}},
      {"a quoted parent", {.parents = {"p1' OR '1'='1"}}, {}},
      {"creation range", {.ctimeFrom = 150, .ctimeTo = 450}, {"d4", "d3", "d2"}},
      {"a zero bound: no range", {.ctimeFrom = 0, .ctimeTo = 150}, {"d5", "d4", "d3", "d2", "d1"}},
      {"a range beyond 32 bits", {.ctimeFrom = 4000000000ULL, .ctimeTo = 6000000000ULL}, {"d5"}},
      {"the widest range", {.ctimeFrom = 1, .ctimeTo = kMax}, {"d5", "d4", "d3", "d2", "d1"}},
      {"modification range", {.mtimeFrom = 1500, .mtimeTo = 2500}, {"d2"}},
      {"own documents", {.user = "2001", .owner = "self"}, {"d5", "d1"}},
      {"others' documents", {.user = "2001", .owner = "other"}, {"d2"}},
      {"others' documents of bob", {.user = "2002", .owner = "other"}, {"d5", "d4"}},
      {"owner filter without a user", {.owner = "other"}, {"d5", "d4", "d3", "d2", "d1"}},
      {"another owner word", {.user = "2001", .owner = "mine"}, {"d5", "d2", "d1"}},
      {"by title, descending by default", {.orderBy = "title"}, {"d2", "d1", "d3", "d4", "d5"}},
      {"by title, asc", {.orderBy = "title", .compare = "asc"}, {"d5", "d4", "d3", "d1", "d2"}},
      {"by ctime, ASC", {.orderBy = "ctime", .compare = "ASC"}, {"d1", "d2", "d3", "d4", "d5"}},
      {"ties by ctime descending",
       {.orderBy = "owner", .compare = "Asc"},
       {"d5", "d1", "d3", "d2", "d4"}},
      {"by object_id with a join",
       {.user = "2001", .orderBy = "object_id", .compare = "Desc"},
       {"d5", "d2", "d1"}},
      {"first page", {.limit = 2}, {"d5", "d4"}},
      {"second page", {.offset = 2, .limit = 2}, {"d3", "d2"}},
      {"last page", {.offset = 4, .limit = 2}, {"d1"}},
      {"past the end", {.offset = 10, .limit = 2}, {}},
      {"everything at once",
       {.query = "budget",
        .user = "2002",
        .parents = {"p2", "p3"},
        .tags = {"t2"},
        .ctimeFrom = 100,
        .ctimeTo = 500,
        .mtimeFrom = 1,
        .mtimeTo = 9000,
        .orderBy = "title",
        .compare = "ASC",
        .limit = 10,
        .owner = "other"},
       {"d4"}},
  };
  // SCOPED_TRACE names the failing case. The ASSERT ends the whole test at the first refused
  // search, since the comparison of found would then mean nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TABVALE_SHEET> found;
    ASSERT_EQ(SHEETSQLITE_OK, Run(c.search, found)) << AllLines();
    EXPECT_THAT(FtsStoreTest::Ids(found), ElementsAreArray(c.ids));
  }
  // Checked once, because the log has held every line since SetUp cleared it; a failing statement
  // in any case shows here.
  ExpectNoSqlError();
}

// Every case must be refused before a statement reaches SQLite, with found emptied, its own log
// line and an error code above 1000.
TEST_F(SheetSearchTest, RefusedNamesAndIds) {
  struct Case {
    Search search;
    std::string line;
  };
  // An IllegalStr line prints where, orderBy and compare in that order, separated by ", ", so the
  // empty ones show as gaps. "4294967296" is one above the largest 32-bit value, while
  // "4294967295" is accepted in EveryFilter.
  const std::vector<Case> cases = {
      {{.where = "title;"}, "IllegalStr: title;, , "},
      {{.orderBy = "ctime desc"}, "IllegalStr: , ctime desc, "},
      {{.compare = "DESC;"}, "IllegalStr: , , DESC;"},
      {{.where = "title)--"}, "IllegalStr: title)--, , "},
      {{.where = "tïtle"}, "IllegalStr: tïtle, , "},
      {{.compare = "up"}, "strCompare must be ASC or DESC: up"},
      {{.where = "itl"}, "strWhere is not a valid column name: itl"},
      {{.where = "docid"}, "strWhere is not a valid column name: docid"},
      {{.where = "tabvale"}, "strWhere is not a valid column name: tabvale"},
      {{.orderBy = "docid"}, "strOrderBy is not a valid column name: docid"},
      {{.orderBy = "perm_user"}, "strOrderBy is not a valid column name: perm_user"},
      {{.matchType = "LIKE"}, "strMatchType must be MATCH or ="},
      {{.user = "2001 OR 1=1"}, "strUserID is not a valid user id: 2001 OR 1=1"},
      {{.user = "abc"}, "strUserID is not a valid user id: abc"},
      {{.user = "-1"}, "strUserID is not a valid user id: -1"},
      {{.user = "4294967296"}, "strUserID is not a valid user id: 4294967296"},
      {{.query = std::string("bud\0get", 7)}, "Failed [anyNul]"},
      {{.user = std::string("2001\0", 5)}, "Failed [anyNul]"},
      {{.parents = {std::string("p1\0x", 4)}}, "Failed [anyNul]"},
      {{.tags = {std::string("t1\0", 3)}}, "Failed [anyNul]"},
      // FTS4 refuses a query tree as deep as this many words need.
      {{.query = Repeat("w ", 1100)}, "too many search words: 1100"},
      {{.query = Repeat("中", 10000)}, "too many search words: 10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log_.clear();
    // One stale element in found shows that a refusal clears the output rather than leaving it as
    // it was.
    std::vector<TABVALE_SHEET> found(1);  // left from an earlier call: cleared
    EXPECT_EQ(SHEETSQLITE_ERR, Run(c.search, found));
    EXPECT_THAT(found, IsEmpty());
    EXPECT_TRUE(Logged(c.line)) << AllLines();
    EXPECT_GT(ZOLTSHErrCodeGet(), 1000);
    ExpectNoSqlError();
  }
}

// Runs each text as alice (2001), who sees d1, d2 and d5. Every text must end in a result, and
// none may build a failing statement or change the rows.
TEST_F(SheetSearchTest, HostileSearchTexts) {
  struct Case {
    std::string query;
    IdList ids;  // what alice finds
  };
  // Words are ANDed, so "budget OR roster" needs "budget", "OR" and a word beginning with "roster"
  // in one document, which none has. "budget" repeated 1000 times finds d1 but not d2, because
  // only the last copy is a prefix and d2 holds "budgetary", never "budget".
  const std::vector<Case> cases = {
      {"\"budget\"", {"d2", "d1"}},
      {"\"\"\"", {}},
      {"budget' OR 1=1 --", {}},
      {"'; DROP TABLE tabvale; --", {}},
      {"budget\"; DELETE FROM perm_user; --", {}},
      // FTS operators are words like any other.
      {"budget OR roster", {}},
      {"roster OR", {}},
      {"budget NEAR revenue", {}},
      {"budget NEAR/2 revenue", {}},
      {"NEAR", {}},
      {"budget AND NOT revenue", {}},
      {"-budget", {"d2", "d1"}},
      {"^budget", {"d2", "d1"}},
      {"budget*", {"d2", "d1"}},
      {"*", {}},
      {"title:budget", {}},
      {"tabvale:budget", {}},
      {"(budget)", {"d2", "d1"}},
      {"bud\"get", {"d2", "d1"}},
      // Nothing searchable is left.
      {"...", {}},
      {"   ", {}},
      {"!?@", {}},
      // Long texts.
      {std::string(10000, 'a'), {}},
      {std::string(10000, '-'), {}},
      {Repeat("budget ", 1000), {"d1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 60));
    std::vector<TABVALE_SHEET> found;
    ASSERT_EQ(SHEETSQLITE_OK, Run({.query = c.query, .user = "2001"}, found)) << AllLines();
    EXPECT_THAT(FtsStoreTest::Ids(found), ElementsAreArray(c.ids));
  }
  ExpectNoSqlError();

  // Texts that are not UTF-8 are refused by the token processing.
  for (const std::string& query :
       {std::string("\xff\xfe"), std::string("budget \xc3"), std::string("\xed\xa0\x80")}) {
    // PrintToString escapes the bytes, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(query));
    log_.clear();
    std::vector<TABVALE_SHEET> found;
    EXPECT_EQ(SHEETSQLITE_ERR, Run({.query = query, .user = "2001"}, found));
    // The refusal line carries the raw query text between "ProcessQuery " and " failed".
    EXPECT_TRUE(Logged("ProcessQuery " + query + " failed")) << AllLines();
    ExpectNoSqlError();
  }

  // Everything is still there.
  std::vector<TABVALE_SHEET> found;
  // An empty Search returns all five documents. perm_user still has its four rows from SetUp (one
  // each for d1 and d2, two for d5), so no hostile text deleted anything.
  ASSERT_EQ(SHEETSQLITE_OK, Run({}, found));
  EXPECT_EQ(5u, found.size());
  EXPECT_THAT(Rows("SELECT count(*) FROM perm_user"), ElementsAre("4"));
}

// BuildMatchQuery turns the processed text into one double-quoted phrase per word, puts "*" inside
// the last phrase and reports the number of phrases. GroupIdList builds the list for an IN clause.
TEST_F(SheetSearchTest, MatchQueryAndGroupList) {
  struct Case {
    std::string processed;
    std::string match;
    size_t words;
  };
  for (const Case& c : std::vector<Case>{
           {"", "", 0},
           {"budget", "\"budget*\"", 1},
           {" x  y ", "\"x\" \"y*\"", 2},
           {"a .", "\"a\"", 1},  // the last word had nothing to search: no prefix
           {". a", "\"a*\"", 1},
           {"OR NEAR", "\"OR\" \"NEAR*\"", 2},
           {"中 文", "\"中\" \"文*\"", 2},
           {"-beta", "\"-beta*\"", 1},
           {"é", "\"é*\"", 1},
           // "^" and "*" are no operators inside the phrases either.
           {"^x bud*get", "\"x\" \"bud get*\"", 2},
           {"a* **", "\"a\"", 1},
           // A double quote would end the phrase: a separator as well.
           {"ab\"", "\"ab*\"", 1},
           {"a\"b \"", "\"a b\"", 1},
       }) {
    SCOPED_TRACE(c.processed);
    // Starts at 99, so a call that left the count untouched would fail even for an empty text.
    size_t words = 99;
    EXPECT_EQ(c.match, zoltsh::fts::BuildMatchQuery(c.processed, &words));
    EXPECT_EQ(c.words, words);
  }

  // Never "IN ()": a user without any group still gets a valid list.
  EXPECT_EQ("(NULL)", zoltsh::fts::GroupIdList(Json::Value(Json::arrayValue)));
  EXPECT_EQ("(NULL)", zoltsh::fts::GroupIdList(Json::Value()));
  // Numbers and strings both become quoted texts, and a single quote is doubled: "it's" gives
  // 'it''s'.
  Json::Value gids(Json::arrayValue);
  gids.append(100u);
  gids.append("3001");
  gids.append("it's");
  EXPECT_EQ("('100','3001','it''s')", zoltsh::fts::GroupIdList(gids));
}

// "=" runs the text through the same processing as MATCH. These two searches show that an exact
// title is not found and that a text with quotes builds no failing statement.
TEST_F(SheetSearchTest, EqualsOperatorComparesTheProcessedText) {
  std::vector<TABVALE_SHEET> found;
  ASSERT_EQ(SHEETSQLITE_OK, Run({.query = "Archive", .where = "title", .matchType = "="}, found));
  EXPECT_THAT(found, IsEmpty());  // compared with "Archive*"
  ASSERT_EQ(SHEETSQLITE_OK, Run({.query = "x' OR '1'='1", .matchType = "="}, found));
  EXPECT_THAT(found, IsEmpty());
  ExpectNoSqlError();
}

}  // namespace
