// Catalogue questions about spreadsheets on the real database: owners, the recycle bin and
// protection, for one id and for id arrays, with ids that hold quotes and backslashes.
#include "common/zoltsh_sheet.h"

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/zoltsh_perm.h"

#include "catalogue_fixture.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"

namespace zoltsh::testing {
namespace {

// Parses JSON text for a test input or expectation. A parse failure is a non-fatal expectation
// that prints the text, and the value is still returned, so the test goes on and fails later at
// the comparison.
Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

// Builds an SQL single-quoted literal by doubling each single quote inside, so o'brien becomes
// 'o''brien'. Backslashes are copied as they are.
std::string Q(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // The doubling comes after the character is appended, so every quote in the text ends up
    // written twice.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Ids that a careless quoting would break, and their neighbours that it could reach instead.
const std::vector<std::string>& OddIds() {
  // Built once on first use and shared by the tests. The order matters: the quoting test gives
  // these ids the uids 3000, 3001 and so on by their position.
  static const std::vector<std::string> ids = {
      "o'brien", "back\\slash", "\\'", "x' OR '1'='1", "trail\\", "'; DELETE FROM sheet; --"};
  return ids;
}

class SheetQueryTest : public CatalogueTest {
 protected:
  // The owner is pasted as unquoted SQL text, so a test can store owners that do not fit an
  // unsigned number, such as 99999999999 or -2. An ASSERT inside this void helper only returns
  // from the helper, not from the calling test.
  void Sheet(const std::string& id, const std::string& owner, bool recycle, bool encrypt) {
    ASSERT_EQ("", db_.Exec("INSERT INTO sheet (object_id, owner, recycle, encrypt) VALUES (" +
                           Q(id) + ", " + owner + ", " + (recycle ? "true" : "false") + ", " +
                           (encrypt ? "true" : "false") + ")"));
  }
  // Keeps the given order, for the array overloads of the queries.
  static Json::Value Array(const std::vector<std::string>& ids) {
    Json::Value out(Json::arrayValue);
    for (const std::string& id : ids) out.append(id);
    return out;
  }
};

// Each query on one id reads only that id's row. Matching is case-sensitive (PLAIN is not plain),
// and a missing or empty id answers false.
TEST_F(SheetQueryTest, OneIdAnswersFromItsOwnRowOnly) {
  Sheet("plain", "2001", false, false);
  Sheet("bin", "2002", true, false);
  Sheet("locked", "2003", false, true);
  // `owner` says whether GetOwner should find a row, and `uid` is the owner it should then report.
  struct Case {
    std::string id;
    bool owner;
    unsigned uid;
    bool recycle, encrypt;
  } cases[] = {{"plain", true, 2001, false, false}, {"bin", true, 2002, true, false},
               {"locked", true, 2003, false, true}, {"missing", false, 0, false, false},
               {"", false, 0, false, false},        {"PLAIN", false, 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Sets the error record to code 1 first, so the check at the end proves that a query finding
    // no row leaves the record alone.
    ZOLTSHErrSetEx(1, "test", 0, "reset");
    // 4242 is a sentinel: a lookup that finds no row must leave the output parameter as it was.
    unsigned owner = 4242;
    EXPECT_EQ(ZOLTSHSheetGetOwner(c.id, owner), c.owner);
    EXPECT_EQ(owner, c.owner ? c.uid : 4242u) << "no row leaves the owner";
    EXPECT_EQ(ZOLTSHIsSheetInRecycle(c.id), c.recycle);
    EXPECT_EQ(ZOLTSHIsSheetInEncrypt(c.id), c.encrypt);
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1) << "no row is no error";
  }
}

// 99999999999 is above 4294967295 and -2 is negative, so neither fits the unsigned output. The
// lookup must fail with 1000 and leave the output untouched.
TEST_F(SheetQueryTest, AnOwnerThatIsNoUidIsNoAnswer) {
  Sheet("big", "99999999999", false, false);
  Sheet("negative", "-2", false, false);
  for (const char* id : {"big", "negative"}) {
    SCOPED_TRACE(id);
    unsigned owner = 4242;
    EXPECT_FALSE(ZOLTSHSheetGetOwner(id, owner));
    EXPECT_EQ(owner, 4242u);
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1000);
  }
}

TEST_F(SheetQueryTest, ArraysAnswerForTheIdsWithRowsAndLeaveOutAloneWithoutAny) {
  Sheet("a", "2001", true, false);
  Sheet("b", "2002", false, false);
  Sheet("c", "2003", true, true);

  // Prefilled with "old" to show that the call replaces the whole object rather than merging into
  // it.
  Json::Value owners = J(R"({"old": 1})");
  // The entries 5 and null are not strings and are skipped, and "missing" has no row and is left
  // out. The call still returns true because some ids had rows.
  EXPECT_TRUE(ZOLTSHSheetGetOwner(J(R"(["a", "b", "missing", 5, null])"), owners));
  // Owners come back as decimal strings, not as numbers.
  EXPECT_EQ(owners, J(R"({"a": "2001", "b": "2002"})")) << "replaced, owners as decimal text";
  Json::Value recycled = J(R"({"old": 1})");
  EXPECT_TRUE(ZOLTSHIsSheetInRecycle(J(R"(["a", "b", "c"])"), recycled));
  // Only recycled ids appear: b has recycle false and is omitted.
  EXPECT_EQ(recycled, J(R"({"a": true, "c": true})"));

  struct Case {
    const char* name;
    Json::Value ids;
  } none[] = {{"no row", J(R"(["b", "missing"])")}, {"empty", J("[]")}, {"numbers", J("[1, 2]")}};
  for (const Case& c : none) {
    SCOPED_TRACE(c.name);
    ZOLTSHErrSetEx(1, "test", 0, "reset");
    Json::Value out = J(R"({"untouched": true})");
    // An answer with no entries is false, and the output is not written at all.
    EXPECT_EQ(ZOLTSHIsSheetInRecycle(c.ids, out), false);
    EXPECT_EQ(out, J(R"({"untouched": true})"));
    // The GetOwner call is skipped for "no row" because b does have an owner, so that lookup would
    // succeed and write the output.
    if (std::string(c.name) != "no row") {
      EXPECT_FALSE(ZOLTSHSheetGetOwner(c.ids, out));
      EXPECT_EQ(out, J(R"({"untouched": true})"));
    }
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1) << "no row is no error";
  }
  // Inputs that are not arrays: GetOwner fails with 1006, and the recycle query returns false and
  // leaves the output untouched.
  for (const Json::Value& notArray : {J("null"), J(R"("a")"), J(R"({"a": 1})")}) {
    Json::Value out = J(R"({"untouched": true})");
    EXPECT_FALSE(ZOLTSHSheetGetOwner(notArray, out));
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1006);
    EXPECT_FALSE(ZOLTSHIsSheetInRecycle(notArray, out));
    EXPECT_EQ(out, J(R"({"untouched": true})"));
  }
}

TEST_F(SheetQueryTest, IdsWithQuotesAndBackslashesReachExactlyTheirRows) {
  // Neighbours a broken quoting could match instead.
  Sheet("o", "1", true, true);
  // "o", "back" and "x" are the leading parts of o'brien, back\slash and x' OR '1'='1. A query cut
  // short at a quote or backslash would reach these rows, with owner 1, instead of the real ones.
  Sheet("back", "1", true, true);
  Sheet("x", "1", true, true);
  unsigned uid = 3000;
  for (const std::string& id : OddIds()) {
    // The uids 3000, 3001 and so on follow the order of OddIds(). The loop below restarts at 3000
    // and walks the same order.
    Sheet(id, std::to_string(uid++), true, true);
  }
  uid = 3000;
  for (const std::string& id : OddIds()) {
    SCOPED_TRACE(id);
    unsigned owner = 0;
    EXPECT_TRUE(ZOLTSHSheetGetOwner(id, owner)) << AllLines();
    EXPECT_EQ(owner, uid++);
    EXPECT_TRUE(ZOLTSHIsSheetInRecycle(id));
    EXPECT_TRUE(ZOLTSHIsSheetInEncrypt(id));
    // The same id with one character less is not there.
    const std::string shorter = id.substr(0, id.size() - 1);
    unsigned none = 7;
    EXPECT_FALSE(ZOLTSHSheetGetOwner(shorter + "?", none));
    EXPECT_FALSE(ZOLTSHIsSheetInRecycle(shorter + "?"));
    EXPECT_FALSE(ZOLTSHIsSheetInEncrypt(shorter + "?"));
  }
  Json::Value owners;
  // ASSERT, because the per-id lookups below would only compare nulls if this call failed.
  ASSERT_TRUE(ZOLTSHSheetGetOwner(Array(OddIds()), owners)) << AllLines();
  Json::Value recycled;
  ASSERT_TRUE(ZOLTSHIsSheetInRecycle(Array(OddIds()), recycled));
  // The maps hold exactly six members: the neighbour rows never slip in, and no odd id is lost or
  // doubled.
  EXPECT_EQ(owners.size(), OddIds().size());
  EXPECT_EQ(recycled.size(), OddIds().size());
  uid = 3000;
  for (const std::string& id : OddIds()) {
    EXPECT_EQ(owners[id], std::to_string(uid++)) << id;
    EXPECT_EQ(recycled[id], true) << id;
  }
  // 6 odd ids plus 3 neighbours gives 9 rows: every insert went through and no id text deleted
  // anything.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM sheet"), std::to_string(OddIds().size() + 3));
}

TEST_F(SheetQueryTest, TextsTheEscapingRefusesFailWith1009) {
  // The explicit length keeps all four bytes, including the last one, which the statement escaping
  // refuses.
  const std::string bad("bad\xff", 4);
  unsigned owner = 5;
  EXPECT_FALSE(ZOLTSHSheetGetOwner(bad, owner));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1009);
  EXPECT_FALSE(ZOLTSHIsSheetInRecycle(bad));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1009);
  EXPECT_FALSE(ZOLTSHIsSheetInEncrypt(bad));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1009);
  Json::Value out = J(R"({"untouched": true})");
  // An array whose only entry is the refused text.
  Json::Value ids(Json::arrayValue);
  ids.append(bad);
  EXPECT_FALSE(ZOLTSHIsSheetInRecycle(ids, out));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1009);
  EXPECT_FALSE(ZOLTSHSheetGetOwner(ids, out));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1009);
  // After both array calls have failed, the output still holds only its original member.
  EXPECT_EQ(out, J(R"({"untouched": true})"));
  // The log shows that the statement builder returned NULL, so no query was sent.
  EXPECT_TRUE(Logged("Failed [NULL == szSQLQuery]")) << AllLines();
}

// ZOLTSHIsObjectIdExist answers from the Drive store: each id is false until an object with that
// id is created in the Tabvale namespace.
TEST_F(SheetQueryTest, ObjectExistenceIsTheDriveStores) {
  std::vector<std::string> ids = OddIds();
  // A path-like id is added to check that it is looked up as a plain id.
  ids.push_back("../escape");
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(ZOLTSHIsObjectIdExist(id));
    ZOLT_DRIVE_OBJECT obj;
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    req["owner"] = kAlice;
    ASSERT_TRUE(obj.Create(req));
    EXPECT_TRUE(ZOLTSHIsObjectIdExist(id));
  }
  // "o" is the leading part of o'brien but was never created as an object here; the empty id is
  // false too.
  EXPECT_FALSE(ZOLTSHIsObjectIdExist("o"));
  EXPECT_FALSE(ZOLTSHIsObjectIdExist(""));
}

TEST_F(SheetQueryTest, WithoutTheCatalogueEveryQuestionFailsWith1001) {
  Sheet("doc", "2001", true, true);
  // A permission row, so the permission queries would have a row to find if the connection worked.
  ASSERT_EQ("", db_.Exec("INSERT INTO perm_user (object_id, uid, perm) VALUES ('doc', 2001, 300)"));
  {
    // Overwrites the password with a wrong one. The inner scope closes the stream, so the text is
    // on disk before any connection is opened.
    std::ofstream out(root_.path("etc/zolt/db/SpreadSheet.password"), std::ios::trunc);
    out << "not-the-password\n";
  }
  // Closes the shared connection, so the next query has to open a new one, which reads the
  // overwritten password.
  ZOLTSHCloseGlobalConn();
  const Json::Value ids = J(R"(["doc"])");
  // Each case wraps one catalogue query as a callable returning bool, so a single loop can check
  // them all. The array cases capture `ids` by reference.
  struct Case {
    const char* name;
    std::function<bool()> call;
  } cases[] = {
      {"owner",
       [] {
         unsigned o = 0;
         return ZOLTSHSheetGetOwner("doc", o);
       }},
      {"owners",
       [&] {
         Json::Value o;
         return ZOLTSHSheetGetOwner(ids, o);
       }},
      {"recycle", [] { return ZOLTSHIsSheetInRecycle("doc"); }},
      {"recycled",
       [&] {
         Json::Value o;
         return ZOLTSHIsSheetInRecycle(ids, o);
       }},
      {"encrypt", [] { return ZOLTSHIsSheetInEncrypt("doc"); }},
      {"perm",
       [] {
         std::string p;
         return ZOLTSHGetPerm("doc", kAlice, p);
       }},
      {"perm list",
       [] {
         Json::Value o;
         return ZOLTSHGetPerm("doc", kAlice, false, J("[2001]"), o);
       }},
      {"public",
       [] {
         int l = 0;
         return ZOLTSHGetPublicPerm("doc", kAlice, l);
       }},
      {"groups",
       [] {
         std::map<unsigned, int> l;
         return ZOLTSHGetGroupPerm("doc", l);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the code to 1, so each 1001 seen is proven to come from that call.
    ZOLTSHErrSetEx(1, "test", 0, "reset");
    EXPECT_FALSE(c.call());
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1001);
  }
}

}  // namespace
}  // namespace zoltsh::testing
