// Tags end to end on the Drive store and the real catalogue: titles unique per owner, tags on
// spreadsheets, the order, deletion everywhere, and the counts each viewer sees.
#include "tag_fixture.h"

namespace zoltsh::testing {
namespace {

// Construct ignores the title it is given. The defaults are an empty title, UINT64_MAX as the
// position no order has set yet, an empty items array and null extra info.
TEST_F(TagTest, ValueDefaultsAndJson) {
  ZOLTSHTagPtr tag(ZOLT_SH_TAG::Construct(J(R"({"title": "ignored"})")));
  EXPECT_EQ(tag->GetCategory(), "tag");
  EXPECT_EQ(tag->GetTitle(), "");
  EXPECT_EQ(tag->GetPosition(), UINT64_MAX);
  EXPECT_EQ(tag->GetItems(), J("[]"));
  EXPECT_TRUE(tag->GetExtraInfo().isNull());
  tag->SetObjectId("t");
  tag->SetTitle("Work");
  tag->SetColor("#f00");
  tag->SetTotalPerTag(2);
  tag->SetPosition(3);
  tag->SetItems(J(R"(["a", "b"])"));
  // The stale key must be gone after toJson, so toJson replaces the object's contents rather than
  // merging into them.
  Json::Value out(Json::objectValue);
  out["stale"] = 1;
  ASSERT_TRUE(tag->toJson(out));
  EXPECT_EQ(out["position"].asUInt64(), 3u);
  // Position is checked on its own as a 64-bit unsigned and then removed, so the comparison below
  // covers the other keys.
  out.removeMember("position");
  EXPECT_EQ(out, J(R"({"object_id": "t", "category": "tag", "color": "#f00", "total": 2,
                       "title": "Work", "items": ["a", "b"]})"));
  Json::Value notObject(Json::arrayValue);
  ResetErrors();
  // toJson refuses anything that is not an object, with code 1010.
  EXPECT_FALSE(tag->toJson(notObject));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1010);
  // Clear restores the same defaults Construct gives.
  tag->Clear();
  EXPECT_EQ(tag->GetObjectId(), "");
  EXPECT_EQ(tag->GetTotalPerTag(), 0);
  EXPECT_EQ(tag->GetPosition(), UINT64_MAX);
  EXPECT_EQ(tag->GetItems(), J("[]"));
}

TEST_F(TagTest, TitlesAreUniquePerOwner) {
  const std::string work = NewTag(kAlice, "Work");
  ASSERT_NE(work, "") << AllLines();
  // This snapshot proves the refused duplicate below writes nothing to the store.
  const std::vector<std::string> before = Store();
  ResetErrors();
  EXPECT_EQ(NewTag(kAlice, "Work"), "");
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1023);
  EXPECT_EQ(Store(), before) << "a refused creation wrote something";
  EXPECT_NE(NewTag(kBob, "Work"), "") << "another owner may use the title";
  // "work" differs from "Work" only in case and is accepted.
  const std::string lower = NewTag(kAlice, "work");
  EXPECT_NE(lower, "") << "titles compare exactly";
  EXPECT_NE(NewTag(kAlice, "it's \"quoted\""), "");

  Json::Value result;
  // A tag renamed to its own title; another renamed to a taken one.
  EXPECT_TRUE(
      ZOLT_SH_TAG::Set(result, P(kAlice, R"({"object_id": ")" + work + R"(", "title": "Work"})")))
      << AllLines();
  ResetErrors();
  EXPECT_FALSE(
      ZOLT_SH_TAG::Set(result, P(kAlice, R"({"object_id": ")" + lower + R"(", "title": "Work"})")));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1023);
  // The refused rename left the stored title as it was.
  EXPECT_EQ(Object(lower)["metatext"]["title"], "work");
  // Renamed away, the title is free again; colour alone changes only the colour.
  ASSERT_TRUE(ZOLT_SH_TAG::Set(
      result, P(kAlice, R"({"object_id": ")" + work + R"(", "title": "Job", "color": "red"})")));
  // The result holds the id and the new title only, though the colour changed too.
  EXPECT_EQ(result, J(R"({"object_id": ")" + work + R"(", "title": "Job"})"));
  EXPECT_EQ(Object(work)["metatext"]["color"], "red");
  // Once renamed to Job, the title Work is free for Alice again.
  EXPECT_NE(NewTag(kAlice, "Work"), "");
  const std::string version = Object(work)["version"].asString();
  ASSERT_TRUE(
      ZOLT_SH_TAG::Set(result, P(kAlice, R"({"object_id": ")" + work + R"(", "color": "red"})")));
  // Set compares the colour with the stored one and writes nothing when they match, so the store's
  // version stays the same.
  EXPECT_EQ(Object(work)["version"], version) << "an unchanged colour was written";
  EXPECT_EQ(Rows("SELECT title, color FROM tag WHERE object_id='" + work + "'"),
            std::vector<std::string>{"Job|red"});

  // Alice holds Job, work, the quoted title and the new Work, which makes 4. Bob holds one and
  // Carol none.
  EXPECT_EQ(ZOLT_SH_TAG::GetTotal(P(kAlice)), 4);
  EXPECT_EQ(ZOLT_SH_TAG::GetTotal(P(kBob)), 1);
  EXPECT_EQ(ZOLT_SH_TAG::GetTotal(P(kCarol)), 0);
  ResetErrors();
  // CheckTag answers true when the title is free for that requester, and false with 1023 when the
  // requester already holds it.
  EXPECT_TRUE(ZOLT_SH_TAG::CheckTag(P(kCarol, R"({"title": "Work"})")));
  EXPECT_FALSE(ZOLT_SH_TAG::CheckTag(P(kBob, R"({"title": "Work"})")));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1023);
}

// The catalogue lags a write whose indexing failed: the title check asks the store as well.
TEST_F(TagTest, TitleCheckDoesNotTrustALaggingCatalogue) {
  const std::string work = NewTag(kAlice, "Work");
  ASSERT_NE(work, "");
  // Emptying the catalogue table leaves the store intact. The second Work is still refused, so
  // creation does not rely on the catalogue alone.
  ASSERT_EQ("", db_.Exec("DELETE FROM tag"));
  ResetErrors();
  EXPECT_EQ(NewTag(kAlice, "Work"), "");
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1023);
}

TEST_F(TagTest, CreatedOnTheOwnersSpreadsheets) {
  Sheet("s1", kAlice);
  Sheet("s2", kAlice);
  // Alice may write bobs through the share, yet it still counts as not hers below.
  Sheet("bobs", kBob,
        R"({"enabled": true, "vexo_user": {"2001": {"perm": "rw", "inherit": false}}})");
  ASSERT_TRUE(Set("s2", R"({"metatext": {"tag": ["other"]}})"));
  const std::string t =
      NewTag(kAlice, "Work", R"({"sheet_object_id": ["s1", "s2", "s1"], "color": "blue"})");
  ASSERT_NE(t, "") << AllLines();
  // The duplicate s1 is stored once, and the sheet list keeps the order of first appearance.
  EXPECT_EQ(Object(t)["metatext"], J(R"({"title": "Work", "color": "blue", "id": ["s1", "s2"]})"));
  EXPECT_EQ(SheetTags("s1"), Ids({t}));
  EXPECT_EQ(SheetTags("s2"), Ids({"other", t}));
  EXPECT_EQ(
      Rows("SELECT sheet_object_id FROM tag_sheet WHERE tag_object_id='" + t + "' ORDER BY 1"),
      (std::vector<std::string>{"s1", "s2"}));
  const std::string one = NewTag(kAlice, "One", R"({"sheet_object_id": "s1"})");
  // s1 lists its tags in the order they were put on it.
  EXPECT_EQ(SheetTags("s1"), Ids({t, one}));

  // A spreadsheet that is not the requester's own (even one he may write), or none at all: no
  // tag, nothing written.
  for (const char* ids :
       {R"(["s1", "bobs"])", R"(["s1", "missing"])", R"("t-o'x")", R"(["s1", "x' OR '1'='1"])"}) {
    SCOPED_TRACE(ids);
    const std::vector<std::string> before = Store();
    ResetErrors();
    EXPECT_EQ(NewTag(kAlice, "Refused", std::string(R"({"sheet_object_id": )") + ids + "}"), "");
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1020);
    EXPECT_EQ(Store(), before);
  }
  EXPECT_EQ(Listed(kAlice), (std::vector<std::string>{"Work:2:[s1,s2]", "One:1:[s1]"}));
}

TEST_F(TagTest, OrderKeepsNewTagsLastAndMovesThem) {
  const std::string a = NewTag(kAlice, "A");
  const std::string b = NewTag(kAlice, "B");
  const std::string c = NewTag(kAlice, "C");
  // New tags are appended, so the order is the order of creation.
  ASSERT_EQ(Order(kAlice), Ids({a, b, c}));
  EXPECT_EQ(Object(OrderId(kAlice))["category"], "tagorder");
  EXPECT_EQ(Object(OrderId(kAlice))["owner"].asUInt(), kAlice);

  Json::Value result;
  ASSERT_TRUE(
      ZOLT_SH_TAG::Set(result, P(kAlice, R"({"object_id": ")" + c + R"(", "position": 0})")));
  EXPECT_EQ(Order(kAlice), Ids({c, a, b}));
  EXPECT_EQ(Listed(kAlice), (std::vector<std::string>{"C:0:[]", "A:0:[]", "B:0:[]"}));
  // The catalogue's position column is renumbered 0..2 to match the moved order.
  EXPECT_EQ(Rows("SELECT title, position FROM tag ORDER BY position"),
            (std::vector<std::string>{"C|0", "A|1", "B|2"}));
  // At its place already: nothing written.
  const std::string version = Object(OrderId(kAlice))["version"].asString();
  EXPECT_TRUE(ZOLT_SH_TAG::SetOrder(c, P(kAlice, R"({"position": 0})")));
  // SetOrder with no position leaves a where it is. Like the move of c to where it already was, it
  // does not raise the order's version.
  EXPECT_TRUE(ZOLT_SH_TAG::SetOrder(a, P(kAlice)));
  EXPECT_EQ(Object(OrderId(kAlice))["version"], version);
  // Past the end: last; one step down.
  EXPECT_TRUE(ZOLT_SH_TAG::SetOrder(c, P(kAlice, R"({"position": 99})")));
  EXPECT_EQ(Order(kAlice), Ids({a, b, c}));
  EXPECT_TRUE(ZOLT_SH_TAG::SetOrder(a, P(kAlice, R"({"position": 1})")));
  EXPECT_EQ(Order(kAlice), Ids({b, a, c}));

  // An order that lost entries and holds a stale one regains the tags in listing order.
  ASSERT_TRUE(Set(OrderId(kAlice), R"({"metatext": {"id": ["gone", ")" + c + R"("]}})"));
  EXPECT_TRUE(ZOLT_SH_TAG::SetOrder(c, P(kAlice, R"({"position": 0})")));
  std::vector<std::string> rest = {a, b};
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(Order(kAlice), Ids({c, rest[0], rest[1]}));

  EXPECT_TRUE(ZOLT_SH_TAG::DeleteOrder(Json::Value(a), P(kAlice)));
  EXPECT_EQ(Order(kAlice), Ids({c, rest[0] == a ? rest[1] : rest[0]}));
  // Carol has no order object, so DeleteOrder succeeds without doing anything.
  EXPECT_TRUE(ZOLT_SH_TAG::DeleteOrder(Json::Value(a), P(kCarol))) << "no order: nothing to do";
}

TEST_F(TagTest, DeletedFromSpreadsheetsOrderAndStore) {
  Sheet("s1", kAlice);
  Sheet("s2", kAlice);
  Sheet("s3", kAlice);
  const std::string keep = NewTag(kAlice, "Keep", R"({"sheet_object_id": ["s1", "s3"]})");
  const std::string t = NewTag(kAlice, "Gone", R"({"sheet_object_id": ["s1", "s2"]})");
  ASSERT_NE(t, "");
  // Another user's spreadsheet carrying the tag is not Alice's to change.
  Sheet("bobs", kBob);
  // Bob's sheet is made to carry Alice's tag, and the delete below must not touch it.
  ASSERT_TRUE(Set("bobs", R"({"metatext": {"tag": [")" + t + R"("]}})"));

  // Delete removes t from Alice's sheets, from her order, from the store and from the catalogue's
  // tag table. The tag_sheet row for bobs remains.
  ASSERT_TRUE(ZOLT_SH_TAG::Delete(P(kAlice, R"({"object_id": ")" + t + R"("})"))) << AllLines();
  EXPECT_EQ(SheetTags("s1"), Ids({keep}));
  EXPECT_EQ(SheetTags("s2"), Ids({}));
  EXPECT_EQ(SheetTags("bobs"), Ids({t}));
  EXPECT_EQ(Order(kAlice), Ids({keep}));
  EXPECT_TRUE(Object(t).isNull());
  EXPECT_EQ(Rows("SELECT count(*) FROM tag WHERE object_id='" + t + "'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(
      Rows("SELECT sheet_object_id FROM tag_sheet WHERE tag_object_id='" + t + "' ORDER BY 1"),
      std::vector<std::string>{"bobs"});
  EXPECT_EQ(Listed(kAlice), std::vector<std::string>{"Keep:2:[s1,s3]"});

  // DeleteInSheet takes a tag off the spreadsheets and leaves the tag.
  ASSERT_TRUE(ZOLT_SH_TAG::DeleteInSheet(P(kAlice, R"({"object_id": ")" + keep + R"("})")));
  EXPECT_EQ(SheetTags("s1"), Ids({}));
  EXPECT_EQ(SheetTags("s3"), Ids({}));
  EXPECT_EQ(Listed(kAlice), std::vector<std::string>{"Keep:0:[]"});
}

// The total of a tag counts the spreadsheets carrying it that its owner may see now.
TEST_F(TagTest, CountedPerViewer) {
  // The sheets reach user 2002 read-only, group 3002 read-write, and everyone, while a-private
  // reaches no one but its owner.
  Sheet("a-ro", kAlice,
        R"({"enabled": true, "vexo_user": {"2002": {"perm": "ro", "inherit": false}}})");
  Sheet("a-private", kAlice);
  Sheet("a-dev", kAlice,
        R"({"enabled": true, "vexo_group": {"3002": {"perm": "rw", "inherit": false}}})");
  Sheet("a-public", kAlice, R"({"enabled": true, "public": {"perm": "ro", "inherit": false}})");
  Sheet("b-own", kBob);
  const std::string ta = NewTag(kAlice, "Alice's", R"({"sheet_object_id": ["a-ro", "a-private"]})");
  const std::string tb = NewTag(kBob, "Bob's", R"({"sheet_object_id": ["b-own"]})");
  ASSERT_NE(ta, "");
  ASSERT_NE(tb, "");
  // Bob's tag also sits on spreadsheets of Alice's (the system put it there).
  for (const char* id : {"a-ro", "a-private", "a-dev", "a-public"}) {
    // add_tag through Set puts Bob's tag on Alice's sheets, bypassing the ownership check Create
    // makes.
    ASSERT_TRUE(Set(id, R"({"add_tag": ")" + tb + R"("})")) << id;
  }
  // Alice's count holds only her own tag on her own sheets. Sheets are listed sorted, and Bob's
  // tag does not appear for her.
  EXPECT_EQ(Listed(kAlice), std::vector<std::string>{"Alice's:2:[a-private,a-ro]"});
  // Bob counts the three sheets he can see plus his own. a-private carries his tag but is not
  // visible to him.
  EXPECT_EQ(Listed(kBob), std::vector<std::string>{"Bob's:4:[a-dev,a-public,a-ro,b-own]"});
  EXPECT_EQ(Listed(kCarol), std::vector<std::string>{});

  // Unshared, the spreadsheet leaves Bob's count, not Alice's; deleted, it leaves both.
  ASSERT_TRUE(Set("a-ro", R"({"acl": {}})"));
  EXPECT_EQ(Listed(kBob), std::vector<std::string>{"Bob's:3:[a-dev,a-public,b-own]"});
  EXPECT_EQ(Listed(kAlice), std::vector<std::string>{"Alice's:2:[a-private,a-ro]"});
  ASSERT_TRUE(Delete("a-private"));
  EXPECT_EQ(Listed(kAlice), std::vector<std::string>{"Alice's:1:[a-ro]"});

  std::vector<ZOLT_SH_TAG*> tags;
  // List returns the number of tags. Bob's only tag reports total 3 and position 0, the first
  // place in his order.
  ASSERT_EQ(ZOLT_SH_TAG::List(tags, P(kBob)), 1);
  Json::Value out(Json::objectValue);
  ASSERT_TRUE(tags[0]->toJson(out));
  EXPECT_EQ(out["object_id"], tb);
  EXPECT_EQ(out["total"], 3);
  EXPECT_EQ(out["position"].asUInt64(), 0u);
  // Destruct frees the listed tags and empties the vector.
  ZOLT_SH_TAG::Destruct(tags);
  EXPECT_TRUE(tags.empty());
}

}  // namespace
}  // namespace zoltsh::testing
