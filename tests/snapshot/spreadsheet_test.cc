// The stored spreadsheet through the real Drive store: selective loads, saves as new versions,
// protected documents, and the errors of a damaged or foreign object.
#include "snapshot/spreadsheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/zoltsh_error.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "json/json_text.h"
#include "support/temp_root.h"

namespace {

using zoltsh::SpreadSheet;

// Parses JSON text for the tests; a parse failure is recorded as a non-fatal failure naming the
// text, and the value is still returned so the test goes on.
Json::Value J(const char* text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

// Reads a whole file as bytes; a path that cannot be opened extracts nothing and so gives an empty
// string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs fn and returns the code of any ZoltError it throws, or 0 when it returns normally, so tests
// compare against 0 to assert success; other exception types are not caught here and reach the
// test framework.
template <typename Fn>
int CodeOf(Fn&& fn) {
  try {
    fn();
  } catch (const zoltsh::ZoltError& e) {
    return e.code;
  }
  return 0;
}

// Fixture for tests that go through the real Drive store; root_ is set up for each test, and
// ProtectedDocument scans its directory for stored file contents.
class SpreadSheetStore : public ::testing::Test {
 public:
  // A plain document: sheets sh_1 ("First", cell A1 = 1) and sh_2 ("Second"), order sh_2, sh_1,
  // and a deleted sh_3.
  static Json::Value PlainText() {
    // sh_3 appears under index.sheets marked deleted but is left out of "order", and sh_2 has no
    // "deleted" member at all, so loads see two visible sheets.
    return J(R"({
      "title": "Budget",
      "index": {"maxIndex": 3, "order": ["sh_2", "sh_1"], "editors": [],
                "schemaVersion": 1,
                "sheets": {"sh_1": {"deleted": false, "title": "First"},
                           "sh_2": {"title": "Second"},
                           "sh_3": {"deleted": true, "title": "Gone"}}},
      "sh_1": {"cells": {"0": {"0": {"v": 1}}}},
      "sh_2": {"cells": {"4": {"2": {"v": "two"}}}},
      "sh_3": {"cells": {}}})");
  }

 protected:
  // Creates the object as requester 0 with owner 1001; text and metatext are swapped into the
  // request instead of copied, and metatext is sent only when given. The ASSERT returns from this
  // helper only, not from the calling test.
  void Create(const std::string& id, Json::Value text, Json::Value metatext = Json::Value()) {
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 0;
    req["owner"] = 1001;
    req["text"].swap(text);
    if (!metatext.isNull()) req["metatext"].swap(metatext);
    ZOLT_DRIVE_OBJECT object;
    ASSERT_TRUE(object.Create(req)) << ZOLTDriveErrCodeGet();
  }

  // Builds a load request as requester 1001 whose field.text always asks for "index" plus each
  // named sheet; a version string, when given, selects a past version.
  static Json::Value Request(const std::string& id, std::initializer_list<const char*> sheets,
                             const char* version = nullptr) {
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 1001;
    Json::Value& text = req["field"]["text"];
    text["index"] = true;
    for (const char* sheet : sheets) text[sheet] = true;
    if (version != nullptr) req["version"] = version;
    return req;
  }

  // Save request whose commit message the store keeps as given;
  // LoadsOnlySelectedSheetsAndSavesOnlyThose checks the stored form is exactly
  // {"editors":[editor],"listable":true}.
  static Json::Value SaveRequest(const std::string& id, unsigned editor) {
    Json::Value req(Json::objectValue);
    req["ns"] = "Tabvale";
    req["id"] = id;
    req["requester"] = 1001;
    req["commit_msg"]["listable"] = true;
    req["commit_msg"]["editors"].append(editor);
    return req;
  }

  // Reads the stored file for one text key, so a test can compare its bytes before and after a
  // save.
  static std::string TextFile(const std::string& id, const std::string& key) {
    std::string path;
    EXPECT_TRUE(ZOLTDriveGetTextPath("Tabvale", id, key, path));
    return ReadFile(path);
  }

  // Counts stored versions as requester 0: Create leaves 1, and each successful save adds one, as
  // the later tests check.
  static int VersionCount(const std::string& id) {
    Json::Value req = J(R"({"ns":"Tabvale","requester":0})");
    req["id"] = id;
    ZOLT_DRIVE_OBJECT_VERSION_LIST list;
    int total = 0;
    EXPECT_TRUE(list.ListVersion(req, total));
    return total;
  }

  zoltsh::testing::TempRoot root_;
};

// A default SpreadSheet writes only an index holding empty or zero defaults and schemaVersion 1.
TEST(SpreadSheet, NewObjectSerialisesToAnEmptyIndex) {
  SpreadSheet doc;
  Json::Value text(Json::objectValue);
  doc.toDriveText(text, "");
  EXPECT_EQ(Json::toString(text),
            R"({"index":{"editors":[],"maxIndex":0,"order":[],"schemaVersion":1,"sheets":{}}})");
}

// HasSheet is true for index entries that are not marked deleted, while GetSheetById throws 1032
// for any sheet that was never loaded.
TEST(SpreadSheet, OrderEditorsAndSheetEntries) {
  SpreadSheet doc;
  Json::Value text = SpreadSheetStore::PlainText();
  doc.fromDriveText(text, "");
  EXPECT_EQ(doc.GetTitle(), "Budget");
  EXPECT_EQ(doc.GetMaxIndex(), 3);
  EXPECT_TRUE(doc.HasSheet("sh_1"));
  EXPECT_TRUE(doc.HasSheet("sh_2"));  // no "deleted" member: not deleted
  EXPECT_FALSE(doc.HasSheet("sh_3"));
  EXPECT_FALSE(doc.HasSheet("sh_9"));
  EXPECT_EQ(doc.sheets.count("sh_3"), 0u);  // never loaded: "order" does not list it
  EXPECT_EQ(CodeOf([&] { doc.GetSheetById("sh_3"); }), 1032);
  EXPECT_EQ(CodeOf([&] { doc.GetSheetById("sh_1"); }), 0);

  // SetOrder accepts any permutation of the visible sheets, here both orders of sh_1 and sh_2.
  doc.SetOrder(J(R"(["sh_1","sh_2"])"));
  EXPECT_EQ(Json::toString(doc.GetOrder()), R"(["sh_1","sh_2"])");
  doc.SetOrder(J(R"(["sh_2","sh_1"])"));
  EXPECT_EQ(Json::toString(doc.GetOrder()), R"(["sh_2","sh_1"])");
  // Wrong counts, and orders of the right length that would hide a visible sheet.
  for (const char* bad : {R"(["sh_1","sh_2","sh_3"])", R"(["sh_1","sh_1"])", R"(["sh_1","sh_3"])",
                          R"(["sh_1",2])", R"({"a":"sh_1","b":"sh_2"})"}) {
    // Each bad order throws 1006, and the check that follows proves a rejected order leaves the
    // previous one in place.
    EXPECT_EQ(CodeOf([&] { doc.SetOrder(J(bad)); }), 1006) << bad;
    EXPECT_EQ(Json::toString(doc.GetOrder()), R"(["sh_2","sh_1"])") << bad;
  }

  // std::set iterates in ascending order, 7, 1001, 1026, which is the order the stored editors
  // array shows.
  std::set<unsigned> editors = {1026, 7, 1001};
  doc.SetEditors(editors.begin(), editors.end());
  EXPECT_EQ(Json::toString(doc.GetEditors()), "[7,1001,1026]");
}

// Without an index the load fails with 1031; an index of the wrong shape fails with 1016; an index
// whose "order" is not an array loads but lists no sheet, so sh_1 stays unloaded. Every case
// leaves sheets empty.
TEST(SpreadSheet, DamagedTextsFailWithTheirCodes) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {R"({"sh_1":{}})", 1031},
      {"null", 1031},
      {R"({"index":{"sheets":{}}})", 1016},
      {R"({"index":[1,2]})", 1016},
      // An "order" that is not an array lists no sheet, but the index loads.
      {R"({"index":{"order":"sh_1"},"sh_1":{}})", 0},
      {R"({"index":{"order":{"a":"sh_1"}},"sh_1":{}})", 0},
      {R"({"index":{"order":null},"sh_1":{}})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SpreadSheet doc;
    Json::Value text = J(c.text);
    EXPECT_EQ(CodeOf([&] { doc.fromDriveText(text, ""); }), c.code);
    EXPECT_TRUE(doc.sheets.empty());
  }
}

// Loads only sh_1, edits it and saves; the save makes version 2, the stored sh_2 file keeps its
// exact bytes, and a fresh load of both sheets sees the edit next to the untouched sh_2.
TEST_F(SpreadSheetStore, LoadsOnlySelectedSheetsAndSavesOnlyThose) {
  Create("doc", PlainText());
  const std::string storedSecond = TextFile("doc", "sh_2");
  SpreadSheet doc;
  doc.LoadFromDrive(Request("doc", {"sh_1"}), "");
  EXPECT_FALSE(doc.IsEncrypt());
  EXPECT_EQ(doc.sheets.size(), 1u);
  EXPECT_EQ(CodeOf([&] { doc.GetSheetById("sh_2"); }), 1032);
  doc.sheets["sh_1"]["cells"]["0"]["0"]["v"] = 42;
  doc.SaveToDrive(SaveRequest("doc", 1001), "");

  EXPECT_EQ(VersionCount("doc"), 2);
  EXPECT_EQ(TextFile("doc", "sh_2"), storedSecond);
  SpreadSheet again;
  again.LoadFromDrive(Request("doc", {"sh_1", "sh_2"}), "");
  EXPECT_EQ(again.sheets["sh_1"]["cells"]["0"]["0"]["v"], 42);
  EXPECT_EQ(again.sheets["sh_2"]["cells"]["4"]["2"]["v"], "two");

  // Asking for text false reads the object without its text, enough to check the commit message of
  // the latest save.
  ZOLT_DRIVE_OBJECT object;
  Json::Value get = J(R"({"ns":"Tabvale","id":"doc","requester":0,"field":{"text":false}})");
  ASSERT_TRUE(object.Get(get));
  EXPECT_EQ(Json::toString(object.get_ref_commit_msg()), R"({"editors":[1001],"listable":true})");
}

// Requester 4294967295, the largest unsigned value, is refused with 1015; no version is added and
// the in-memory edit and order survive, so the same object can then be saved by requester 1001.
TEST_F(SpreadSheetStore, FailedSaveKeepsTheDocumentInMemoryAndStored) {
  Create("doc", PlainText());
  SpreadSheet doc;
  doc.LoadFromDrive(Request("doc", {"sh_1"}), "");
  doc.sheets["sh_1"]["cells"]["0"]["0"]["v"] = "unsaved";
  Json::Value anonymous = SaveRequest("doc", 1001);
  anonymous["requester"] = 4294967295u;  // may not write
  EXPECT_EQ(CodeOf([&] { doc.SaveToDrive(anonymous, ""); }), 1015);
  EXPECT_EQ(VersionCount("doc"), 1);
  EXPECT_EQ(doc.sheets["sh_1"]["cells"]["0"]["0"]["v"], "unsaved");
  EXPECT_EQ(Json::toString(doc.GetOrder()), R"(["sh_2","sh_1"])");
  // The document is whole, so the same object can be saved by someone who may.
  doc.SaveToDrive(SaveRequest("doc", 1001), "");
  EXPECT_EQ(VersionCount("doc"), 2);
}

// Version "1" is the one Create made, so loading it returns the original cell value 1 despite the
// later save.
TEST_F(SpreadSheetStore, PastVersionLoads) {
  Create("doc", PlainText());
  SpreadSheet doc;
  doc.LoadFromDrive(Request("doc", {"sh_1"}), "");
  doc.sheets["sh_1"]["cells"]["0"]["0"]["v"] = "changed";
  doc.SaveToDrive(SaveRequest("doc", 1001), "");

  SpreadSheet old;
  old.LoadFromDrive(Request("doc", {"sh_1"}, "1"), "");
  EXPECT_EQ(old.sheets["sh_1"]["cells"]["0"]["0"]["v"], 1);
}

// A missing object fails with 1016, while a stored object without an index fails with 1031, the
// same code as parsing a text without one.
TEST_F(SpreadSheetStore, MissingObjectOrIndex) {
  SpreadSheet doc;
  EXPECT_EQ(CodeOf([&] { doc.LoadFromDrive(Request("nothing", {}), ""); }), 1016);
  Create("bare", J(R"({"title":"no index"})"));
  SpreadSheet bare;
  EXPECT_EQ(CodeOf([&] { bare.LoadFromDrive(Request("bare", {}), ""); }), 1031);
}

// With false, both visible sheets load and deleted sh_3 is skipped; passing true for this
// document, made without metatext, fails with 1016, as does an unknown id.
TEST_F(SpreadSheetStore, LoadAllReadsEveryVisibleSheetOfAPlainDocument) {
  Create("doc", PlainText());
  SpreadSheet doc;
  doc.LoadAllFromDrive(1001, "doc", false);
  EXPECT_EQ(doc.sheets.size(), 2u);
  EXPECT_EQ(doc.GetTitle(), "Budget");
  SpreadSheet refused;
  EXPECT_EQ(CodeOf([&] { refused.LoadAllFromDrive(1001, "doc", true); }), 1016);
  EXPECT_EQ(CodeOf([&] { refused.LoadAllFromDrive(1001, "missing", false); }), 1016);
}

// A protected document made the way the catalogue makes one: random system password stored under
// the document password, every text field encrypted with the system password.
class ProtectedDocument : public SpreadSheetStore {
 protected:
  // Distinctive strings searched for in raw stored files, to show neither cell text nor sheet
  // title is written in plain form.
  static constexpr const char* kMarker = "PLAINTEXT-MARKER-7319";
  static constexpr const char* kTitleMarker = "SECRET-SHEET-TITLE-4421";

  // Generates a random system password and stores it in metatext.password, encrypted under "open
  // sesame", then writes the text encrypted with that system password. Index and sheets are filled
  // directly, and the title marker sits in the index so the index is checked as well.
  void SetUp() override {
    std::string sysPass;
    ASSERT_TRUE(ZOLT_SH_ENCRYPT::GenRandPassword(sysPass));
    Json::Value metatext(Json::objectValue);
    metatext["encrypt"] = true;
    ASSERT_TRUE(
        ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(sysPass, "open sesame", metatext["password"]));
    SpreadSheet doc;
    doc.index["maxIndex"] = 1;
    doc.index["order"].append("sh_1");
    doc.index["sheets"]["sh_1"]["title"] = kTitleMarker;
    doc.sheets["sh_1"]["cells"]["0"]["0"]["v"] = kMarker;
    Json::Value text(Json::objectValue);
    doc.toDriveText(text, sysPass);
    Create("secret", std::move(text), std::move(metatext));
  }

  // True when some file under the root holds needle.
  bool AnyFileHolds(const std::string& needle) {
    // Walks every file under the root recursively, reads each one whole and stops at the first
    // that contains needle.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.dir())) {
      if (entry.is_regular_file() && ReadFile(entry.path()).find(needle) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

// No stored file holds either marker before or after the save, yet loading with the document
// password gives back both the cell and the title, and the saved edit reads back.
TEST_F(ProtectedDocument, LoadsWithThePasswordAndSavesEncrypted) {
  EXPECT_FALSE(AnyFileHolds(kMarker));
  EXPECT_FALSE(AnyFileHolds(kTitleMarker));
  SpreadSheet doc;
  doc.LoadFromDrive(Request("secret", {"sh_1"}), "open sesame");
  EXPECT_TRUE(doc.IsEncrypt());
  EXPECT_EQ(doc.sheets["sh_1"]["cells"]["0"]["0"]["v"], kMarker);
  EXPECT_EQ(doc.index["sheets"]["sh_1"]["title"], kTitleMarker);
  doc.sheets["sh_1"]["cells"]["1"]["0"]["v"] = std::string(kMarker) + "-2";
  doc.SaveToDrive(SaveRequest("secret", 1001), "open sesame");

  EXPECT_EQ(VersionCount("secret"), 2);
  EXPECT_FALSE(AnyFileHolds(kMarker));
  EXPECT_FALSE(AnyFileHolds(kTitleMarker));
  SpreadSheet again;
  again.LoadFromDrive(Request("secret", {"sh_1"}), "open sesame");
  EXPECT_EQ(again.sheets["sh_1"]["cells"]["1"]["0"]["v"], std::string(kMarker) + "-2");
}

// An empty password, one with an extra character and one in capitals all fail with 1033, load no
// sheet and add no version.
TEST_F(ProtectedDocument, WrongOrMissingPasswordChangesNothing) {
  for (const char* password : {"", "open sesame!", "OPEN SESAME"}) {
    SCOPED_TRACE(password);
    SpreadSheet doc;
    EXPECT_EQ(CodeOf([&] { doc.LoadFromDrive(Request("secret", {"sh_1"}), password); }), 1033);
    EXPECT_TRUE(doc.sheets.empty());
  }
  EXPECT_EQ(VersionCount("secret"), 1);
}

// Overwrites the sh_1 field with two strings, a number and an unencrypted object; with the right
// password each load fails with 1016 as a read error.
TEST_F(ProtectedDocument, DamagedFieldsFailAsReadErrors) {
  for (const char* damaged : {R"("Zm9vYmFy")", R"("U2FsdGVkX1")", "17", R"({"cells":{}})"}) {
    SCOPED_TRACE(damaged);
    Json::Value req = J(R"({"ns":"Tabvale","id":"secret","requester":0})");
    req["text"]["sh_1"] = J(damaged);
    ZOLT_DRIVE_OBJECT object;
    ASSERT_TRUE(object.Set(req));
    SpreadSheet doc;
    EXPECT_EQ(CodeOf([&] { doc.LoadFromDrive(Request("secret", {"sh_1"}), "open sesame"); }), 1016);
  }
}

// The whole swap moves the index and every sheet key, deleted sh_3 included, into dst and leaves
// other members such as title in src.
TEST(SwapAllSheetContent, MovesSheetsAndIndexButNothingElse) {
  Json::Value src = SpreadSheetStore::PlainText();
  Json::Value dst(Json::objectValue);
  EXPECT_TRUE(ZOLTSHSwapAllSheetContent(src, dst));
  EXPECT_TRUE(dst.isMember("sh_1") && dst.isMember("sh_2") && dst.isMember("sh_3"));
  EXPECT_TRUE(dst["index"].isObject());
  EXPECT_EQ(src["title"], "Budget");
  EXPECT_FALSE(dst.isMember("title"));
}

// Deleted sh_3 is left in src; the call returns false when there is no index, or when the index
// holds only an empty order.
TEST(SwapAllSheetContent, WithoutDeletedLeavesDeletedSheetsBehind) {
  Json::Value src = SpreadSheetStore::PlainText();
  Json::Value dst(Json::objectValue);
  EXPECT_TRUE(ZOLTSHSwapAllSheetContentWithoutDeleted(src, "", dst));
  EXPECT_TRUE(dst.isMember("sh_1") && dst.isMember("sh_2") && dst.isMember("index"));
  EXPECT_FALSE(dst.isMember("sh_3"));
  EXPECT_TRUE(src["sh_3"].isObject());
  Json::Value noIndex = J(R"({"sh_1":{}})");
  EXPECT_FALSE(ZOLTSHSwapAllSheetContentWithoutDeleted(noIndex, "", dst));
  Json::Value badIndex = J(R"({"index":{"order":[]}})");
  EXPECT_FALSE(ZOLTSHSwapAllSheetContentWithoutDeleted(badIndex, "", dst));
}

}  // namespace
