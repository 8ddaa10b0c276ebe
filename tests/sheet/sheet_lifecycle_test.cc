// The lifecycle of spreadsheets on the real store and catalogue (the indexer registered, so every
// write reaches the catalogue before it returns): creation with tags, changes of one and of many
// (the recycle bin, the owner's tags), copies of plain and protected spreadsheets opened and read
// back, the recycle bin (trash, restore, clean), and parameters of the wrong type.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/catalogue_fixture.h"
#include "common/file.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "json/json_text.h"
#include "sheet/sheet.h"
#include "snapshot/spreadsheet.h"
#include "support/catalogue_indexer.h"

namespace zoltsh::testing {
namespace {

// Parses `text` into a Json value so expected values and parameters can be written as JSON
// literals. A parse failure only adds a non-fatal expectation naming the text, so the test goes on
// with whatever `v` holds.
Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

// A document of two sheets, the second deleted.
const char* kIndex = R"({"maxIndex": 2, "order": ["sh_1"], "sheets": {"sh_1": {"deleted": false,
  "title": "S1"}, "sh_2": {"deleted": true, "title": "gone"}}, "editors": [], "schemaVersion": 1})";
// Contents of sh_1 and sh_2. In kIndex sh_2 is marked deleted, which is why the copies that change
// protection later leave it out while plain copies keep it.
const char* kSheet1 = R"({"name": "S1", "cells": {"0": {"0": {"v": "alpha"}}}})";
const char* kSheet2 = R"({"name": "gone", "cells": {"1": {"1": {"v": "old"}}}})";

// Builds on CatalogueTest, which supplies `root_` (a scratch directory) and `db_` (the catalogue
// the tests query with SQL).
class SheetLifecycleTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // If the base SetUp failed, registering the indexer against a broken root would only add
    // noise, so setup stops here.
    if (HasFatalFailure()) return;
    // Registration has to follow the base SetUp, which prepares `root_`. The test expects an empty
    // string back from a successful registration.
    ASSERT_EQ(RegisterCatalogueIndexer(root_.dir()), "");
  }

  // Creates a spreadsheet of `owner` through Create; returns its id.
  std::string NewSheet(unsigned owner, const std::string& extra = "{}") {
    // Parses `extra` and sets the requester over any requester it already held. The default
    // document (kIndex with both sheets) is added only when `extra` has no "index", so a caller
    // can supply its own document instead. A failed Create is reported with the error stack, and
    // the returned id is then whatever the response holds, usually empty.
    Json::Value data = J(extra);
    data["requester"] = owner;
    if (!data.isMember("index")) {
      data["index"] = J(kIndex);
      data["sh_1"] = J(kSheet1);
      data["sh_2"] = J(kSheet2);
    }
    Json::Value response;
    EXPECT_TRUE(ZOLT_SH_SHEET::Create(response, data)) << Json::toString(ZOLTSHErrStackGet());
    return response["object_id"].asString();
  }
  // Reads an object straight from the drive as requester 0, at `version` when one is given. On any
  // read failure it returns a null Json value, so a test can compare with Json::Value() to show an
  // object is gone.
  static Json::Value Show(const std::string& id, const std::string& version = "") {
    Json::Value r = J(R"({"ns": "Tabvale", "requester": 0})");
    r["id"] = id;
    if (!version.empty()) r["version"] = version;
    ZOLT_DRIVE_OBJECT obj;
    if (!obj.Get(r)) return Json::Value();
    Json::Value out;
    obj.toJson(Json::Value(), out);
    return out;
  }
  // Writes `members` straight to the store as requester 0, past the sheet layer. The tests use it
  // to set up states the sheet calls do not expose, such as a parent folder, attachments or a
  // stored password.
  static bool DriveSet(const std::string& id, const std::string& members) {
    Json::Value r = J(members);
    r["ns"] = "Tabvale";
    r["id"] = id;
    r["requester"] = 0;
    ZOLT_DRIVE_OBJECT obj;
    return obj.Set(r);
  }
  // Shares `id` with `uid` at `perm`.
  static void Share(const std::string& id, unsigned uid, const std::string& perm) {
    // The user entry starts with an empty perm that is then overwritten. That way `perm` is set as
    // a Json string and never pasted into JSON text.
    Json::Value acl = J(R"({"enabled": true, "vexo_user": {}})");
    acl["vexo_user"][std::to_string(uid)] = J(R"({"perm": "", "inherit": false})");
    acl["vexo_user"][std::to_string(uid)]["perm"] = perm;
    Json::Value r(Json::objectValue);
    r["acl"] = acl;
    // This is an ASSERT inside a void helper, so a failure only leaves Share. Callers do not stop
    // on it.
    ASSERT_TRUE(DriveSet(id, Json::toString(r)));
  }
  std::vector<std::string> Rows(const std::string& sql) { return db_.Rows(sql); }
  // Returns the first row, or "" when the query matches nothing. In the expectations below, a
  // row's columns are joined by '|' and booleans read as t or f, e.g. "…|Budget|2027|f|f|…".
  std::string Row(const std::string& sql) {
    const std::vector<std::string> rows = db_.Rows(sql);
    return rows.empty() ? "" : rows[0];
  }
  // Every object of the namespace with its text and metatext, for "nothing changed".
  static std::vector<std::string> Everything() {
    // Lists every object of the namespace as requester 0. Each object's full JSON is kept as a
    // string, so two snapshots compare equal only when no object was added, removed or changed.
    ZOLT_DRIVE_OBJECT_LIST list;
    int total = 0;
    // ListObject's return is expected to be non-negative. The count lands in `total` and is not
    // used here.
    EXPECT_GE(list.ListObject(J(R"({"ns": "Tabvale", "requester": 0})"), total), 0);
    std::vector<std::string> all;
    for (const ZOLT_DRIVE_OBJECT& obj : list) {
      Json::Value out;
      obj.toJson(Json::Value(), out);
      all.push_back(Json::toString(out));
    }
    return all;
  }
  // Opens `id` as the document model does (decrypting with `password`).
  static bool Open(const std::string& id, unsigned uid, const std::string& password,
                   SpreadSheet& doc) {
    // `field` names the text members to load: the index, both sheets and the title, as the
    // document model asks for them.
    Json::Value r = J(R"({"ns": "Tabvale", "field": {"text": {"index": true, "sh_1": true,
                          "sh_2": true, "title": true}}})");
    r["id"] = id;
    r["requester"] = uid;
    try {
      // LoadFromDrive reports failure by throwing ZoltError. The exception is turned into a test
      // failure naming the id, and false is returned so the caller's ASSERT_TRUE stops.
      doc.LoadFromDrive(r, password);
    } catch (const ZoltError& e) {
      ADD_FAILURE() << id << ": " << e.what();
      return false;
    }
    return true;
  }
  // The error code left by the last failing sheet call. Each test reads it right after the call it
  // checks.
  static int Code() { return ZOLTSHErrCodeGet(); }
};

TEST_F(SheetLifecycleTest, CreateWritesTagsToMetatextAndTheCatalogueFollows) {
  Json::Value data = J(R"({"title": "Budget", "brief": "2027", "tag": ["tag-a", "tag-b"],
                           "ctime": 100, "mtime": 200})");
  data["requester"] = kAlice;
  data["index"] = J(kIndex);
  data["sh_1"] = J(kSheet1);
  data["sh_2"] = J(kSheet2);
  Json::Value response;
  // The call succeeds only if the spreadsheet was stored; the error stack is printed otherwise.
  ASSERT_TRUE(ZOLT_SH_SHEET::Create(response, data)) << Json::toString(ZOLTSHErrStackGet());
  // The document moved out of data.
  EXPECT_FALSE(data.isMember("index"));
  EXPECT_FALSE(data.isMember("sh_1"));
  EXPECT_FALSE(data.isMember("sh_2"));
  const std::string id = response["object_id"].asString();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(response["title"], "Budget");
  EXPECT_EQ(response["tag"], J(R"(["tag-a", "tag-b"])"));
  EXPECT_EQ(response["owner"]["uid"].asUInt(), kAlice);
  // The generated link id is five characters long.
  EXPECT_EQ(response["link_id"].asString().size(), 5u);

  const Json::Value obj = Show(id);
  EXPECT_EQ(obj["category"], "sheet");
  EXPECT_EQ(obj["owner"].asUInt(), kAlice);
  EXPECT_EQ(obj["ctime"].asInt64(), 100);
  EXPECT_EQ(obj["mtime"].asInt64(), 200);
  // Tags go to metatext only. The text keeps the document and the brief, but no tag member.
  EXPECT_EQ(obj["metatext"]["tag"], J(R"(["tag-a", "tag-b"])"));
  EXPECT_FALSE(obj["text"].isMember("tag"));
  EXPECT_EQ(obj["text"]["index"], J(kIndex));
  EXPECT_EQ(obj["text"]["sh_2"], J(kSheet2));
  EXPECT_EQ(obj["text"]["brief"], "2027");
  EXPECT_EQ(obj["commit_msg"], J(R"({"first_version": true, "listable": false})"));

  // The catalogue has the spreadsheet and its tags.
  EXPECT_EQ(Row("SELECT owner, title, brief, encrypt, recycle, link_id FROM sheet WHERE "
                "object_id = '" +
                id + "'"),
            std::to_string(kAlice) + "|Budget|2027|f|f|" + response["link_id"].asString());
  EXPECT_EQ(
      Rows("SELECT tag_object_id FROM tag_sheet WHERE sheet_object_id = '" + id + "' ORDER BY 1"),
      (std::vector<std::string>{"tag-a", "tag-b"}));

  // Commit messages and protection members as given.
  struct Case {
    const char* data;
    const char* commitMsg;
    const char* metatext;
  };
  // Each case creates a spreadsheet with the default document and checks the stored commit_msg and
  // metatext. A given commit_msg is merged over first_version true, and first_version can be set
  // false. An empty password gives encrypt false with no password kept. A non-empty password is
  // stored as given, with encrypt true.
  const Case cases[] = {
      {R"({})", R"({"first_version": true})", R"({})"},
      {R"({"attachment": [], "commit_msg": {"listable": true, "x": 1}})",
       R"({"first_version": true, "listable": true, "x": 1})", R"({})"},
      {R"({"commit_msg": {"first_version": false}})", R"({"first_version": false})", R"({})"},
      {R"({"password": ""})", R"({"first_version": true})", R"({"encrypt": false})"},
      {R"({"password": "stored-form"})", R"({"first_version": true})",
       R"({"encrypt": true, "password": "stored-form"})"},
      {R"({"encrypt": false})", R"({"first_version": true})", R"({"encrypt": false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string made = NewSheet(kAlice, c.data);
    const Json::Value now = Show(made);
    EXPECT_EQ(now["commit_msg"], J(c.commitMsg));
    EXPECT_EQ(now["metatext"], J(c.metatext));
    // None of these cases gives a title, and Show yields null for an absent member, so no title
    // member is written.
    EXPECT_EQ(now["text"]["title"], Json::Value());
  }
}

TEST_F(SheetLifecycleTest, SetChangesOneSpreadsheetAndOnlyTheOwnerTags) {
  const std::string id = NewSheet(kAlice, R"({"title": "T"})");
  // With "rw" the non-owner kBob may change the text through Set.
  Share(id, kBob, "rw");

  Json::Value response;
  // The request is assembled as JSON text around the id and kBob's number. The response names the
  // object and carries "ver".
  ASSERT_TRUE(ZOLT_SH_SHEET::Set(
      response, J(R"({"requester": )" + std::to_string(kBob) + R"(, "object_id": ")" + id +
                  R"(", "title": "By Bob", "brief": "b"})")));
  EXPECT_EQ(response["object_id"], id);
  EXPECT_TRUE(response.isMember("ver"));
  Json::Value now = Show(id);
  EXPECT_EQ(now["text"]["title"], "By Bob");
  // A Set writes commit_msg listable true, unlike Create.
  EXPECT_EQ(now["commit_msg"], J(R"({"listable": true})"));
  EXPECT_EQ(Row("SELECT title FROM sheet WHERE object_id = '" + id + "'"), "By Bob");

  // "encrypt" false without a password removes the stored password.
  ASSERT_TRUE(DriveSet(id, R"({"metatext": {"password": "x", "encrypt": true}})"));
  ASSERT_TRUE(ZOLT_SH_SHEET::Set(
      response, J(R"({"requester": 2001, "object_id": ")" + id + R"(", "encrypt": false})")));
  // Only "encrypt": false remains in metatext after the Set.
  EXPECT_EQ(Show(id)["metatext"], J(R"({"encrypt": false})"));

  // Tags: only the owner.
  Json::Value tagByBob = J(R"({"requester": 2002, "tag": ["bobs"]})");
  tagByBob["object_id"] = id;
  EXPECT_FALSE(ZOLT_SH_SHEET::Set(response, tagByBob));
  EXPECT_EQ(Code(), 1020);
  Json::Value tagByAlice = J(R"({"requester": 2001, "tag": ["mine"]})");
  tagByAlice["object_id"] = id;
  // Requester 2001 can change the tags here. Metatext and the catalogue's tag rows both end up
  // holding only "mine".
  ASSERT_TRUE(ZOLT_SH_SHEET::Set(response, tagByAlice));
  EXPECT_EQ(Show(id)["metatext"]["tag"], J(R"(["mine"])"));
  EXPECT_EQ(Rows("SELECT tag_object_id FROM tag_sheet WHERE sheet_object_id = '" + id + "'"),
            (std::vector<std::string>{"mine"}));
  // A spreadsheet the catalogue does not know: its owner cannot be checked.
  db_.Exec("DELETE FROM sheet WHERE object_id = '" + id + "'");
  EXPECT_FALSE(ZOLT_SH_SHEET::Set(response, tagByAlice));
  EXPECT_EQ(Code(), 1006);

  // In the recycle bin: refused.
  const std::string binned = NewSheet(kAlice);
  // Delete with recycle true moves the spreadsheet to the bin and does not remove it.
  ASSERT_TRUE(ZOLT_SH_SHEET::Delete(
      J(R"({"requester": 2001, "recycle": true, "object_id": ")" + binned + R"("})")));
  const Json::Value before = Show(binned);
  EXPECT_FALSE(ZOLT_SH_SHEET::Set(
      response, J(R"({"requester": 2001, "title": "x", "object_id": ")" + binned + R"("})")));
  EXPECT_EQ(Code(), 1022);
  // A refused Set on a binned spreadsheet leaves the stored object exactly as it was.
  EXPECT_EQ(Show(binned), before);
}

TEST_F(SheetLifecycleTest, BatchSetSkipsTheBinAndOthersTagsAndRefusesUnknownOwners) {
  const std::string a = NewSheet(kAlice, R"({"title": "A"})");
  const std::string b = NewSheet(kAlice, R"({"title": "B"})");
  const std::string bobs = NewSheet(kBob, R"({"title": "Bob's", "tag": ["bt"]})");
  // The share lets kAlice edit kBob's spreadsheet, so the only refusal left to test for it is the
  // tag change.
  Share(bobs, kAlice, "rw");
  ASSERT_TRUE(ZOLT_SH_SHEET::Delete(
      J(R"({"requester": 2001, "recycle": true, "object_id": ")" + b + R"("})")));

  Json::Value response;
  Json::Value param = J(R"({"requester": 2001, "brief": "new", "token": "t"})");
  param["object_id"].append(a);
  param["object_id"].append(b);
  // The batch still succeeds when some ids fail. Each failure goes to response["errors"] with its
  // code and id, and "data" lists only the changed spreadsheets.
  ASSERT_TRUE(ZOLT_SH_SHEET::BatchSet(response, param)) << Json::toString(ZOLTSHErrStackGet());
  EXPECT_EQ(response["errors"], J(R"([{"code": 1022, "object_id": ")" + b + R"("}])"));
  ASSERT_EQ(response["data"].size(), 1u);
  EXPECT_EQ(response["data"][0]["object_id"], a);
  // `a` got the new brief; binned `b` was not touched.
  EXPECT_EQ(Show(a)["text"]["brief"], "new");
  EXPECT_FALSE(Show(b)["text"].isMember("brief"));

  // Every id in the bin: refused as a whole.
  response = Json::Value();
  // `object_id` is replaced with a fresh array, since append would otherwise extend the old list.
  param["object_id"] = Json::Value(Json::arrayValue);
  param["object_id"].append(b);
  // When every id is refused, the whole call fails with 1022 and not with a list of errors.
  EXPECT_FALSE(ZOLT_SH_SHEET::BatchSet(response, param));
  EXPECT_EQ(Code(), 1022);

  // Tags of someone else's spreadsheet: reported, the others changed.
  response = Json::Value();
  Json::Value tags = J(R"({"requester": 2001, "tag": ["at"]})");
  tags["object_id"].append(a);
  tags["object_id"].append(bobs);
  // The tag change goes through for `a`. For `bobs` it is reported as 1020, and kBob's own tag
  // "bt" is kept.
  ASSERT_TRUE(ZOLT_SH_SHEET::BatchSet(response, tags));
  EXPECT_EQ(response["errors"], J(R"([{"code": 1020, "object_id": ")" + bobs + R"("}])"));
  EXPECT_EQ(Show(a)["metatext"]["tag"], J(R"(["at"])"));
  EXPECT_EQ(Show(bobs)["metatext"]["tag"], J(R"(["bt"])"));

  // Owners the catalogue cannot tell: refused, not let through unchecked.
  db_.Exec("DELETE FROM sheet WHERE object_id = '" + bobs + "'");
  response = Json::Value();
  tags["object_id"] = Json::Value(Json::arrayValue);
  tags["object_id"].append(bobs);
  // An id with no catalogue row is refused with 1006 instead of being tagged unchecked, and the
  // old tag stays.
  EXPECT_FALSE(ZOLT_SH_SHEET::BatchSet(response, tags));
  EXPECT_EQ(Code(), 1006);
  EXPECT_EQ(Show(bobs)["metatext"]["tag"], J(R"(["bt"])"));
}

TEST_F(SheetLifecycleTest, TrashRestoreDeleteAndClean) {
  const std::string a = NewSheet(kAlice, R"({"title": "A"})");
  const std::string b = NewSheet(kAlice, R"({"title": "B"})");
  const std::string c = NewSheet(kAlice, R"({"title": "C"})");
  const std::string bobs = NewSheet(kBob, R"({"title": "Bob's"})");
  // The parent folder is set through the drive so the bin can be seen to keep it.
  ASSERT_TRUE(DriveSet(a, R"({"parent_id": "folder-1"})"));

  // Into the bin: the folder is kept.
  ASSERT_TRUE(ZOLT_SH_SHEET::Delete(
      J(R"({"requester": 2001, "recycle": true, "object_id": ")" + a + R"("})")));
  // In the bin the top-level parent_id is emptied. The old folder is kept both in text.parent_id
  // and in the catalogue's old_parent_id.
  Json::Value now = Show(a);
  EXPECT_EQ(now["text"]["recycle"], true);
  EXPECT_EQ(now["text"]["parent_id"], "folder-1");
  EXPECT_EQ(now["parent_id"], "");
  EXPECT_EQ(Row("SELECT recycle, old_parent_id FROM sheet WHERE object_id = '" + a + "'"),
            "t|folder-1");

  // Back out: the kept folder is cleared.
  const Json::Value restoreA = J(R"({"requester": 2001, "object_id": ")" + a + R"("})");
  // Restore sets recycle false and drops the kept folder from the text.
  ASSERT_TRUE(ZOLT_SH_SHEET::Restore(restoreA));
  now = Show(a);
  EXPECT_EQ(now["text"]["recycle"], false);
  EXPECT_FALSE(now["text"].isMember("parent_id"));
  EXPECT_EQ(Row("SELECT recycle FROM sheet WHERE object_id = '" + a + "'"), "f");
  // Restoring again fails with 1019, as `a` is no longer in the bin. An unknown id fails with
  // 1016.
  EXPECT_FALSE(ZOLT_SH_SHEET::Restore(restoreA));
  EXPECT_EQ(Code(), 1019);
  EXPECT_FALSE(ZOLT_SH_SHEET::Restore(J(R"({"requester": 2001, "object_id": "missing"})")));
  EXPECT_EQ(Code(), 1016);

  // A batch into the bin, with one id already there and one that does not exist.
  Json::Value response;
  Json::Value param = J(R"({"requester": 2001, "recycle": true})");
  // Only the unknown id is reported, with 1015. `a` and `b` go to the bin.
  for (const std::string& id : {a, b, std::string("missing")}) param["object_id"].append(id);
  ASSERT_TRUE(ZOLT_SH_SHEET::BatchDelete(response, param));
  EXPECT_EQ(response["errors"], J(R"([{"code": 1015, "object_id": "missing"}])"));
  // Assigning inside the argument resets the response in place. Sending the same ids to the bin
  // again still succeeds, and the catalogue then counts exactly two binned rows.
  ASSERT_TRUE(ZOLT_SH_SHEET::BatchDelete(response = Json::Value(), param));
  EXPECT_EQ(Rows("SELECT object_id FROM sheet WHERE recycle ORDER BY 1").size(), 2u);
  // kBob's spreadsheet goes to kBob's bin, so Clean below can be seen to leave it alone.
  ASSERT_TRUE(ZOLT_SH_SHEET::Delete(
      J(R"({"requester": 2002, "recycle": true, "object_id": ")" + bobs + R"("})")));

  // Clean empties only the requester's bin.
  response = Json::Value();
  // Clean removes the requester's binned spreadsheets from both the store and the catalogue, and
  // reports an empty errors array.
  ASSERT_TRUE(ZOLT_SH_SHEET::Clean(response, J(R"({"requester": 2001})")));
  EXPECT_EQ(response["errors"], J("[]"));
  EXPECT_EQ(Show(a), Json::Value());
  EXPECT_EQ(Show(b), Json::Value());
  EXPECT_NE(Show(c), Json::Value());
  EXPECT_NE(Show(bobs), Json::Value());
  // `c` was never binned and `bobs` belongs to another bin, so both stay. min and max put the two
  // ids in the order the query sorts them.
  EXPECT_EQ(Rows("SELECT object_id FROM sheet ORDER BY 1"),
            (std::vector<std::string>{std::min(c, bobs), std::max(c, bobs)}));
  // An empty bin: nothing to do.
  ASSERT_TRUE(ZOLT_SH_SHEET::Clean(response, J(R"({"requester": 2001})")));
  EXPECT_FALSE(ZOLT_SH_SHEET::Clean(response, J(R"({})")));
  EXPECT_EQ(Code(), 1006);

  // For good: one, then a batch with a missing id and one that is not the requester's.
  ASSERT_TRUE(ZOLT_SH_SHEET::Delete(J(R"({"requester": 2001, "object_id": ")" + c + R"("})")));
  EXPECT_EQ(Show(c), Json::Value());
  EXPECT_FALSE(ZOLT_SH_SHEET::Delete(J(R"({"requester": 2001, "object_id": ")" + c + R"("})")));
  EXPECT_EQ(Code(), 1017);
  const std::string d = NewSheet(kAlice);
  response = Json::Value();
  param = J(R"({"requester": 2001, "recycle": false})");
  // A permanent batch delete: `d` is removed, while `bobs` (not the requester's) and the unknown
  // id give the two errors, so only the row of `bobs` is left.
  for (const std::string& id : {d, bobs, std::string("missing")}) param["object_id"].append(id);
  ASSERT_TRUE(ZOLT_SH_SHEET::BatchDelete(response, param));
  EXPECT_EQ(response["errors"].size(), 2u);
  EXPECT_EQ(Show(d), Json::Value());
  EXPECT_NE(Show(bobs), Json::Value());
  EXPECT_EQ(Rows("SELECT object_id FROM sheet"), (std::vector<std::string>{bobs}));
}

// Protection of the copies, each opened as the document model opens it and read back.
TEST_F(SheetLifecycleTest, CopiesOfPlainAndProtectedSpreadsheetsOpen) {
  const std::string image = root_.path("image.png");
  // The file's bytes serve as a marker: a copy's image is compared against them, in the clear or
  // after decryption.
  std::ofstream(image) << "PNGDATA-0123456789";
  const std::string plain = NewSheet(kAlice, R"({"title": "Plain", "tag": ["t1"]})");
  // The image is attached through the drive as a raw metabinary file named "img", with an
  // attachment entry of the same name in the text.
  ASSERT_TRUE(DriveSet(plain, R"({"text": {"attachment": [{"name": "img"}]},
                                  "metabinary_files": [{"format": "raw", "name": "img",
                                  "path": ")" +
                                  image + R"("}]})"));

  // Each call builds a fresh record from an empty Json value and copies `id` for kAlice. The copy
  // must succeed or fail as `ok` says. The new id is returned, or "" on failure. The same "enu"
  // names the texts directory in CopyTitlesAndThePostfix.
  auto copy = [&](const std::string& id, const std::string& extra, bool ok = true) {
    Json::Value param = J(extra);
    param["requester"] = kAlice;
    param["object_id"] = id;
    ZOLTSHSheetPtr record(ZOLT_SH_SHEET::Construct(Json::Value()));
    const bool done = record->Copy("enu", param);
    EXPECT_EQ(done, ok) << extra << " " << Json::toString(ZOLTSHErrStackGet());
    return done ? record->GetObjectId() : std::string();
  };
  // With no password the stored file is read as is. Otherwise CheckSysPass yields the system
  // password from the id, owner and password, and the file is decrypted into the scratch directory
  // and read back.
  auto imageOf = [&](const std::string& id, const std::string& password) {
    std::string path, sysPass;
    EXPECT_TRUE(ZOLTDriveGetMetaBinaryPath("Tabvale", id, "img", path));
    if (password.empty()) {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_TRUE(ZOLT_SH_ENCRYPT::CheckSysPass(id, kAlice, password, sysPass));
    const std::string out = root_.path("decrypted");
    EXPECT_TRUE(ZOLT_SH_ENCRYPT::DecryptFileToPath(path, sysPass, out));
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  // A plain copy, with new tags in metatext and in the catalogue.
  const std::string same = copy(plain, R"({"title": "Same", "tag": ["t2"]})");
  Json::Value now = Show(same);
  EXPECT_EQ(now["text"]["title"], "Same");
  EXPECT_EQ(now["metatext"]["tag"], J(R"(["t2"])"));
  EXPECT_FALSE(now["text"].isMember("tag"));
  // A copy's commit_msg names only its source. The copy also gets its own link_id and its own
  // tags, not the source's "t1".
  EXPECT_EQ(now["commit_msg"], J(R"({"copy_from_object": ")" + plain + R"("})"));
  EXPECT_NE(now["text"]["link_id"], Show(plain)["text"]["link_id"]);
  EXPECT_EQ(Rows("SELECT tag_object_id FROM tag_sheet WHERE sheet_object_id = '" + same + "'"),
            (std::vector<std::string>{"t2"}));
  EXPECT_EQ(Row("SELECT owner, title FROM sheet WHERE object_id = '" + same + "'"),
            std::to_string(kAlice) + "|Same");

  // Protected: the content opens with the password only; the deleted sheet is left out.
  const std::string locked = copy(plain, R"({"encrypt": true, "password": "pw1"})");
  now = Show(locked);
  EXPECT_EQ(now["metatext"]["encrypt"], true);
  EXPECT_TRUE(now["text"]["index"].isString());
  EXPECT_TRUE(now["text"]["sh_1"].isString());
  EXPECT_FALSE(now["text"].isMember("sh_2"));
  EXPECT_EQ(now["text"]["title"], "Plain");
  EXPECT_EQ(Row("SELECT encrypt FROM sheet WHERE object_id = '" + locked + "'"), "t");
  {
    SpreadSheet doc;
    // Opening as the document model does, with pw1, gives back the original index and sheet.
    ASSERT_TRUE(Open(locked, kAlice, "pw1", doc));
    EXPECT_TRUE(doc.IsEncrypt());
    EXPECT_EQ(doc.index, J(kIndex));
    EXPECT_EQ(doc.sheets["sh_1"], J(kSheet1));
  }
  // The copy's image is not stored in the clear, and decrypting it with pw1 gives back the
  // original bytes.
  EXPECT_NE(imageOf(locked, ""), "PNGDATA-0123456789");
  EXPECT_EQ(imageOf(locked, "pw1"), "PNGDATA-0123456789");

  // Protecting it again would encrypt ciphertext: refused, nothing written.
  const std::vector<std::string> before = Everything();
  // Copying `locked` with encrypt true and a new password would encrypt its ciphertext again, so
  // it is refused with 1006.
  copy(locked, R"({"encrypt": true, "password": "pw2"})", false);
  EXPECT_EQ(Code(), 1006);
  // "encrypt" true without a password would flag readable content as protected: refused.
  copy(plain, R"({"encrypt": true})", false);
  EXPECT_EQ(Code(), 1006);
  copy(plain, R"({"encrypt": true, "password": ""})", false);
  EXPECT_EQ(Code(), 1006);
  // Unprotecting with a wrong password.
  copy(locked, R"({"encrypt": false, "password": "wrong"})", false);
  EXPECT_EQ(Code(), 1033);
  copy(locked, R"({"encrypt": false})", false);
  EXPECT_EQ(Code(), 1033);
  EXPECT_EQ(Everything(), before);

  // A protected copy of a protected spreadsheet keeps its password.
  const std::string still = copy(locked, R"({"encrypt": true, "title": "Still"})");
  {
    SpreadSheet doc;
    ASSERT_TRUE(Open(still, kAlice, "pw1", doc));
    EXPECT_EQ(doc.sheets["sh_1"], J(kSheet1));
  }

  // Unprotected: plain content, no stored password, the image in the clear.
  const std::string opened = copy(locked, R"({"encrypt": false, "password": "pw1"})");
  now = Show(opened);
  EXPECT_EQ(now["metatext"]["encrypt"], false);
  EXPECT_FALSE(now["metatext"].isMember("password"));
  EXPECT_EQ(now["text"]["index"], J(kIndex));
  EXPECT_EQ(now["text"]["sh_1"], J(kSheet1));
  EXPECT_EQ(imageOf(opened, ""), "PNGDATA-0123456789");
  {
    SpreadSheet doc;
    ASSERT_TRUE(Open(opened, kAlice, "", doc));
    EXPECT_FALSE(doc.IsEncrypt());
    EXPECT_EQ(doc.sheets["sh_1"], J(kSheet1));
  }
  // A protected spreadsheet that still holds its deleted sheet (encrypted): the unprotected copy
  // leaves it out rather than keep ciphertext in a plain document.
  {
    std::string sysPass;
    // A protected object is built by hand whose text still holds sh_2, encrypted. A random system
    // password encrypts each member and is itself stored under pw3.
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::GenRandPassword(sysPass));
    Json::Value r = J(R"({"ns": "Tabvale", "requester": 0, "id": "full", "category": "sheet",
                          "metatext": {"encrypt": true}})");
    r["owner"] = kAlice;
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(sysPass, "pw3", r["metatext"]["password"]));
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::EncryptStringToBase64(kIndex, sysPass, r["text"]["index"]));
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::EncryptStringToBase64(kSheet1, sysPass, r["text"]["sh_1"]));
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::EncryptStringToBase64(kSheet2, sysPass, r["text"]["sh_2"]));
    ZOLT_DRIVE_OBJECT full;
    ASSERT_TRUE(full.Create(r));
    // Even so the plain copy leaves sh_2 out, because kIndex marks that sheet deleted.
    const std::string clear = copy("full", R"({"encrypt": false, "password": "pw3"})");
    now = Show(clear);
    EXPECT_EQ(now["text"]["index"], J(kIndex));
    EXPECT_EQ(now["text"]["sh_1"], J(kSheet1));
    EXPECT_FALSE(now["text"].isMember("sh_2"));
  }
  // "encrypt" false of a plain source.
  const std::string plainAgain = copy(plain, R"({"encrypt": false})");
  EXPECT_EQ(Show(plainAgain)["text"]["sh_2"], J(kSheet2));
}

// A copy of an earlier version takes everything from that version, also when its protection
// changes.
TEST_F(SheetLifecycleTest, CopyOfAVersionWithAChangeOfProtection) {
  const std::string one = root_.path("one.png"), two = root_.path("two.png");
  std::ofstream(one) << "IMAGE-ONE";
  std::ofstream(two) << "IMAGE-TWO";
  const std::string id = NewSheet(kAlice, R"({"title": "First"})");
  ASSERT_TRUE(DriveSet(id, R"({"text": {"attachment": [{"name": "img"}]}, "metabinary_files":
                               [{"format": "raw", "name": "img", "path": ")" +
                               one + R"("}]})"));
  // The version id after the image "one" is attached. The next write changes the title, sh_1 and
  // the image, so a copy of this version can be told apart.
  const std::string first = Show(id)["version"].asString();
  ASSERT_TRUE(DriveSet(id, R"({"text": {"title": "Second", "sh_1": {"name": "S1", "cells": {}}},
                               "metabinary_files": [{"format": "raw", "name": "img", "path": ")" +
                               two + R"("}]})"));

  Json::Value param = J(R"({"requester": 2001, "encrypt": true, "password": "pw"})");
  param["object_id"] = id;
  param["ver"] = first;
  ZOLTSHSheetPtr record(ZOLT_SH_SHEET::Construct(Json::Value()));
  // A protected copy of the first version: title "First", the original sh_1, and image one
  // encrypted with the copy's system password.
  ASSERT_TRUE(record->Copy("enu", param)) << Json::toString(ZOLTSHErrStackGet());
  EXPECT_EQ(record->GetTitle(), "First");
  SpreadSheet doc;
  ASSERT_TRUE(Open(record->GetObjectId(), kAlice, "pw", doc));
  EXPECT_EQ(doc.GetTitle(), "First");
  EXPECT_EQ(doc.sheets["sh_1"], J(kSheet1));
  // The image of that version, encrypted with the copy's system password.
  std::string path, sysPass, image;
  ASSERT_TRUE(ZOLTDriveGetMetaBinaryPath("Tabvale", record->GetObjectId(), "img", path));
  ASSERT_TRUE(ZOLT_SH_ENCRYPT::CheckSysPass(record->GetObjectId(), kAlice, "pw", sysPass));
  ASSERT_TRUE(ZOLT_SH_ENCRYPT::DecryptFileToPath(path, sysPass, root_.path("image.out")));
  {
    std::ifstream in(root_.path("image.out"));
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(image, "IMAGE-ONE");

  // And back to plain from the protected copy's first version, after its password changed: the
  // version's own password and the current one both open it, another does not.
  const std::string locked = record->GetObjectId();
  const std::string lockedFirst = Show(locked)["version"].asString();
  Json::Value change = J(R"({"text": {"title": "Later"}, "metatext": {}})");
  ASSERT_TRUE(
      ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(sysPass, "new pw", change["metatext"]["password"]));
  ASSERT_TRUE(DriveSet(locked, Json::toString(change)));
  // Unprotecting from the first version succeeds with that version's password "pw" and with the
  // current "new pw", and fails with 1033 for "other".
  for (const char* password : {"pw", "new pw", "other"}) {
    SCOPED_TRACE(password);
    param = J(R"({"requester": 2001, "encrypt": false})");
    param["password"] = password;
    param["object_id"] = locked;
    param["ver"] = lockedFirst;
    ZOLTSHSheetPtr back(ZOLT_SH_SHEET::Construct(Json::Value()));
    if (std::string(password) == "other") {
      EXPECT_FALSE(back->Copy("enu", param));
      EXPECT_EQ(ZOLTSHErrCodeGet(), 1033);
      continue;
    }
    // Each plain copy takes title, sheet and image from that version. The image is read without
    // decryption.
    ASSERT_TRUE(back->Copy("enu", param)) << Json::toString(ZOLTSHErrStackGet());
    EXPECT_EQ(back->GetTitle(), "First");
    EXPECT_EQ(Show(back->GetObjectId())["text"]["sh_1"], J(kSheet1));
    ASSERT_TRUE(ZOLTDriveGetMetaBinaryPath("Tabvale", back->GetObjectId(), "img", path));
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "IMAGE-ONE");
  }
}

TEST_F(SheetLifecycleTest, CopyTitlesAndThePostfix) {
  // Writes the localized untitled title under the scratch root for "enu". A copy of a source
  // without a title uses this text.
  const std::string strings = root_.path("var/packages/Tabvale/target/ui/texts/enu");
  std::filesystem::create_directories(strings);
  std::ofstream(strings + "/strings") << "[sheet]\nuntitled=\"Untitled spreadsheet\"\n";
  const std::string untitled = NewSheet(kAlice);
  const std::string named = NewSheet(kAlice, R"({"title": "Plan"})");
  struct Case {
    std::string source;
    const char* extra;
    const char* title;
  };
  // Cases: the postfix is appended to the given title or to the source's title. With no title
  // given, the source's title is kept. An empty title stays empty.
  const Case cases[] = {
      {untitled, R"x({"title_postfix": " (copy)"})x", "Untitled spreadsheet (copy)"},
      {named, R"x({"title_postfix": " (copy)"})x", "Plan (copy)"},
      {named, R"({"title": "New", "title_postfix": " 2"})", "New 2"},
      {named, R"({})", "Plan"},
      {named, R"({"title": ""})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    Json::Value param = J(c.extra);
    param["requester"] = kAlice;
    param["object_id"] = c.source;
    ZOLTSHSheetPtr record(ZOLT_SH_SHEET::Construct(Json::Value()));
    ASSERT_TRUE(record->Copy("enu", param));
    EXPECT_EQ(record->GetTitle(), c.title);
    // The title is checked both on the record and in the stored text.
    EXPECT_EQ(Show(record->GetObjectId())["text"]["title"].asString(), c.title);
  }
}

// Parameters of the wrong type are refused with 1006 before anything is written.
TEST_F(SheetLifecycleTest, WrongParametersChangeNothing) {
  const std::string id = NewSheet(kAlice, R"({"title": "Keep"})");
  const std::string binned = NewSheet(kAlice, R"({"title": "Binned"})");
  ASSERT_TRUE(ZOLT_SH_SHEET::Delete(
      J(R"({"requester": 2001, "recycle": true, "object_id": ")" + binned + R"("})")));
  // Snapshot before any bad call. It is compared again at the end to show nothing was written.
  const std::vector<std::string> before = Everything();

  // Each entry replaces one member of otherwise valid parameters. It is tried on every operation
  // that reads that member, and each call must fail with 1006.
  const char* bad[] = {
      R"({"requester": "x"})",
      R"({"requester": -1})",
      R"({"requester": 4294967295})",
      R"({"requester": 1.5})",
      R"({"requester": true})",
      R"({"object_id": 5})",
      R"({"object_id": ""})",
      R"({"object_id": ["ok", 7]})",
      R"({"object_id": []})",
      R"({"object_id": {"a": 1}})",
      R"({"title": 5})",
      R"({"brief": ["b"]})",
      R"({"password": 1})",
      R"({"encrypt": "yes"})",
      R"({"tag": "t"})",
      R"({"tag": [1]})",
      R"({"tag": {"a": "b"}})",
      R"({"commit_msg": "x"})",
      R"({"ver": {}})",
      R"({"ver": -3})",
      R"({"ctime": "now"})",
      R"({"mtime": 1.5})",
      R"({"title_postfix": 3})",
      R"({"recycle": "true"})",
      R"({"recycle": 1})",
      R"({"token": 5})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    const Json::Value change = J(text);
    // One base parameter per operation, with the bad member written over it.
    auto param = [&](const std::string& base) {
      Json::Value p = J(base);
      p["requester"] = kAlice;
      p["object_id"] = id;
      for (const std::string& name : change.getMemberNames()) p[name] = change[name];
      return p;
    };
    const bool idOrRequester = change.isMember("object_id") || change.isMember("requester");
    Json::Value response;
    // The skipped members (recycle and token) are not tried on Set, Copy or Create. title_postfix
    // is tried only on Copy here, and a bad object_id is not tried on Create.
    if (!change.isMember("recycle") && !change.isMember("token")) {
      if (!change.isMember("title_postfix")) {
        EXPECT_FALSE(ZOLT_SH_SHEET::Set(response, param(R"({"title": "Changed"})")));
        EXPECT_EQ(Code(), 1006);
      }
      ZOLTSHSheetPtr record(ZOLT_SH_SHEET::Construct(Json::Value()));
      EXPECT_FALSE(record->Copy("enu", param(R"({"title": "Copy"})")));
      EXPECT_EQ(Code(), 1006);
      if (!change.isMember("object_id") && !change.isMember("title_postfix")) {
        Json::Value data = param(R"({"title": "Created"})");
        EXPECT_FALSE(ZOLT_SH_SHEET::Create(response, data));
        EXPECT_EQ(Code(), 1006);
      }
    }
    // BatchSet is tried with every bad member except title_postfix and recycle.
    if (!change.isMember("title_postfix") && !change.isMember("recycle")) {
      EXPECT_FALSE(ZOLT_SH_SHEET::BatchSet(response, param(R"({"brief": "Changed"})")));
      EXPECT_EQ(Code(), 1006);
    }
    // Delete and BatchDelete are tried only with a bad id, requester or recycle flag.
    if (idOrRequester || change.isMember("recycle")) {
      EXPECT_FALSE(ZOLT_SH_SHEET::Delete(param(R"({"recycle": true})")));
      EXPECT_EQ(Code(), 1006);
      EXPECT_FALSE(ZOLT_SH_SHEET::BatchDelete(response, param(R"({"recycle": true})")));
      EXPECT_EQ(Code(), 1006);
    }
    if (idOrRequester) {
      Json::Value restore = param("{}");
      // With a bad requester the id is `binned`, a spreadsheet Restore could otherwise act on, so
      // the requester alone decides the refusal.
      restore["object_id"] = change.isMember("object_id") ? change["object_id"] : binned;
      EXPECT_FALSE(ZOLT_SH_SHEET::Restore(restore));
      EXPECT_EQ(Code(), 1006);
    }
    // Clean reads no id, so only a bad requester is tried.
    if (change.isMember("requester")) {
      EXPECT_FALSE(ZOLT_SH_SHEET::Clean(response, param("{}")));
      EXPECT_EQ(Code(), 1006);
    }
  }
  // A response that is not an object.
  Json::Value notObject = "text";
  // A response that is not a Json object is refused with 1010.
  EXPECT_FALSE(ZOLT_SH_SHEET::BatchDelete(
      notObject, J(R"({"requester": 2001, "recycle": true, "object_id": ")" + id + R"("})")));
  EXPECT_EQ(Code(), 1010);

  // 10,000 ids in one batch: refused as a whole.
  Json::Value many = J(R"({"requester": 2001, "recycle": true, "brief": "x"})");
  // The first of the 10,000 ids is real. The refusal with 1006 leaves it untouched, as the final
  // snapshot shows.
  for (int i = 0; i < 10000; ++i) many["object_id"].append(i == 0 ? id : "id-" + std::to_string(i));
  Json::Value response;
  EXPECT_FALSE(ZOLT_SH_SHEET::BatchDelete(response, many));
  EXPECT_EQ(Code(), 1006);
  EXPECT_FALSE(ZOLT_SH_SHEET::BatchSet(response, many));
  EXPECT_EQ(Code(), 1006);
  EXPECT_EQ(Everything(), before);
}

// Ids with quotes are ordinary ids: they reach the catalogue only escaped.
TEST_F(SheetLifecycleTest, IdsWithQuotes) {
  const std::string odd = "it's \"odd\"'); DROP TABLE sheet; --";
  // Created through the drive, so the id with quotes never passes through the sheet layer before
  // the batch.
  Json::Value r = J(R"({"ns": "Tabvale", "requester": 0, "owner": 2001, "category": "sheet",
                        "text": {"title": "Odd", "index": {}}})");
  r["id"] = odd;
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Create(r));
  const std::string plain = NewSheet(kAlice);

  Json::Value response;
  Json::Value param = J(R"({"requester": 2001, "recycle": true})");
  param["object_id"].append(odd);
  param["object_id"].append(plain);
  param["object_id"].append("no' OR '1'='1");
  // Both real ids go to the bin. Only the unknown quoted id is reported, with 1015, and the count
  // of binned rows stays at two.
  ASSERT_TRUE(ZOLT_SH_SHEET::BatchDelete(response, param));
  EXPECT_EQ(response["errors"], J(R"([{"code": 1015, "object_id": "no' OR '1'='1"}])"));
  EXPECT_EQ(Rows("SELECT count(*) FROM sheet WHERE recycle"), (std::vector<std::string>{"2"}));

  response = Json::Value();
  Json::Value set = J(R"({"requester": 2001, "title": "x"})");
  set["object_id"] = param["object_id"];
  ASSERT_TRUE(ZOLT_SH_SHEET::BatchSet(response, set));
  // Errors come in the order of the ids: the two binned ones with 1022, then the unknown one with
  // 1015. The odd id is set after parsing, so its quotes need no escaping in the JSON literal.
  Json::Value errors = J(R"([{"code": 1022}, {"code": 1022, "object_id": ")" + plain +
                         R"("}, {"code": 1015, "object_id": "no' OR '1'='1"}])");
  errors[0]["object_id"] = odd;
  EXPECT_EQ(response["errors"], errors);
  Json::Value restore = J(R"({"requester": 2001})");
  restore["object_id"] = odd;
  // Restore finds the quoted id, and its catalogue row, looked up by title, reads recycle f.
  ASSERT_TRUE(ZOLT_SH_SHEET::Restore(restore));
  EXPECT_EQ(Row("SELECT recycle FROM sheet WHERE title = 'Odd'"), "f");
  // Clean removes `plain`, the only spreadsheet left in the bin, and leaves "Odd" as the only
  // catalogue row.
  ASSERT_TRUE(ZOLT_SH_SHEET::Clean(response, J(R"({"requester": 2001})")));
  EXPECT_EQ(Rows("SELECT title FROM sheet ORDER BY 1"), (std::vector<std::string>{"Odd"}));
}

}  // namespace
}  // namespace zoltsh::testing
