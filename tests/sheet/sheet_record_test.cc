// The spreadsheet record: its defaults, its JSON forms, filling it from Drive objects made with the
// store's own API (odd value types included), fetching one with Get (versions, the recycle bin,
// protected indexes), and the acl each viewer may see in dumpJson.
#include "sheet/sheet.h"

#include <string>
#include <vector>

#include "catalogue/catalogue_fixture.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "json/json_text.h"

namespace zoltsh::testing {
namespace {

constexpr unsigned kAnon = 4294967295u;

Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

Json::Value Dump(const ZOLT_SH_SHEET& sheet) {
  Json::Value out;
  EXPECT_TRUE(sheet.dumpJson(Json::Value(), out));
  return out;
}

class SheetRecordTest : public CatalogueTest {
 protected:
  // Creates a spreadsheet object as the system; returns its version.
  std::string Create(const std::string& id, unsigned owner, const Json::Value& text,
                     const Json::Value& metatext = Json::Value(Json::objectValue),
                     const Json::Value& acl = Json::Value(Json::objectValue)) {
    ZOLT_DRIVE_OBJECT obj;
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    req["owner"] = owner;
    req["category"] = "sheet";
    req["parent_id"] = "folder-1";
    req["text"] = text;
    req["metatext"] = metatext;
    req["acl"] = acl;
    req["commit_msg"] = J(R"({"editors": [1]})");
    EXPECT_TRUE(obj.Create(req)) << ZOLTDriveErrCodeGet();
    return obj.get_ref_version();
  }
  std::string SetText(const std::string& id, const Json::Value& text) {
    ZOLT_DRIVE_OBJECT obj;
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    req["text"] = text;
    EXPECT_TRUE(obj.Set(req)) << ZOLTDriveErrCodeGet();
    return obj.get_ref_version();
  }
  static ZOLT_DRIVE_OBJECT Fetch(const std::string& id, unsigned requester = 0) {
    ZOLT_DRIVE_OBJECT obj;
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = requester;
    EXPECT_TRUE(obj.Get(req)) << id;
    return obj;
  }
  // Get as `requester`; the record, or null when Get failed.
  static ZOLTSHSheetPtr Get(const std::string& id, const Json::Value& requester,
                            const std::string& extra = "{}") {
    Json::Value param = J(extra);
    param["object_id"] = id;
    param["requester"] = requester;
    ZOLTSHSheetPtr sheet(ZOLT_SH_SHEET::Construct(Json::Value()));
    if (!sheet->Get(param)) return nullptr;
    return sheet;
  }

  // An acl naming users and groups, shared.
  static Json::Value SharedAcl(bool enabled = true) {
    Json::Value acl = J(R"({"public": {"perm": "ro", "inherit": false},
        "vexo_user": {"2002": {"perm": "rw", "inherit": false},
                      "2003": {"perm": "ro", "inherit": true}},
        "vexo_group": {"3001": {"perm": "ro", "inherit": false},
                       "3002": {"perm": "rw", "inherit": false}}})");
    acl["enabled"] = enabled;
    return acl;
  }
};

TEST_F(SheetRecordTest, ConstructGivesTheDefaultsWhateverTheValue) {
  for (const Json::Value& value :
       {Json::Value(), J(R"({"title": "x", "owner": 5, "category": "tag"})"), J("[1]"), J("7")}) {
    SCOPED_TRACE(value.toStyledString());
    ZOLTSHSheetPtr sheet(ZOLT_SH_SHEET::Construct(value));
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->GetAvailable());
    EXPECT_EQ(sheet->GetCategory(), "sheet");
    EXPECT_EQ(sheet->GetOwner(), kAnon);
    EXPECT_EQ(sheet->GetTitle(), "");
    EXPECT_EQ(sheet->GetObjectId(), "");
    EXPECT_TRUE(sheet->GetAcl().isNull());
    EXPECT_TRUE(sheet->GetTag().isNull());
    EXPECT_EQ(sheet->GetPerm(), "");
    EXPECT_EQ(sheet->GetCreateTime(), 0);
    EXPECT_FALSE(sheet->GetRecycle());
    Json::Value out;
    ASSERT_TRUE(sheet->toJson(Json::Value(), out));
    EXPECT_EQ(Json::toString(out["owner"]), R"({"display_name":"Anonymous","uid":4294967295})");
    EXPECT_TRUE(out["owner"]["uid"].isUInt());
    EXPECT_EQ(out["category"], "sheet");
    EXPECT_TRUE(out["thumb"].isNull());
    EXPECT_TRUE(out.isMember("thumb"));
  }
  std::vector<ZOLT_SH_SHEET*> many = {ZOLT_SH_SHEET::Construct(Json::Value()),
                                      ZOLT_SH_SHEET::Construct(Json::Value())};
  ZOLT_SH_SHEET::Destruct(many);
  EXPECT_TRUE(many.empty());
  ZOLT_SH_SHEET::Destruct(static_cast<ZOLT_SH_SHEET*>(nullptr));
}

TEST_F(SheetRecordTest, ToJsonWritesTheSelectedKeys) {
  ZOLTSHSheetPtr sheet(ZOLT_SH_SHEET::Construct(Json::Value()));
  sheet->SetObjectId("doc");
  sheet->SetTitle("Budget");
  sheet->SetOwner(kAlice);
  sheet->SetTag(J(R"([{"object_id": "t1"}])"));
  sheet->SetThumb(J("{}"));
  sheet->SetLinkId("L1");
  sheet->SetShortcut(true);
  sheet->SetCommitMsg(J(R"({"editors": [2001]})"));
  const std::vector<std::string> defaultOn = {
      "object_id", "category", "title",     "brief",   "acl",   "owner",   "ver",
      "ctime",     "mtime",    "parent_id", "encrypt", "thumb", "recycle", "perm"};
  struct Case {
    const char* name;
    const char* perm;
    Json::Value field;
    std::vector<std::string> absent;
    std::vector<std::string> present;
    Json::Value tag;  // null: not checked
  } cases[] = {
      {"defaults",
       "owner",
       Json::Value(),
       {"tag", "commit_msg", "link_id", "shortcut"},
       defaultOn,
       Json::Value()},
      {"no title, tag asked, not the owner",
       "rw",
       J(R"({"title": false, "tag": true})"),
       {"title"},
       {"tag", "object_id"},
       J("[]")},
      {"tag asked by the owner",
       "owner",
       J(R"({"tag": true})"),
       {},
       {"tag"},
       J(R"([{"object_id": "t1"}])")},
      {"only booleans select",
       "owner",
       J(R"({"title": 0, "tag": "yes", "link_id": 1, "owner": "false"})"),
       {"tag", "link_id"},
       {"title", "owner"},
       Json::Value()},
      {"default-off keys",
       "ro",
       J(R"({"commit_msg": true, "link_id": true, "shortcut": true, "old_parent_id": true,
             "attachment": true, "acl": false, "thumb": false})"),
       {"acl", "thumb"},
       {"commit_msg", "link_id", "shortcut", "old_parent_id", "attachment"},
       Json::Value()},
      {"a selection that is no object", "rw", J("[1, 2]"), {"tag"}, defaultOn, Json::Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sheet->SetPerm(c.perm);
    Json::Value out = J(R"({"stale": 1})");
    ASSERT_TRUE(sheet->toJson(c.field, out));
    EXPECT_FALSE(out.isMember("stale")) << "out is emptied first";
    for (const std::string& key : c.absent) EXPECT_FALSE(out.isMember(key)) << key;
    for (const std::string& key : c.present) EXPECT_TRUE(out.isMember(key)) << key;
    if (!c.tag.isNull()) {
      EXPECT_EQ(out["tag"], c.tag);
    }
  }
  Json::Value out = J(R"({"shortcut": true, "link_id": true})");
  ASSERT_TRUE(sheet->toJson(out, out)) << "the selection may be the output itself";
  EXPECT_EQ(out["link_id"], "L1");
}

TEST_F(SheetRecordTest, ToJsonIntoAnythingButNullOrAnObjectFails1010) {
  ZOLTSHSheetPtr sheet(ZOLT_SH_SHEET::Construct(Json::Value()));
  for (const Json::Value& bad : {J(R"("text")"), J("[1]"), J("5"), J("true")}) {
    SCOPED_TRACE(bad.toStyledString());
    Json::Value out = bad;
    EXPECT_FALSE(sheet->toJson(Json::Value(), out));
    EXPECT_EQ(out, bad) << "nothing written";
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1010);
  }
}

TEST_F(SheetRecordTest, FieldsOfTheWrongTypeReadAsEmpty) {
  Create("odd", kAlice,
         J(R"({"title": 5, "brief": ["b"], "recycle": "true", "thumb": {}, "attachment": 3,
               "parent_id": 7, "link_id": {"x": 1}, "index": "not an object"})"),
         J(R"({"encrypt": "yes", "tag": "t1"})"));
  ZOLTSHSheetPtr sheet(ZOLT_SH_SHEET::Construct(Json::Value()));
  ASSERT_TRUE(sheet->fromDriveObject(Fetch("odd"), "", J(R"({"index": true})"), 0));
  EXPECT_EQ(sheet->GetTitle(), "");
  EXPECT_EQ(sheet->GetBrief(), "");
  EXPECT_FALSE(sheet->GetRecycle());
  EXPECT_FALSE(sheet->GetEncrypt());
  EXPECT_EQ(sheet->GetTag(), J("[]"));
  EXPECT_EQ(sheet->GetOldParentId(), "");
  EXPECT_EQ(sheet->GetLinkId(), "");
  EXPECT_EQ(sheet->GetAttachment(), J("3"));
  EXPECT_EQ(sheet->GetCategory(), "sheet") << "the category is not touched";
  const Json::Value dump = Dump(*sheet);
  EXPECT_TRUE(dump["index"].isNull());
  EXPECT_TRUE(dump["thumb"].isNull());

  Json::Value direct = J(R"({"kept": 1})");
  ZOLT_SH_SHEET::driveObjToJson(Fetch("odd"), kAlice, direct);
  EXPECT_EQ(direct["kept"], 1) << "driveObjToJson does not empty its output";
  EXPECT_EQ(direct["title"], "");
  EXPECT_EQ(direct["link_id"], "");
  EXPECT_EQ(direct["old_parent_id"], "");
  EXPECT_EQ(direct["encrypt"], false);
  EXPECT_EQ(direct["recycle"], false);
  EXPECT_EQ(direct["tag"], J("[]"));
  EXPECT_TRUE(direct["thumb"].isNull());
  EXPECT_EQ(Json::toString(direct["owner"]), R"({"display_name":"alice","uid":2001})");

  // An acl that is not an object and entries of odd shapes show nothing wrong.
  sheet->SetAcl(J(R"("shared")"));
  EXPECT_EQ(Dump(*sheet)["acl"], J("{}"));
  sheet->SetAcl(J(R"({"enabled": "true", "vexo_user": {"2002": {}}})"));
  EXPECT_EQ(Dump(*sheet)["acl"], J("{}")) << "enabled must be true itself";
  sheet->SetAcl(J(R"({"enabled": true, "vexo_user": {"abc": 5, "2002": {"perm": "god"}},
                      "vexo_group": []})"));
  EXPECT_EQ(Dump(*sheet)["acl"], J(R"({"enabled": true, "vexo_user": {"abc": {"name": ""},
                  "2002": {"perm": "god", "name": "bob"}}, "vexo_group": []})"));
}

TEST_F(SheetRecordTest, FromDriveObjectMapsEveryField) {
  const std::string version = Create(
      "doc", kAlice, J(R"({"title": "Budget", "brief": "2027", "recycle": false, "thumb": {"w": 1},
                   "attachment": {"img": 1}, "parent_id": "old-folder", "link_id": "Lk",
                   "index": {"sheets": ["sh_1"]}})"),
      J(R"({"encrypt": false, "tag": ["t1"]})"), SharedAcl());
  ASSERT_EQ("", db_.Exec("INSERT INTO object_shortcut (owner, object_id) VALUES (2002, 'doc')"));
  ZOLTSHSheetPtr sheet(ZOLT_SH_SHEET::Construct(Json::Value()));
  ASSERT_TRUE(sheet->fromDriveObject(Fetch("doc", kBob), "", Json::Value(), kBob));
  EXPECT_EQ(sheet->GetObjectId(), "doc");
  EXPECT_EQ(sheet->GetOwner(), kAlice);
  EXPECT_EQ(sheet->GetVersion(), version);
  EXPECT_EQ(sheet->GetParentId(), "folder-1");
  EXPECT_EQ(sheet->GetOldParentId(), "old-folder");
  EXPECT_EQ(sheet->GetLinkId(), "Lk");
  EXPECT_EQ(sheet->GetPerm(), "rw");
  EXPECT_EQ(sheet->GetTitle(), "Budget");
  EXPECT_EQ(sheet->GetBrief(), "2027");
  EXPECT_EQ(sheet->GetThumb(), J(R"({"w": 1})"));
  EXPECT_EQ(sheet->GetTag(), J(R"(["t1"])"));
  EXPECT_EQ(sheet->GetCommitMsg(), J(R"({"editors": [1]})"));
  EXPECT_EQ(sheet->GetAcl(), SharedAcl());
  EXPECT_TRUE(sheet->GetShortcut()) << "bob pinned it";
  EXPECT_GT(sheet->GetCreateTime(), 0);
  EXPECT_TRUE(Dump(*sheet)["index"].isNull()) << "the index only when asked for";
  EXPECT_EQ(Dump(*sheet)["tag"], J("[]")) << "tags are the owner's";

  ASSERT_TRUE(sheet->fromDriveObject(Fetch("doc"), "", J(R"({"index": true})"), kAlice));
  EXPECT_FALSE(sheet->GetShortcut());
  EXPECT_EQ(Dump(*sheet)["index"], J(R"({"sheets": ["sh_1"]})"));
  sheet->Clear();
  EXPECT_EQ(sheet->GetCategory(), "");
  EXPECT_EQ(sheet->GetOwner(), kAnon);
  EXPECT_EQ(sheet->GetTitle(), "");
  EXPECT_TRUE(sheet->GetAcl().isNull());
  EXPECT_EQ(Dump(*sheet)["index"], J(R"({"sheets": ["sh_1"]})")) << "Clear keeps the index";

  Json::Value generated = J("[1]");
  ZOLT_SH_SHEET::driveObjToGeneratedJson(Fetch("doc"), generated);
  EXPECT_EQ(generated["object_id"], "doc");
  EXPECT_EQ(generated["ver"], version);
  EXPECT_EQ(generated["thumb"], J(R"({"w": 1})"));
  EXPECT_EQ(generated["link_id"], "Lk");
  EXPECT_EQ(generated["old_parent_id"], "old-folder");
  EXPECT_FALSE(generated.isMember("title"));
}

TEST_F(SheetRecordTest, DumpJsonShowsTheAclAsEachViewerMaySeeIt) {
  Create("doc", kAlice, J(R"({"title": "t"})"), J("{}"), SharedAcl());
  Create("off", kAlice, J(R"({"title": "t"})"), J("{}"), SharedAcl(false));
  const Json::Value everything = J(R"({"enabled": true, "public": {"perm": "ro", "inherit": false},
        "vexo_user": {"2002": {"perm": "rw", "inherit": false, "name": "bob"},
                      "2003": {"perm": "ro", "inherit": true, "name": "carol"}},
        "vexo_group": {"3001": {"perm": "ro", "inherit": false, "name": "sales"},
                       "3002": {"perm": "rw", "inherit": false, "name": "dev"}}})");
  struct Case {
    const char* name;
    unsigned viewer;
    Json::Value acl;
  } cases[] = {
      {"the system", 0, everything},
      {"the owner", kAlice, everything},
      {"a member of one group", kBob,
       J(R"({"enabled": true, "public": {"perm": "ro", "inherit": false},
             "vexo_group": {"3002": {"perm": "rw", "inherit": false, "name": "dev"}}})")},
      {"a user of no listed group", kCarol,
       J(R"({"enabled": true, "public": {"perm": "ro", "inherit": false}})")},
      {"the anonymous viewer", kAnon,
       J(R"({"enabled": true, "public": {"perm": "ro", "inherit": false}})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled the way the modules fill it: through Get with the viewer as requester.
    ZOLTSHSheetPtr sheet = Get("doc", c.viewer);
    ASSERT_NE(sheet, nullptr) << AllLines();
    EXPECT_EQ(sheet->GetViewer(), c.viewer);
    EXPECT_EQ(Dump(*sheet)["acl"], c.acl);
    // Sharing switched off shows nothing, even to the owner.
    ZOLTSHSheetPtr off(ZOLT_SH_SHEET::Construct(Json::Value()));
    ASSERT_TRUE(off->fromDriveObject(Fetch("off"), "", Json::Value(), c.viewer));
    EXPECT_EQ(Dump(*off)["acl"], J("{}"));
  }
  // A record nobody filled shows the least.
  ZOLTSHSheetPtr fresh(ZOLT_SH_SHEET::Construct(Json::Value()));
  fresh->SetAcl(SharedAcl());
  fresh->SetOwner(kAlice);
  EXPECT_EQ(Dump(*fresh)["acl"],
            J(R"({"enabled": true, "public": {"perm": "ro", "inherit": false}})"));
  fresh->SetViewer(kAlice);
  EXPECT_EQ(Dump(*fresh)["acl"], everything);
}

TEST_F(SheetRecordTest, DumpJsonWritesEveryKey) {
  Create("doc", kAlice, J(R"({"title": "T", "thumb": []})"), J(R"({"tag": ["t"]})"));
  ZOLTSHSheetPtr sheet = Get("doc", kAlice);
  ASSERT_NE(sheet, nullptr);
  Json::Value out = J(R"("not an object")");
  ASSERT_TRUE(sheet->dumpJson(J(R"({"title": false})"), out));
  for (const char* key :
       {"object_id", "link_id", "category",   "title",         "brief",    "owner",   "ver",
        "ctime",     "mtime",   "parent_id",  "old_parent_id", "encrypt",  "recycle", "thumb",
        "perm",      "tag",     "attachment", "commit_msg",    "shortcut", "acl",     "index"}) {
    EXPECT_TRUE(out.isMember(key)) << key;
  }
  EXPECT_EQ(out.size(), 21u);
  EXPECT_EQ(out["title"], "T") << "the selection is not used";
  EXPECT_TRUE(out["thumb"].isNull());
  EXPECT_EQ(out["tag"], J(R"(["t"])"));
  EXPECT_EQ(out["perm"], "owner");
  EXPECT_EQ(out["acl"], J("{}"));
}

TEST_F(SheetRecordTest, RecycledSpreadsheetsAreTheOwnersAndTheSystems) {
  Json::Value acl = SharedAcl();
  Create("bin", kAlice, J(R"({"title": "Old", "recycle": true})"), J("{}"), acl);
  ZOLTSHErrSetEx(1, "test", 0, "reset");
  Json::Value param = J(R"({"object_id": "bin"})");
  param["requester"] = kBob;
  ZOLTSHSheetPtr sheet(ZOLT_SH_SHEET::Construct(Json::Value()));
  EXPECT_FALSE(sheet->Get(param));
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1016);
  EXPECT_EQ(sheet->GetTitle(), "") << "nothing of it stays in the record";
  EXPECT_TRUE(sheet->GetAcl().isNull());
  EXPECT_EQ(Dump(*sheet)["object_id"], "");

  for (unsigned requester : {0u, kAlice}) {
    SCOPED_TRACE(requester);
    ZOLTSHSheetPtr mine = Get("bin", requester);
    ASSERT_NE(mine, nullptr) << AllLines();
    EXPECT_EQ(mine->GetTitle(), "Old");
    EXPECT_TRUE(mine->GetRecycle());
  }
}

TEST_F(SheetRecordTest, GetReadsTheVersionAsked) {
  const std::string first = Create("doc", kAlice, J(R"({"title": "First"})"));
  const std::string second = SetText("doc", J(R"({"title": "Second"})"));
  ASSERT_NE(first, second);
  EXPECT_EQ(Get("doc", kAlice)->GetTitle(), "Second");
  ZOLTSHSheetPtr old = Get("doc", kAlice, R"({"ver": ")" + first + R"("})");
  ASSERT_NE(old, nullptr) << AllLines();
  EXPECT_EQ(old->GetTitle(), "First");
  EXPECT_EQ(old->GetVersion(), first);
  EXPECT_EQ(Get("doc", kAlice, R"({"ver": "no-such-version"})"), nullptr);
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1016);
}

TEST_F(SheetRecordTest, GetRefusesWhatItCannotRead) {
  Create("private", kAlice, J(R"({"title": "Mine"})"));
  struct Case {
    const char* name;
    Json::Value param;
    int code;
  } cases[] = {
      {"no requester", J(R"({"object_id": "private"})"), 1006},
      {"requester a word", J(R"({"object_id": "private", "requester": "alice"})"), 1006},
      {"requester too large", J(R"({"object_id": "private", "requester": 4294967296})"), 1006},
      {"requester negative", J(R"({"object_id": "private", "requester": -2})"), 1006},
      {"id a number", J(R"({"object_id": 5, "requester": 2001})"), 1006},
      {"no id", J(R"({"requester": 2001})"), 1006},
      {"param not an object", J("[2001]"), 1006},
      {"no such object", J(R"({"object_id": "nothing", "requester": 2001})"), 1016},
      {"not shared with bob", J(R"({"object_id": "private", "requester": 2002})"), 1016},
      {"not public", J(R"({"object_id": "private", "requester": -1})"), 1016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZOLTSHSheetPtr sheet(ZOLT_SH_SHEET::Construct(Json::Value()));
    EXPECT_FALSE(sheet->Get(c.param));
    EXPECT_EQ(ZOLTSHErrCodeGet(), c.code);
    EXPECT_EQ(sheet->GetTitle(), "");
  }
  ZOLTSHSheetPtr asText = Get("private", "2001");
  ASSERT_NE(asText, nullptr) << "the requester as decimal text";
  EXPECT_EQ(asText->GetPerm(), "owner");
}

TEST_F(SheetRecordTest, ProtectedIndexNeedsTheRightPassword) {
  std::string sysPass;
  ASSERT_TRUE(ZOLT_SH_ENCRYPT::GenRandPassword(sysPass));
  Json::Value stored;
  ASSERT_TRUE(ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(sysPass, "doc pw", stored));
  Json::Value cipherValue;
  ASSERT_TRUE(
      ZOLT_SH_ENCRYPT::EncryptStringToBase64(R"({"sheets": ["sh_9"]})", sysPass, cipherValue));
  const std::string cipher = cipherValue.asString();
  Json::Value text = J(R"({"title": "Secret"})");
  text["index"] = cipher;
  Json::Value meta = J(R"({"encrypt": true})");
  meta["password"] = stored;
  Create("locked", kAlice, text, meta);
  // A protected spreadsheet whose stored index is damaged.
  text["index"] = cipher.substr(0, cipher.size() / 2);
  Create("damaged", kAlice, text, meta);

  ZOLTSHSheetPtr right =
      Get("locked", kAlice, R"({"field": {"index": true}, "password": "doc pw"})");
  ASSERT_NE(right, nullptr) << AllLines();
  EXPECT_TRUE(right->GetEncrypt());
  EXPECT_EQ(Dump(*right)["index"], J(R"({"sheets": ["sh_9"]})"));

  struct Case {
    const char* name;
    const char* id;
    const char* extra;
  } wrong[] = {
      {"wrong password", "locked", R"({"field": {"index": true}, "password": "guess"})"},
      {"no password", "locked", R"({"field": {"index": true}})"},
      {"password not a text", "locked", R"({"field": {"index": true}, "password": 5})"},
      {"damaged index", "damaged", R"({"field": {"index": true}, "password": "doc pw"})"},
  };
  for (const Case& c : wrong) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Get(c.id, kAlice, c.extra), nullptr);
    EXPECT_EQ(ZOLTSHErrCodeGet(), 1033);
  }
  // Without the index no password is needed, and none is shown.
  ZOLTSHSheetPtr plain = Get("locked", kAlice, R"({"field": {"index": "yes"}})");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->GetTitle(), "Secret");
  EXPECT_TRUE(Dump(*plain)["index"].isNull());
}

}  // namespace
}  // namespace zoltsh::testing
