// Shortcuts end to end: pinning and unpinning write the user's list object in the Drive store; the
// catalogue rows the conversion makes of it (written here as the conversion writes them) are
// listed, counted, sorted, paged and filtered by the user's grants on the real database.
#include "shortcut/shortcut.h"

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue_fixture.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"

namespace zoltsh::testing {
namespace {

// Parses JSON text; a parse failure is a non-fatal expectation that prints the text.
Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

class Shortcuts : public CatalogueTest {
 protected:
  // The list object's id is the decimal uid followed by "_Tabvale_in_shortcut", so 2001 gives
  // "2001_Tabvale_in_shortcut", the key form that ListByObjectId returns.
  static std::string ListId(unsigned uid) { return std::to_string(uid) + "_Tabvale_in_shortcut"; }

  // The list object of `uid`: {"exists", "version", "ids", "owner", "category"}.
  Json::Value ListObject(unsigned uid) {
    // Reads the list object as requester 0. When Get fails, only "exists" is set, so callers check
    // it before reading the other members.
    Json::Value out(Json::objectValue);
    ZOLT_DRIVE_OBJECT obj;
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = ListId(uid);
    req["requester"] = 0;
    out["exists"] = obj.Get(req);
    if (out["exists"].asBool()) {
      out["version"] = obj.get_ref_version();
      // The pinned ids are the "id" member of the object's metatext.
      out["ids"] = obj.get_ref_metatext()["id"];
      out["owner"] = obj.get_owner();
      out["category"] = obj.get_ref_category();
    }
    return out;
  }

  // The catalogue rows the conversion makes of a user's list object.
  void IndexList(unsigned uid) {
    // Deletes the user's existing rows first, so indexing again replaces the rows instead of
    // duplicating them.
    ASSERT_EQ("", db_.Exec("DELETE FROM object_shortcut WHERE owner=" + std::to_string(uid)));
    const Json::Value list = ListObject(uid);
    // When the list object is missing, "ids" is null; iterating a null JsonCpp value visits
    // nothing, so no rows are written.
    for (const Json::Value& id : list["ids"]) {
      ASSERT_EQ("", db_.Exec("INSERT INTO object_shortcut (owner, object_id) VALUES (" +
                             std::to_string(uid) + ", '" + id.asString() + "')"));
    }
  }

  // Inserts a sheet row with category 'sheet' and then gives its owner a user grant of 300, so
  // every sheet made here carries a grant for its owner.
  void AddSheet(const std::string& id, unsigned owner, const std::string& title, long ctime,
                long mtime, const std::string& acl = "{}", bool encrypt = false) {
    ASSERT_EQ("", db_.Exec("INSERT INTO sheet (object_id, owner, title, ctime, mtime, acl, "
                           "encrypt, category) VALUES ('" +
                           id + "', " + std::to_string(owner) + ", '" + title + "', " +
                           std::to_string(ctime) + ", " + std::to_string(mtime) + ", '" + acl +
                           "', " + (encrypt ? "true" : "false") + ", 'sheet')"));
    Grant("user", owner, id, 300);
  }
  // "user" selects perm_user and uid; any other kind selects perm_<kind> and gid.
  void Grant(const char* kind, unsigned who, const std::string& id, int perm) {
    const std::string table = std::string("perm_") + kind;
    const char* column = std::string(kind) == "user" ? "uid" : "gid";
    ASSERT_EQ("", db_.Exec("INSERT INTO " + table + " (object_id, " + column + ", perm) VALUES ('" +
                           id + "', " + std::to_string(who) + ", " + std::to_string(perm) + ")"));
  }
  // Writes a catalogue row directly without touching the Drive list object, for tests that only
  // need catalogue state.
  void Pin(unsigned uid, const std::string& id) {
    ASSERT_EQ("", db_.Exec("INSERT INTO object_shortcut (owner, object_id) VALUES (" +
                           std::to_string(uid) + ", '" + id + "')"));
  }

  // Parses the extra options and then sets "requester", replacing any requester given in them.
  static Json::Value Param(unsigned requester, const std::string& extra = "{}") {
    Json::Value p = J(extra);
    p["requester"] = requester;
    return p;
  }

  // Runs List, collects the ids in the returned order and frees the entries. List returns -1 on
  // failure, so a failure shows up as a count mismatch against the empty vector.
  std::vector<std::string> ListIds(const Json::Value& param) {
    std::vector<ZOLT_SH_SHORTCUT*> entries;
    const int n = ZOLT_SH_SHORTCUT::List(entries, param);
    std::vector<std::string> ids;
    for (ZOLT_SH_SHORTCUT* e : entries) ids.push_back(e->GetId());
    EXPECT_EQ(n, static_cast<int>(entries.size())) << AllLines();
    ZOLT_SH_SHORTCUT::Destruct(entries);
    return ids;
  }
};

TEST_F(Shortcuts, PinningKeepsEachIdOnceInTheOrderPinned) {
  // Pinning "a" twice in one call stores it once, and the list object gets the user as owner and
  // "shortcut" as category.
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Set(Param(kAlice, R"({"object_id": ["a", "b", "a"]})")));
  Json::Value list = ListObject(kAlice);
  ASSERT_TRUE(list["exists"].asBool());
  EXPECT_EQ(list["ids"], J(R"(["a", "b"])"));
  EXPECT_EQ(list["owner"].asUInt(), kAlice);
  EXPECT_EQ(list["category"], "shortcut");
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Set(Param(kAlice, R"({"object_id": "b"})")));
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Set(Param(kAlice, R"({"object_id": "c"})")));
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Set(Param(kAlice, R"({"object_id": ["a", 7, {"x": 1}, "d"]})")));
  // b and a are not added again. The number 7 is stored as its text, and the object {"x": 1} is
  // dropped.
  EXPECT_EQ(ListObject(kAlice)["ids"], J(R"(["a", "b", "c", "7", "d"])"));
  // The requester as its decimal text names the same list.
  Json::Value asText = Param(kAlice, R"({"object_id": "e"})");
  asText["requester"] = std::to_string(kAlice);
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Set(asText));
  // "e" joins the same list, making six ids, which shows that the text requester reached the same
  // object.
  EXPECT_EQ(ListObject(kAlice)["ids"].size(), 6u);
}

// Set without "object_id" succeeds without creating a list object. On an existing object it leaves
// the version unchanged, so nothing is rewritten.
TEST_F(Shortcuts, PinningNothingWritesNothing) {
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Set(Param(kBob)));
  EXPECT_FALSE(ListObject(kBob)["exists"].asBool()) << "a list object was made for nothing";
  ASSERT_TRUE(ZOLT_SH_SHORTCUT::Set(Param(kBob, R"({"object_id": "a"})")));
  const Json::Value version = ListObject(kBob)["version"];
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Set(Param(kBob)));
  EXPECT_EQ(ListObject(kBob)["version"], version);
}

TEST_F(Shortcuts, UnpinningRewritesTheList) {
  // A user without a list: nothing to do, nothing written.
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Delete(Param(kCarol, R"({"object_id": "a"})")));
  EXPECT_FALSE(ListObject(kCarol)["exists"].asBool());

  ASSERT_TRUE(ZOLT_SH_SHORTCUT::Set(Param(kCarol, R"({"object_id": ["a", "b", "c", "d"]})")));
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Delete(Param(kCarol, R"({"object_id": "b"})")));
  EXPECT_EQ(ListObject(kCarol)["ids"], J(R"(["a", "c", "d"])"));
  // "x" was never pinned and is ignored. The remaining id keeps its place.
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Delete(Param(kCarol, R"({"object_id": ["d", "x", "a"]})")));
  EXPECT_EQ(ListObject(kCarol)["ids"], J(R"(["c"])"));
  // Without "object_id" the object is written again, unchanged.
  const Json::Value version = ListObject(kCarol)["version"];
  // Unlike Set, Delete without "object_id" still rewrites the object: the version changes while
  // the ids stay the same.
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Delete(Param(kCarol)));
  EXPECT_NE(ListObject(kCarol)["version"], version);
  EXPECT_EQ(ListObject(kCarol)["ids"], J(R"(["c"])"));
}

TEST_F(Shortcuts, RequesterMustBeAUserId) {
  // A missing requester, a negative one, path-like text, text with a non-digit, a bool and a
  // fraction are all refused.
  const char* params[] = {
      R"({"object_id": "a"})",
      R"({"requester": -1, "object_id": "a"})",
      R"({"requester": "../../x", "object_id": "a"})",
      R"({"requester": "12a", "object_id": "a"})",
      R"({"requester": true, "object_id": "a"})",
      R"({"requester": 1.5, "object_id": "a"})",
  };
  for (const char* p : params) {
    SCOPED_TRACE(p);
    ZOLTSHErrSetEx(1, "test", 0, "reset");
    EXPECT_FALSE(ZOLT_SH_SHORTCUT::Set(J(p)));
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1006);
    // Delete must fail too, but its error code is not checked.
    EXPECT_FALSE(ZOLT_SH_SHORTCUT::Delete(J(p)));
    std::vector<ZOLT_SH_SHORTCUT*> entries;
    EXPECT_EQ(ZOLT_SH_SHORTCUT::List(entries, J(p)), -1);
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1006);
    // GetTotal reports 0 for a refused requester, the same as for an empty list.
    EXPECT_EQ(ZOLT_SH_SHORTCUT::GetTotal(J(p)), 0);
  }
}

TEST_F(Shortcuts, RemovingIdsFromAUsersList) {
  ASSERT_TRUE(ZOLT_SH_SHORTCUT::Set(Param(kAlice, R"({"object_id": ["a", "b", "c"]})")));
  const Json::Value version = ListObject(kAlice)["version"];
  // An empty id array, the largest unsigned uid, an id that is not pinned and a user with no list
  // all succeed without writing, as the unchanged version below shows.
  EXPECT_TRUE(ZOLTSHRemoveObjectIdFromShortcut(J("[]"), kAlice));
  EXPECT_TRUE(ZOLTSHRemoveObjectIdFromShortcut(J(R"(["a"])"), 4294967295u));
  EXPECT_TRUE(ZOLTSHRemoveObjectIdFromShortcut(J(R"(["x"])"), kAlice));  // nothing dropped
  EXPECT_TRUE(ZOLTSHRemoveObjectIdFromShortcut(J(R"(["a"])"), kBob));    // no list
  EXPECT_EQ(ListObject(kAlice)["version"], version);
  // c and a are dropped, zz is ignored, and only b remains.
  EXPECT_TRUE(ZOLTSHRemoveObjectIdFromShortcut(J(R"(["c", "a", "zz"])"), kAlice));
  EXPECT_EQ(ListObject(kAlice)["ids"], J(R"(["b"])"));
}

// Listing keeps the sheets Alice owns or holds a user or group grant on. bobs-private has no grant
// for her, and no-row has no sheet row. The test expects Alice to reach bobs-sales through the
// grant to kSalesGid.
TEST_F(Shortcuts, ListedWithTheUsersGrantsOnly) {
  AddSheet("own", kAlice, "Own", 10, 100);
  AddSheet("bobs-shared", kBob, "Shared with Alice", 20, 200);
  Grant("user", kAlice, "bobs-shared", 100);
  AddSheet("bobs-sales", kBob, "Shared with sales", 30, 300);
  Grant("group", kSalesGid, "bobs-sales", 200);
  AddSheet("bobs-private", kBob, "Private", 40, 400);
  // Pins go through Set into the Drive list object, and IndexList then copies them into the
  // catalogue the way the conversion does.
  for (const char* id : {"own", "bobs-shared", "bobs-sales", "bobs-private", "no-row"}) {
    ASSERT_TRUE(
        ZOLT_SH_SHORTCUT::Set(Param(kAlice, std::string(R"({"object_id": ")") + id + "\"}")));
  }
  IndexList(kAlice);
  // Bob has no grant on "own", so this row alone gives him nothing, as the empty list below shows.
  Pin(kBob, "own");  // another user's pin is not Alice's

  // The default order is title descending: "Shared with sales", then "Shared with Alice", then
  // "Own".
  EXPECT_EQ(ListIds(Param(kAlice)),
            (std::vector<std::string>{"bobs-sales", "bobs-shared", "own"}));  // title descending
  EXPECT_EQ(ZOLT_SH_SHORTCUT::GetTotal(Param(kAlice)), 3) << AllLines();
  // Bob pinned his own private one: he sees it; Carol nothing.
  EXPECT_EQ(ListIds(Param(kBob)), std::vector<std::string>{});
  Pin(kBob, "bobs-private");
  EXPECT_EQ(ListIds(Param(kBob)), std::vector<std::string>{"bobs-private"});
  EXPECT_EQ(ZOLT_SH_SHORTCUT::GetTotal(Param(kBob)), 1);
  EXPECT_EQ(ZOLT_SH_SHORTCUT::GetTotal(Param(kCarol)), 0);
  std::vector<ZOLT_SH_SHORTCUT*> entries;
  // A user with no pins gets 0, not -1: finding no rows is not a failure.
  EXPECT_EQ(ZOLT_SH_SHORTCUT::List(entries, Param(kCarol)), 0);
}

TEST_F(Shortcuts, SortingDirectionTieBreakAndPaging) {
  // Titles B, A, A, C; the two A differ in ctime; mtimes in another order.
  AddSheet("s1", kAlice, "B", 100, 4);
  AddSheet("s2", kAlice, "A", 300, 3);
  AddSheet("s3", kAlice, "A", 200, 2);
  AddSheet("s4", kAlice, "C", 400, 1);
  for (const char* id : {"s1", "s2", "s3", "s4"}) Pin(kAlice, id);
  struct Case {
    const char* param;
    std::vector<std::string> ids;
  };
  // Default: title descending gives C (s4), then B (s1), then the two A rows by ctime descending,
  // s2 (300) before s3 (200). Sorting by title ascending keeps that tie order. The direction is
  // matched case-insensitively. Sorting by ctime ascending gives 100, 200, 300, 400, that is s1,
  // s3, s2, s4, and mtime ascending gives s4 (1) through s1 (4).
  const Case cases[] = {
      {"{}", {"s4", "s1", "s2", "s3"}},
      {R"({"sort_by": "title", "sort_direction": "ASC"})", {"s2", "s3", "s1", "s4"}},
      {R"({"sort_by": "title", "sort_direction": "aSc"})", {"s2", "s3", "s1", "s4"}},
      {R"({"sort_by": "ctime", "sort_direction": "ASC"})", {"s1", "s3", "s2", "s4"}},
      {R"({"sort_by": "ctime"})", {"s4", "s2", "s3", "s1"}},
      {R"({"sort_by": "mtime", "sort_direction": "asc"})", {"s4", "s3", "s2", "s1"}},
      {R"({"sort_by": "owner; DROP TABLE sheet"})", {"s4", "s1", "s2", "s3"}},
      {R"({"sort_by": 5, "sort_direction": ["asc"]})", {"s4", "s1", "s2", "s3"}},
      {R"({"limit": 2})", {"s4", "s1"}},
      {R"({"limit": 2, "offset": 1})", {"s1", "s2"}},
      {R"({"offset": 3})", {"s3"}},
      {R"({"limit": "2"})", {"s4", "s1", "s2", "s3"}},
      {R"({"limit": "1; DELETE FROM sheet", "offset": "x"})", {"s4", "s1", "s2", "s3"}},
  };
  // An unknown or non-string sort_by or direction falls back to the default order. Offset 3 keeps
  // only the fourth entry. A limit or offset that is not a JSON number is ignored, giving the
  // whole list.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    EXPECT_EQ(ListIds(Param(kAlice, c.param)), c.ids);
  }
  // Still four rows: the SQL-like text in sort_by and limit never ran.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM sheet"), "4");
  // A negative page is refused by the server: a failure, never a wrong list.
  std::vector<ZOLT_SH_SHORTCUT*> entries;
  // A negative limit is passed on to the server, which rejects it: List returns -1 with code 1000
  // and adds no entries.
  EXPECT_EQ(ZOLT_SH_SHORTCUT::List(entries, Param(kAlice, R"({"limit": -1})")), -1);
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1000);
  EXPECT_TRUE(entries.empty());
}

TEST_F(Shortcuts, EntryFieldsAclAndTags) {
  const std::string aclUsers =
      R"({"enabled": true, "public": {"perm": "ro", "inherit": false},
          "vexo_user": {"2002": {"perm": "rw", "inherit": true}},
          "vexo_group": {"3001": {"perm": "ro", "inherit": false}}})";
  const std::string aclGroups = R"({"enabled": true, "vexo_group": {"3001": {"perm": "ro"}}})";
  // "mine" is encrypted and has the full acl, "mine-groups" has only group entries, and "bobs"
  // belongs to Bob with a grant of 200 for Alice.
  AddSheet("mine", kAlice, "Mine", 11, 22, aclUsers, true);
  AddSheet("mine-groups", kAlice, "Mine groups", 12, 23, aclGroups);
  AddSheet("bobs", kBob, "Bobs", 13, 24, aclUsers);
  Grant("user", kAlice, "bobs", 200);
  for (const char* id : {"mine", "mine-groups", "bobs"}) Pin(kAlice, id);
  // Two tags owned by uid 2001, both attached to "mine" below.
  ASSERT_EQ("", db_.Exec("INSERT INTO tag (object_id, owner, title, color, position) VALUES "
                         "('t1', 2001, 'Work', 'red', 1), ('t2', 2001, 'Q3', 'blue', 2)"));
  ASSERT_EQ("", db_.Exec("INSERT INTO tag_sheet (sheet_object_id, tag_object_id) VALUES "
                         "('mine', 't1'), ('mine', 't2')"));

  std::vector<ZOLT_SH_SHORTCUT*> entries;
  // The "tag" field makes List load the tags, and toJson is given the same field.
  ASSERT_EQ(ZOLT_SH_SHORTCUT::List(entries, Param(kAlice, R"({"field": {"tag": true}})")), 3)
      << AllLines();
  std::map<std::string, Json::Value> byId;
  for (ZOLT_SH_SHORTCUT* e : entries) {
    Json::Value out(Json::objectValue);
    EXPECT_TRUE(e->toJson(J(R"({"tag": true})"), out));
    // Keyed by id, because this test does not check the order.
    byId[e->GetId()] = out;
  }
  ZOLT_SH_SHORTCUT::Destruct(entries);
  // Destruct frees the entries and also empties the vector, so it can be filled again below.
  EXPECT_TRUE(entries.empty());

  const Json::Value& mine = byId["mine"];
  EXPECT_EQ(mine["title"], "Mine");
  EXPECT_EQ(mine["category"], "sheet");
  EXPECT_EQ(mine["ctime"].asInt(), 11);
  EXPECT_EQ(mine["mtime"].asInt(), 22);
  EXPECT_EQ(mine["encrypt"], true);
  EXPECT_EQ(mine["owner"]["uid"].asUInt(), kAlice);
  EXPECT_EQ(mine["owner"]["display_name"], "alice");
  // The owner sees "enabled", "public" and the users with their names; no groups.
  EXPECT_EQ(mine["acl"], J(R"({"enabled": true, "public": {"perm": "ro", "inherit": false},
                               "vexo_user": {"2002": {"name": "bob"}}})"));
  ASSERT_EQ(mine["tag"].size(), 2u);
  std::set<std::string> titles;
  for (const Json::Value& t : mine["tag"]) titles.insert(t["title"].asString());
  EXPECT_EQ(titles, (std::set<std::string>{"Work", "Q3"}));
  // This acl is expected exactly as stored, groups included. The tag member is null because the
  // sheet has no tags.
  EXPECT_EQ(byId["mine-groups"]["acl"], J(aclGroups));
  EXPECT_TRUE(byId["mine-groups"]["tag"].isNull());
  EXPECT_TRUE(byId["bobs"]["acl"].isNull()) << "only the owner sees the acl";
  EXPECT_EQ(byId["bobs"]["encrypt"], false);

  // Without the tag field there is no "tag" member.
  ASSERT_EQ(ZOLT_SH_SHORTCUT::List(entries, Param(kAlice)), 3);
  Json::Value out(Json::objectValue);
  EXPECT_TRUE(entries[0]->toJson(Json::Value(), out));
  EXPECT_FALSE(out.isMember("tag"));
  // The output must be an object.
  Json::Value notObject;
  EXPECT_FALSE(entries[0]->toJson(Json::Value(), notObject));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1010);
  // Clear resets every field except the id.
  entries[0]->Clear();
  EXPECT_FALSE(entries[0]->GetId().empty());
  EXPECT_TRUE(entries[0]->GetTitle().empty());
  EXPECT_TRUE(entries[0]->GetAcl().isNull());
  EXPECT_EQ(entries[0]->GetOwner(), 0u);
  ZOLT_SH_SHORTCUT::Destruct(entries);
}

TEST_F(Shortcuts, WhoPinnedWhat) {
  Pin(kAlice, "x");
  Pin(kBob, "x");
  Pin(kBob, "y");
  Pin(kCarol, "z");
  Json::Value out = J(R"({"stale": 1})");
  // Maps each list id of a user who pinned any of the given ids to those ids, replacing the stale
  // content.
  ASSERT_TRUE(ZOLT_SH_SHORTCUT::ListByObjectId(out, J(R"(["x"])")));
  EXPECT_EQ(out, J(R"({"2001_Tabvale_in_shortcut": ["x"], "2002_Tabvale_in_shortcut": ["x"]})"));
  ASSERT_TRUE(ZOLT_SH_SHORTCUT::ListByObjectId(out, J(R"(["y", "x", "nobody's"])")));
  // Bob (2002) pinned both y and x. "nobody's" has no pins and adds no key, and Carol's z was not
  // asked for.
  EXPECT_EQ(out["2002_Tabvale_in_shortcut"].size(), 2u);
  EXPECT_EQ(out.size(), 2u);
  // An empty array empties the output to {}.
  ASSERT_TRUE(ZOLT_SH_SHORTCUT::ListByObjectId(out, J("[]")));
  EXPECT_EQ(out, J("{}"));
  EXPECT_FALSE(ZOLT_SH_SHORTCUT::ListByObjectId(out, J(R"("x")")));
  EXPECT_TRUE(Logged("Failed [!jsId.isArray()]"));
}

TEST_F(Shortcuts, IsSheetInShortcutWithAwkwardIds) {
  const std::string odd = "it's \\ \"odd\" \xc3\xa9";
  Pin(kAlice, "plain");
  // The same bytes as `odd`, with its quote doubled for the SQL literal and the backslash written
  // as it is.
  ASSERT_EQ("", db_.Exec("INSERT INTO object_shortcut (owner, object_id) VALUES (2001, "
                         "'it''s \\ \"odd\" \xc3\xa9')"));
  EXPECT_TRUE(ZOLTSHIsSheetInShortcut("plain", kAlice));
  EXPECT_TRUE(ZOLTSHIsSheetInShortcut(odd, kAlice));
  EXPECT_FALSE(ZOLTSHIsSheetInShortcut("plain", kBob));
  // Quote-laden text finds no row: Bob has no pins at all.
  EXPECT_FALSE(ZOLTSHIsSheetInShortcut("' OR '1'='1", kBob));
  // The explicit length 7 keeps the embedded NUL byte and the x after it. The statement builder
  // refuses the NUL with 1009.
  EXPECT_FALSE(ZOLTSHIsSheetInShortcut(std::string("plain\0x", 7), kAlice));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1009);
  EXPECT_TRUE(Logged("Failed [NULL == szSQLQuery], a statement value holds a NUL byte"))
      << AllLines();
  EXPECT_FALSE(ZOLTSHIsSheetInShortcut("pl\xff", kAlice));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1009);
  // Two rows remain: none of the refused or odd queries changed the table.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM object_shortcut"), "2");
}

TEST_F(Shortcuts, CatalogueUnreachable) {
  Pin(kAlice, "plain");
  {
    std::ofstream out(root_.path("etc/zolt/db/SpreadSheet.password"), std::ios::trunc);
    out << "wrong\n";
  }
  // The password is now wrong, so each catalogue query fails with 1001.
  EXPECT_FALSE(ZOLTSHIsSheetInShortcut("plain", kAlice));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1001);
  std::vector<ZOLT_SH_SHORTCUT*> entries;
  EXPECT_EQ(ZOLT_SH_SHORTCUT::List(entries, Param(kAlice)), -1);
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1001);
  // GetTotal gives 0 on failure, the same as for no rows.
  EXPECT_EQ(ZOLT_SH_SHORTCUT::GetTotal(Param(kAlice)), 0);
  Json::Value out;
  EXPECT_FALSE(ZOLT_SH_SHORTCUT::ListByObjectId(out, J(R"(["plain"])")));
  // Pinning does not need the catalogue.
  EXPECT_TRUE(ZOLT_SH_SHORTCUT::Set(Param(kAlice, R"({"object_id": "b"})")));
}

}  // namespace
}  // namespace zoltsh::testing
