// The catalogue conversion, called directly: the rows of each category, the parameter's say over
// which rows are rewritten, removal, the full rebuild, and objects holding the wrong types.
#include <sys/wait.h>
#include <unistd.h>

#include "convert_fixture.h"

namespace zoltsh::testing {
namespace {

constexpr const char* kSheetText =
    R"({"title": "Budget", "brief": "b", "thumb": {"w": 1}, "link_id": "Lk001", "recycle": false,
        "attachment": {"img": 1}})";

// One creation and conversion fills every table a sheet touches. Owner kAlice appears as uid 2001.
// The perm words map to levels: rw gives 200, ro gives 100 and the owner gets 300. Inherit flags
// come out as t or f, and thumb and attachment are stored as compact JSON text. The tag relation
// row is sheet id|tag id, and the link row is link id|object id|category.
TEST_F(ConvertTest, SheetRowsOfAWholeObject) {
  ASSERT_TRUE(Create("doc", "sheet", kAlice, kSheetText, R"({"encrypt": true, "tag": ["t1"]})",
                     R"({"acl": {"enabled": true, "vexo_user": {"2002": {"perm": "rw",
                         "inherit": false}}, "vexo_group": {"3001": {"perm": "ro",
                         "inherit": true}}, "public": {"perm": "ro", "inherit": false}}})"));
  // Streaming AllLines() prints the captured log only when the assertion fails, so a failed
  // conversion shows why.
  ASSERT_TRUE(Convert("doc")) << AllLines();
  EXPECT_EQ(Rows("SELECT owner, title, brief, encrypt, thumb, recycle, attachment, link_id FROM "
                 "sheet"),
            std::vector<std::string>{R"(2001|Budget|b|t|{"w":1}|f|{"img":1}|Lk001)"});
  // The owner 2001 is absent from the acl yet gets a row at 300 with inherit t, next to 2002 whose
  // rw and inherit false give 200|f.
  EXPECT_EQ(Rows("SELECT uid, perm, inherit FROM perm_user ORDER BY uid"),
            (std::vector<std::string>{"2001|300|t", "2002|200|f"}));
  EXPECT_EQ(Rows("SELECT gid, perm, inherit FROM perm_group"),
            std::vector<std::string>{"3001|100|t"});
  EXPECT_EQ(Rows("SELECT perm FROM perm_public"), std::vector<std::string>{"100"});
  EXPECT_EQ(Rows("SELECT * FROM tag_sheet"), std::vector<std::string>{"doc|t1"});
  EXPECT_EQ(Rows("SELECT * FROM link"), std::vector<std::string>{"Lk001|doc|sheet"});
  // Converting again changes nothing.
  const std::vector<std::string> before = Catalogue();
  ASSERT_TRUE(Convert("doc"));
  EXPECT_EQ(Catalogue(), before);
}

// The acl's say over the owner's row: one row at 300 whatever the acl holds.
TEST_F(ConvertTest, OwnerHasExactlyOneRow) {
  // The name serves both as the trace label and as the id suffix; users is the expected uid|perm
  // list for that object.
  struct Case {
    const char* name;
    const char* acl;
    std::vector<std::string> users;
  } cases[] = {
      {"disabled", R"({"enabled": false, "vexo_user": {"2002": {"perm": "rw"}}})", {"2001|300"}},
      {"empty", "{}", {"2001|300"}},
      {"owner listed",
       R"({"enabled": true, "vexo_user": {"2001": {"perm": "ro"},
                           "2002": {"perm": "ro"}}})",
       {"2001|300", "2002|100"}},
      {"owner listed with zeros",
       R"({"enabled": true, "vexo_user": {"02001": {"perm": "rw"}}})",
       {"2001|300"}},
  };
  // Each case gets its own object id, so every query filters by object_id and the cases cannot see
  // each other's rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("doc-") + c.name;
    // The acl text is wrapped as {"acl": ...} because Create takes the object's extra members as
    // one JSON object.
    ASSERT_TRUE(Create(id, "sheet", kAlice, "{}", "{}", std::string(R"({"acl": )") + c.acl + "}"));
    ASSERT_TRUE(Convert(id)) << AllLines();
    // Whatever the acl holds (disabled, empty, the owner listed as ro, or the key 02001), exactly
    // one 2001|300 row results, plus only the other enabled users.
    EXPECT_EQ(Rows("SELECT uid, perm FROM perm_user WHERE object_id = '" + id + "' ORDER BY uid"),
              c.users);
  }
}

// A parameter with only "metatext" and no "tag": the sheet row is rewritten and a missing link
// row added; rights and tag relations stay as they are.
TEST_F(ConvertTest, MetatextWithoutTagLeavesRightsAndTags) {
  // No acl is given, so after the first conversion only the owner's rights row exists.
  ASSERT_TRUE(Create("doc", "sheet", kAlice, kSheetText, R"({"tag": ["t1"]})"));
  ASSERT_TRUE(Convert("doc"));
  // Exec returns an empty string on success. The link row is deleted and a stray right and tag are
  // added, so that the partial conversion can show which of them it rebuilds.
  ASSERT_EQ("", db_.Exec("DELETE FROM link; INSERT INTO perm_user VALUES ('doc', 2003, 100, "
                         "false); INSERT INTO tag_sheet VALUES ('doc', 'tX')"));
  // Set changes the stored object, and the parameter given to Convert names which parts changed.
  ASSERT_TRUE(Set("doc", R"({"text": {"title": "New"}, "metatext": {"encrypt": true}})"));
  // The parameter holds metatext without tag, plus mtime. The sheet row takes the new title and
  // encrypt, and the link row comes back. User 2003 and tag tX survive because neither acl nor
  // metatext tag is named.
  ASSERT_TRUE(Convert("doc", J(R"({"metatext": {"encrypt": true}, "mtime": 1})")));
  EXPECT_EQ(Rows("SELECT title, encrypt FROM sheet"), std::vector<std::string>{"New|t"});
  EXPECT_EQ(Rows("SELECT * FROM link"), std::vector<std::string>{"Lk001|doc|sheet"});
  EXPECT_EQ(Rows("SELECT uid FROM perm_user ORDER BY uid"),
            (std::vector<std::string>{"2001", "2003"}));
  EXPECT_EQ(Rows("SELECT tag_object_id FROM tag_sheet ORDER BY 1"),
            (std::vector<std::string>{"t1", "tX"}));
  // With "acl" the rights are rewritten, with metatext "tag" the relations.
  ASSERT_TRUE(Convert("doc", J(R"({"acl": {}, "metatext": {"tag": ["t1"]}})")));
  EXPECT_EQ(Rows("SELECT uid FROM perm_user"), std::vector<std::string>{"2001"});
  EXPECT_EQ(Rows("SELECT tag_object_id FROM tag_sheet"), std::vector<std::string>{"t1"});
}

// An empty stored tag array still rewrites the relations, so both earlier rows go instead of being
// kept for lack of new ones.
TEST_F(ConvertTest, LastTagRemovedDeletesItsRelations) {
  ASSERT_TRUE(Create("doc", "sheet", kAlice, "{}", R"({"tag": ["t1", "t2"]})"));
  ASSERT_TRUE(Convert("doc"));
  EXPECT_EQ(Rows("SELECT count(*) FROM tag_sheet"), std::vector<std::string>{"2"});
  ASSERT_TRUE(Set("doc", R"({"metatext": {"tag": []}})"));
  ASSERT_TRUE(Convert("doc", J(R"({"metatext": {"tag": []}})")));
  EXPECT_EQ(Rows("SELECT count(*) FROM tag_sheet"), std::vector<std::string>{"0"});
}

// The three tags are converted first. Bob's tag then has its position forced to 7, so it can be
// seen whether the order list moves it.
TEST_F(ConvertTest, TagsAndTheirOrder) {
  ASSERT_TRUE(Create("t1", "tag", kAlice, "{}", R"({"title": "One", "color": "red"})"));
  ASSERT_TRUE(Create("t2", "tag", kAlice, "{}", R"({"title": "Two", "color": "blue"})"));
  ASSERT_TRUE(Create("tb", "tag", kBob, "{}", R"({"title": "Bob's"})"));
  for (const char* id : {"t1", "t2", "tb"}) ASSERT_TRUE(Convert(id)) << id;
  ASSERT_EQ("", db_.Exec("UPDATE tag SET position = 7 WHERE object_id = 'tb'"));
  // Another user's tag in the order is not moved.
  ASSERT_TRUE(Create("order-alice", "tagorder", kAlice, "{}", R"({"id": ["t2", "t1", "tb"]})"));
  // Position is the index in Alice's order list: t2 at 0 and t1 at 1. Bob's tb (owner 2002) keeps
  // 7, and having no color gives an empty column.
  ASSERT_TRUE(Convert("order-alice")) << AllLines();
  EXPECT_EQ(
      Rows("SELECT object_id, owner, title, color, position FROM tag ORDER BY object_id"),
      (std::vector<std::string>{"t1|2001|One|red|1", "t2|2001|Two|blue|0", "tb|2002|Bob's||7"}));
  // A changed tag keeps its position.
  ASSERT_TRUE(Set("t1", R"({"metatext": {"title": "Uno"}})"));
  // Converting a tag with only a changed title rewrites the title but leaves position 1 from the
  // order list.
  ASSERT_TRUE(Convert("t1", J(R"({"metatext": {"title": "Uno"}})")));
  EXPECT_EQ(Rows("SELECT title, position FROM tag WHERE object_id = 't1'"),
            std::vector<std::string>{"Uno|1"});
}

// A shortcut object's id carries the owner, and its rows are owner|target. The duplicate a in the
// list yields a single row.
TEST_F(ConvertTest, ShortcutListReplacesTheOwnersRows) {
  ASSERT_TRUE(Create("2001_shortcut", "shortcut", kAlice, "{}", R"({"id": ["a", "b", "a"]})"));
  ASSERT_TRUE(Convert("2001_shortcut")) << AllLines();
  EXPECT_EQ(Rows("SELECT * FROM object_shortcut ORDER BY object_id"),
            (std::vector<std::string>{"2001|a", "2001|b"}));
  ASSERT_TRUE(Set("2001_shortcut", R"({"metatext": {"id": ["c"]}})"));
  // Converting without a parameter replaces all of 2001's shortcut rows with the new list, so a
  // and b disappear.
  ASSERT_TRUE(Convert("2001_shortcut"));
  EXPECT_EQ(Rows("SELECT * FROM object_shortcut"), std::vector<std::string>{"2001|c"});
}

// Converting an image object on its own returns false. Inside a list the same object is skipped,
// and the call still succeeds.
TEST_F(ConvertTest, OtherCategoryRefusedAloneSkippedInAList) {
  ASSERT_TRUE(Create("img", "image", kAlice));
  ASSERT_TRUE(Create("doc", "sheet", kAlice));
  EXPECT_FALSE(Convert("img"));
  Json::Value r = Req("");
  r.removeMember("id");
  r["field"] = ZOLT_SH_CONVERT_OBJECT::Fields();
  ZOLT_DRIVE_OBJECT_LIST list;
  int total = 0;
  // Listing with the converter's Fields() selection fetches the parts the conversion needs.
  // ListObject returns the number of objects found, here 2.
  ASSERT_EQ(list.ListObject(r, total), 2);
  EXPECT_TRUE(ZOLT_SH_CONVERT_OBJECT::IndexObject(&list, Json::Value())) << AllLines();
  EXPECT_EQ(Rows("SELECT object_id FROM sheet"), std::vector<std::string>{"doc"});
  // A parameter per entry (the list is in id order: doc, img).
  ASSERT_TRUE(Set("doc", R"({"text": {"title": "T"}})"));
  // The parameter array holds one entry per list element in list order. The 5 given for the image
  // entry does not make the call fail.
  EXPECT_TRUE(ZOLT_SH_CONVERT_OBJECT::IndexObject(&list, J(R"([{"text": {"title": true}}, 5])")));
  // A parameter array whose length differs from the list, or one that is not an array at all,
  // makes IndexObject return false.
  EXPECT_FALSE(ZOLT_SH_CONVERT_OBJECT::IndexObject(&list, J(R"([null])"))) << "wrong length";
  EXPECT_FALSE(ZOLT_SH_CONVERT_OBJECT::IndexObject(&list, J("7")));
  // The null pointer is cast to pick the single-object overload, and it is refused rather than
  // dereferenced.
  EXPECT_FALSE(
      ZOLT_SH_CONVERT_OBJECT::IndexObject(static_cast<ZOLT_DRIVE_OBJECT*>(nullptr), Json::Value()));
}

// A removed spreadsheet takes its rights and tag relations along; its link row stays.
TEST_F(ConvertTest, RemovingASheetRemovesItsRightsAndTags) {
  // The object doc has rows in all four rights tables and a tag relation. The object keep shares
  // tag t1, so it can be seen that removal only takes doc's own rows.
  ASSERT_TRUE(Create("doc", "sheet", kAlice, kSheetText, R"({"tag": ["t1"]})",
                     R"({"acl": {"enabled": true, "vexo_user": {"2002": {"perm": "rw"}},
                         "vexo_group": {"3001": {"perm": "ro"}}, "public": {"perm": "ro"}}})"));
  ASSERT_TRUE(Create("keep", "sheet", kAlice, "{}", R"({"tag": ["t1"]})"));
  ASSERT_TRUE(Convert("doc"));
  ASSERT_TRUE(Convert("keep"));
  ZOLT_DRIVE_OBJECT obj = Load("doc");
  ASSERT_TRUE(ZOLT_SH_CONVERT_OBJECT::RemoveObject(&obj)) << AllLines();
  for (const char* table : {"sheet", "perm_user", "perm_group", "perm_public"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(Rows(std::string("SELECT count(*) FROM ") + table + " WHERE object_id = 'doc'"),
              std::vector<std::string>{"0"});
  }
  EXPECT_EQ(Rows("SELECT * FROM tag_sheet"), std::vector<std::string>{"keep|t1"});
  // The link row keyed by Lk001 outlives its sheet, and keep's owner row is untouched.
  EXPECT_EQ(Rows("SELECT * FROM link"), std::vector<std::string>{"Lk001|doc|sheet"});
  EXPECT_EQ(Rows("SELECT count(*) FROM perm_user WHERE object_id = 'keep'"),
            std::vector<std::string>{"1"});
}

// The ids contain a quote and a backslash. The six objects span sheet, tag, shortcut and tagorder,
// and all are converted before any removal.
TEST_F(ConvertTest, RemovingAListInOneTransaction) {
  ASSERT_TRUE(Create("d'1", "sheet", kAlice, "{}", R"({"tag": ["t1"]})"));
  ASSERT_TRUE(Create("d\\2", "sheet", kBob));
  ASSERT_TRUE(Create("t1", "tag", kAlice));
  ASSERT_TRUE(Create("2001_shortcut", "shortcut", kAlice, "{}", R"({"id": ["d'1"]})"));
  ASSERT_TRUE(Create("order", "tagorder", kAlice, "{}", R"({"id": ["t1"]})"));
  ASSERT_TRUE(Create("keep", "sheet", kCarol));
  Json::Value r = Req("");
  r.removeMember("id");
  r["field"] = ZOLT_SH_CONVERT_OBJECT::Fields();
  ZOLT_DRIVE_OBJECT_LIST all;
  int total = 0;
  ASSERT_EQ(all.ListObject(r, total), 6);
  ASSERT_TRUE(ZOLT_SH_CONVERT_OBJECT::IndexObject(&all, Json::Value())) << AllLines();
  ZOLT_DRIVE_OBJECT_LIST gone;
  // The list to remove is every listed object except keep, whose rows must survive the call.
  for (const ZOLT_DRIVE_OBJECT& obj : all) {
    if (obj.get_ref_id() != "keep") gone.push_back(obj);
  }
  ASSERT_TRUE(ZOLT_SH_CONVERT_OBJECT::RemoveObject(&gone)) << AllLines();
  EXPECT_EQ(Rows("SELECT object_id FROM sheet"), std::vector<std::string>{"keep"});
  EXPECT_EQ(Rows("SELECT object_id FROM perm_user"), std::vector<std::string>{"keep"});
  // Removing the tag object, the shortcut list and the tagged sheet together leaves these three
  // tables empty.
  for (const char* table : {"tag", "tag_sheet", "object_shortcut"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(Rows(std::string("SELECT count(*) FROM ") + table), std::vector<std::string>{"0"});
  }
}

// Fields of the wrong types and hostile ids: logged, converted as absent, never a crash or a
// row of another object.
TEST_F(ConvertTest, WrongTypesAndHostileIds) {
  // sheetRow follows the column order in its own comment. tags is the expected count of tag_sheet
  // rows, written as a string because Rows returns text.
  struct Case {
    const char* id;
    const char* text;
    const char* metatext;
    const char* acl;
    const char* sheetRow;  // title|brief|encrypt|recycle|link_id|old_parent_id
    std::vector<std::string> users;
    const char* tags;
  } cases[] = {
      {"n'1",
       R"({"title": 12, "brief": ["x"], "recycle": "yes", "link_id": 5})",
       R"({"encrypt": "true", "tag": "t1"})",
       "{}",
       "||f|f||",
       {"2001|300"},
       "0"},
      {"b\\2",
       R"({"title": {"a": 1}, "parent_id": 7})",
       R"({"tag": [1, "", null, "t'9"]})",
       R"({"enabled": true, "vexo_user": {"2002": {"perm": "admin"}, "2003": {"perm": "ro"},
           "x": {"perm": "rw"}, "2004": "rw", "99999999999": {"perm": "rw"}},
           "vexo_group": [1], "public": {"perm": 5}})",
       "||f|f||",
       {"2001|300", "2003|100"},
       "1"},
      {"q\"3\\'",
       R"({"title": "O'Brien \\ \"q\"", "link_id": "L'\\1"})",
       "[]",
       R"({"enabled": "true", "vexo_user": {"2002": {"perm": "rw"}}})",
       "O'Brien \\ \"q\"||f|f|L'\\1|",
       {"2001|300"},
       "0"},
      {"acl-array", "{}", "{}", R"([{"enabled": true}])", "||f|f||", {"2001|300"}, "0"},
  };
  // Each case builds the JSON by hand and loads it with fromJson, so malformed acl and metatext
  // reach the converter unfiltered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The store checks acls and keeps metatext objects: objects as a removal or another store
    // could hand them over carry anything.
    Json::Value json(Json::objectValue);
    json["id"] = c.id;
    json["ns"] = "Tabvale";
    json["category"] = "sheet";
    json["owner"] = kAlice;
    json["version"] = "v1";
    json["text"] = J(c.text);
    json["metatext"] = J(c.metatext);
    json["acl"] = J(c.acl);
    ZOLT_DRIVE_OBJECT obj;
    ASSERT_TRUE(obj.fromJson(json));
    ASSERT_TRUE(ZOLT_SH_CONVERT_OBJECT::IndexObject(&obj, Json::Value())) << AllLines();

    // The where clause is built from the template with the id as its value, instead of pasting ids
    // full of quotes and backslashes into the SQL text.
    ZOLTDBConn* conn = ZOLTSHOpenConn();
    ASSERT_NE(conn, nullptr);
    ZOLTDBSqlPtr where(ZOLTDBTemplateBuild(conn, "object_id = '@ZOLT:VAR'", {c.id}));
    ASSERT_NE(where, nullptr);
    // Text fields of wrong types come out empty, recycle and encrypt as f, and a numeric parent_id
    // leaves old_parent_id empty.
    EXPECT_EQ(Rows(std::string("SELECT title, brief, encrypt, recycle, link_id, old_parent_id "
                               "FROM sheet WHERE ") +
                   where.get()),
              std::vector<std::string>{c.sheetRow});
    // Of the b\2 acl only 2003 ro survives. The unknown word admin, the non-numeric key x, the
    // non-object entry for 2004 and the oversized uid are all dropped. A string enabled counts as
    // not enabled.
    EXPECT_EQ(
        Rows(std::string("SELECT uid, perm FROM perm_user WHERE ") + where.get() + " ORDER BY uid"),
        c.users);
    // A group list given as an array and a public perm given as a number yield no rows.
    EXPECT_EQ(Rows(std::string("SELECT count(*) FROM perm_group WHERE ") + where.get()),
              std::vector<std::string>{"0"});
    EXPECT_EQ(Rows(std::string("SELECT count(*) FROM perm_public WHERE ") + where.get()),
              std::vector<std::string>{"0"});
    // Of the tag array only the string t'9 forms a relation. Numbers, the empty string and null
    // are skipped, and a tag string instead of an array gives none.
    ZOLTDBSqlPtr tagWhere(ZOLTDBTemplateBuild(conn, "sheet_object_id = '@ZOLT:VAR'", {c.id}));
    EXPECT_EQ(Rows(std::string("SELECT count(*) FROM tag_sheet WHERE ") + tagWhere.get()),
              std::vector<std::string>{c.tags});
  }
  // Four sheet rows, one per case, show that no case wrote a row under another object's id.
  EXPECT_EQ(Rows("SELECT count(*) FROM sheet"), std::vector<std::string>{"4"});
  EXPECT_TRUE(Logged("is not a text")) << AllLines();
  // Wrong types in tags, tag orders and shortcut lists.
  ASSERT_TRUE(Create("t'x", "tag", kAlice, "{}", R"({"title": [1], "color": 3})"));
  ASSERT_TRUE(Create("ord", "tagorder", kAlice, "{}", R"({"id": "t'x"})"));
  ASSERT_TRUE(Create("sc", "shortcut", kAlice, "{}", R"({"id": [1, {"a": 2}, "ok"]})"));
  for (const char* id : {"t'x", "ord", "sc"}) EXPECT_TRUE(Convert(id)) << id << AllLines();
  EXPECT_EQ(Rows("SELECT * FROM tag"), std::vector<std::string>{"t'x|2001|||0"});
  EXPECT_EQ(Rows("SELECT * FROM object_shortcut"), std::vector<std::string>{"2001|ok"});
}

// One unknown perm word is left out; the previous acl's rows go (a withdrawn share ends).
TEST_F(ConvertTest, UnknownPermWordDoesNotKeepTheOldRights) {
  // The first acl shares rw with 2002 and ro with the public.
  ASSERT_TRUE(Create("doc", "sheet", kAlice, "{}", "{}",
                     R"({"acl": {"enabled": true, "vexo_user": {"2002": {"perm": "rw"}},
                         "public": {"perm": "ro"}}})"));
  ASSERT_TRUE(Convert("doc"));
  ASSERT_EQ(Rows("SELECT uid FROM perm_user ORDER BY uid"),
            (std::vector<std::string>{"2001", "2002"}));
  ASSERT_TRUE(Set("doc", R"({"acl": {"enabled": true, "vexo_user": {"2003": {"perm": "writer"},
                            "2004": {"perm": "ro"}}, "vexo_group": {"3002": {"perm": "x"}},
                            "public": {"perm": "all"}}})"));
  // After the acl is replaced, writer, x and all are unknown and are skipped. 2004 ro is still
  // written, and the old 2002 and public rows are gone instead of being kept because a word
  // failed.
  ASSERT_TRUE(Convert("doc", J(R"({"acl": {}, "mtime": 1})"))) << AllLines();
  EXPECT_EQ(Rows("SELECT uid, perm FROM perm_user ORDER BY uid"),
            (std::vector<std::string>{"2001|300", "2004|100"}));
  EXPECT_EQ(Rows("SELECT count(*) FROM perm_public"), std::vector<std::string>{"0"});
  EXPECT_EQ(Rows("SELECT count(*) FROM perm_group"), std::vector<std::string>{"0"});
  // The logged text is the failing condition inside the conversion, which shows that each unknown
  // word was logged.
  EXPECT_TRUE(Logged("!ZOLTSHGetLevelFromPerm(strPerm, iLevel)")) << AllLines();
}

// A failed step is reported: the indexer then keeps the change until it succeeds.
TEST_F(ConvertTest, FailedStepIsReported) {
  // Every table the conversion writes is reached: through the sheet, the tag, the tag order (which
  // writes tag) and the shortcut list.
  ASSERT_TRUE(Create("doc", "sheet", kAlice, kSheetText, R"({"tag": ["t1"]})"));
  ASSERT_TRUE(Create("t1", "tag", kAlice));
  ASSERT_TRUE(Create("order", "tagorder", kAlice, "{}", R"({"id": ["t1"]})"));
  ASSERT_TRUE(Create("sc", "shortcut", kAlice, "{}", R"({"id": ["doc"]})"));
  struct Case {
    const char* table;
    const char* id;
  } cases[] = {{"perm_user", "doc"},     {"tag_sheet", "doc"}, {"link", "doc"},
               {"sheet", "doc"},         {"tag", "t1"},        {"tag", "order"},
               {"object_shortcut", "sc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.id);
    // Revoking the table's rights from the SpreadSheet role makes that one step fail. Convert must
    // then return false, and after the grant the same call must succeed.
    ASSERT_EQ("", db_.Exec(std::string("REVOKE ALL ON ") + c.table + " FROM \"SpreadSheet\""));
    EXPECT_FALSE(Convert(c.id));
    ASSERT_EQ("", db_.Exec(std::string("GRANT ALL ON ") + c.table + " TO \"SpreadSheet\""));
    EXPECT_TRUE(Convert(c.id)) << AllLines();
  }
}

// Two conversions of one object at once never duplicate rows nor fail on each other.
TEST_F(ConvertTest, OverlappingConversionsAreHarmless) {
  ASSERT_TRUE(Create("doc", "sheet", kAlice, kSheetText, R"({"tag": ["t1", "t2"]})",
                     R"({"acl": {"enabled": true, "vexo_user": {"2002": {"perm": "rw"}},
                         "public": {"perm": "ro"}}})"));
  ASSERT_TRUE(Create("sc", "shortcut", kAlice, "{}", R"({"id": ["a", "b"]})"));
  // The link id is reserved beforehand, so the converters race over an existing reservation as
  // well as over the rows.
  ASSERT_EQ("", db_.Exec("INSERT INTO link_reserved (id) VALUES ('Lk001')"));
  // The parent's connection is closed before forking, so no child inherits and shares it. Each
  // child opens its own and closes it before _exit.
  ZOLTSHCloseGlobalConn();
  std::vector<pid_t> children;
  for (int p = 0; p < 3; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int failures = 0;
      // Each child converts both objects 15 times and exits with its failure count, at most 30, so
      // a zero status means every conversion succeeded.
      for (int i = 0; i < 15; ++i) {
        if (!Convert("doc") || !Convert("sc")) ++failures;
      }
      ZOLTSHCloseGlobalConn();
      ::_exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed conversions";
  }
  // After 90 overlapping conversions the counts equal a single conversion's: one sheet, owner plus
  // 2002, one public row, two tags, two shortcuts and one link.
  EXPECT_EQ(Rows("SELECT count(*) FROM sheet"), std::vector<std::string>{"1"});
  EXPECT_EQ(Rows("SELECT count(*) FROM perm_user"), std::vector<std::string>{"2"});
  EXPECT_EQ(Rows("SELECT count(*) FROM perm_public"), std::vector<std::string>{"1"});
  EXPECT_EQ(Rows("SELECT count(*) FROM tag_sheet"), std::vector<std::string>{"2"});
  EXPECT_EQ(Rows("SELECT count(*) FROM object_shortcut"), std::vector<std::string>{"2"});
  EXPECT_EQ(Rows("SELECT * FROM link"), std::vector<std::string>{"Lk001|doc|sheet"});
  EXPECT_EQ(Rows("SELECT id FROM link_reserved"), std::vector<std::string>{"Lk001"});
}

// A link id that another object holds keeps its row.
TEST_F(ConvertTest, TakenLinkIdKeepsItsRow) {
  // Lk001 already belongs to other, so converting doc leaves that link row unchanged instead of
  // taking it over.
  ASSERT_EQ("", db_.Exec("INSERT INTO link VALUES ('Lk001', 'other', 'sheet')"));
  ASSERT_TRUE(Create("doc", "sheet", kAlice, kSheetText));
  ASSERT_TRUE(Convert("doc")) << AllLines();
  EXPECT_EQ(Rows("SELECT * FROM link"), std::vector<std::string>{"Lk001|other|sheet"});
}

}  // namespace
}  // namespace zoltsh::testing
