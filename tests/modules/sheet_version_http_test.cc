// "ZOLT.Tabvale.Sheet.Version" ("list", "get", "restore") through a real host, with the
// catalogue, the indexer and the socket.io test peer: spreadsheets edited through the snapshot
// service, their versions listed, read and restored (plain, protected after a password change,
// taken while in the recycle bin), what other users may do, and bad input. The catalogue side's
// current-version query is called in-process on the same root.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/named_mutex.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_sheet.h"
#include "drive/zolt_drive.h"
#include "sheet/sheet.h"
#include "sheet_http_fixture.h"
#include "snapshot/spreadsheet.h"

namespace Json {
// Values in failure messages as JSON text.
inline void PrintTo(const Value& value, std::ostream* os) { *os << toString(value); }
}  // namespace Json

namespace zoltsh::testing {
namespace {

constexpr const char* kVersionApi = "ZOLT.Tabvale.Sheet.Version";

int Code(const Reply& r) { return r.json["error"]["code"].asInt(); }

class SheetVersionHttp : public SheetHttpFixture {
 protected:
  Reply CallV(const std::string& user, const std::string& api, const std::string& method,
              const Json::Value& params) {
    return HostCall(host_->port(), api, method, params, Sid(user));
  }
  Reply Version(const std::string& user, const std::string& method, const Json::Value& params) {
    return CallV(user, kVersionApi, method, params);
  }

  // A new spreadsheet of `user` through "create" (protected when a password is given).
  std::string NewSheet(const std::string& user, const std::string& title,
                       const std::string& password = "") {
    Json::Value params(Json::objectValue);
    params["title"] = title;
    if (!password.empty()) params["password"] = password;
    Reply r = CallV(user, kSheetApi, "create", params);
    EXPECT_TRUE(r.json["success"].asBool()) << r.body;
    return r.json["data"]["object_id"].asString();
  }

  // Writes `text` into A1 of the first sheet through the snapshot service as alice, the command
  // naming the editors `uids`: one new version.
  void WriteA1(const std::string& id, const std::string& text, const std::vector<unsigned>& uids,
               const std::string& password = "") {
    Json::Value params(Json::objectValue);
    params["object_id"] = id;
    Json::Value& commands = params["commands"] = Json::Value(Json::arrayValue);
    for (unsigned uid : uids) {
      Json::Value command = SheetJson(R"({"cmd": "value", "id": "sh_1", "changes": [[0, 0, ""]]})");
      command["uid"] = uid;
      command["changes"][0][2] = text;
      commands.append(command);
    }
    if (!password.empty()) params["password"] = password;
    Reply r = CallV("alice", "ZOLT.Tabvale.Snapshot", "create", params);
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  }

  // The object as the store has it (text, metatext, record), at `version` ("" the current one).
  static Json::Value Show(const std::string& id, const std::string& version = "") {
    Json::Value r = SheetJson(R"({"ns": "Tabvale", "requester": 0})");
    r["id"] = id;
    if (!version.empty()) r["version"] = version;
    ZOLT_DRIVE_OBJECT obj;
    if (!obj.Get(r)) return Json::Value();
    Json::Value out;
    obj.toJson(Json::Value(), out);
    return out;
  }

  // The store's version names of `id`, newest first, with the listable ones.
  static std::vector<std::string> StoreVersions(const std::string& id, bool listableOnly = false) {
    Json::Value r = SheetJson(R"({"ns": "Tabvale", "requester": 0})");
    r["id"] = id;
    if (listableOnly) r["filter"]["listable"] = true;
    ZOLT_DRIVE_OBJECT_VERSION_LIST list;
    int total = 0, listable = 0;
    EXPECT_GE(list.ListVersion(r, total, listable), 0);
    std::vector<std::string> names;
    for (const ZOLT_DRIVE_OBJECT_VERSION& v : list) names.push_back(v.get_ref_version());
    return names;
  }

  // A1 of the first sheet of `id` as the snapshot service's sheet "get" answers it to alice.
  Json::Value A1(const std::string& id, const std::string& password = "") {
    Json::Value params(Json::objectValue);
    params["object_id"] = id;
    params["sheet_id"] = "sh_1";
    if (!password.empty()) params["password"] = password;
    Reply r = CallV("alice", "ZOLT.Tabvale.Snapshot.Sheet", "get", params);
    Json::Value content;
    EXPECT_TRUE(Json::fromString(content, r.body)) << r.body;
    return content["cells"]["0"]["0"]["v"];
  }

  std::string Catalogue(const std::string& columns, const std::string& id) {
    return db_.Value("SELECT " + columns + " FROM sheet WHERE object_id = '" + id + "'");
  }

  static void Share(const std::string& id, unsigned uid, const std::string& perm) {
    Json::Value r = SheetJson(R"({"ns": "Tabvale", "requester": 0,
                                  "acl": {"enabled": true, "vexo_user": {}}})");
    r["id"] = id;
    r["acl"]["vexo_user"][std::to_string(uid)]["perm"] = perm;
    r["acl"]["vexo_user"][std::to_string(uid)]["inherit"] = false;
    ZOLT_DRIVE_OBJECT obj;
    ASSERT_TRUE(obj.Set(r));
  }

  static Json::Value Params(const std::string& id, const std::string& ver = "") {
    Json::Value p(Json::objectValue);
    p["object_id"] = id;
    if (!ver.empty()) p["ver"] = ver;
    return p;
  }
};

// Five edits through the snapshot service; the list shows them with their editors by name, the
// listable filter and its total, pages; one version is read, one restored: the content is that
// version's, the restore is a new version of its own, and the editors are told to reload.
TEST_F(SheetVersionHttp, EditedSpreadsheetIsListedReadAndRestored) {
  const std::string id = NewSheet("alice", "Budget");
  const std::vector<std::vector<unsigned>> editors = {
      {kAliceUid}, {kBobUid}, {kAliceUid, kCarolUid}, {kCarolUid}, {kBobUid}};
  for (size_t i = 0; i < editors.size(); ++i)
    WriteA1(id, "edit " + std::to_string(i + 1), editors[i]);
  const std::vector<std::string> store = StoreVersions(id);
  const std::vector<std::string> listable = StoreVersions(id, true);
  ASSERT_GE(store.size(), 6u) << "create and five edits";
  ASSERT_EQ(listable.size(), 5u) << "the five edits are listable";

  Reply all = Version("alice", "list", Params(id));
  ASSERT_TRUE(all.json["success"].asBool()) << all.body;
  const Json::Value& data = all.json["data"];
  EXPECT_EQ(data["count"].asUInt(), store.size());
  EXPECT_EQ(data["total"].asUInt(), store.size());
  EXPECT_EQ(data["offset"], 0);
  ASSERT_EQ(data["versions"].size(), store.size());
  for (Json::ArrayIndex i = 0; i < data["versions"].size(); ++i) {
    SCOPED_TRACE(i);
    const Json::Value& v = data["versions"][i];
    EXPECT_EQ(v["id"].asUInt(), i + 1) << "running number";
    EXPECT_EQ(v["version"], store[i]);
    EXPECT_EQ(v["object_id"], id);
  }
  // Newest first: the fifth edit by bob, ..., the first by alice.
  const std::vector<std::vector<std::string>> names = {
      {"bob"}, {"carol"}, {"alice", "carol"}, {"bob"}, {"alice"}};
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    Json::Value expected(Json::arrayValue);
    for (const std::string& name : names[i]) expected.append(name);
    EXPECT_EQ(data["versions"][static_cast<Json::ArrayIndex>(i)]["commit_msg"]["editors"],
              expected);
  }

  Json::Value filtered = Params(id);
  filtered["filter"]["listable"] = true;
  filtered["offset"] = 1;
  filtered["limit"] = 2;
  Reply page = Version("alice", "list", filtered);
  ASSERT_TRUE(page.json["success"].asBool()) << page.body;
  EXPECT_EQ(page.json["data"]["count"], 2);
  EXPECT_EQ(page.json["data"]["offset"], 1);
  EXPECT_EQ(page.json["data"]["total"], 5) << "the listable versions";
  ASSERT_EQ(page.json["data"]["versions"].size(), 2u);
  EXPECT_EQ(page.json["data"]["versions"][0]["id"], 1);
  EXPECT_EQ(page.json["data"]["versions"][0]["version"], listable[1]);
  EXPECT_EQ(page.json["data"]["versions"][1]["id"], 2);
  EXPECT_EQ(page.json["data"]["versions"][1]["version"], listable[2]);
  Json::Value notListable = Params(id);
  notListable["filter_not"]["listable"] = true;
  Reply others = Version("alice", "list", notListable);
  ASSERT_TRUE(others.json["success"].asBool()) << others.body;
  EXPECT_EQ(others.json["data"]["count"].asUInt(), store.size() - 5);
  EXPECT_EQ(others.json["data"]["total"].asUInt(), store.size()) << "all versions";

  // The second edit ("edit 2" by bob) is read and restored.
  const std::string second = listable[3];
  Reply read = Version("alice", "get", Params(id, second));
  ASSERT_TRUE(read.json["success"].asBool()) << read.body;
  EXPECT_EQ(read.json["data"]["version"]["version"], second);
  EXPECT_EQ(read.json["data"]["version"]["commit_msg"],
            SheetJson(R"({"listable": true, "editors": [1002]})"));
  const Json::Value old = Show(id, second);

  Reply restored = Version("alice", "restore", Params(id, second));
  ASSERT_TRUE(restored.json["success"].asBool()) << restored.body;
  const Json::Value now = Show(id);
  EXPECT_EQ(restored.json["data"]["ver"], now["version"]);
  EXPECT_EQ(restored.json["data"]["object_id"], id);
  EXPECT_EQ(now["text"]["index"], old["text"]["index"]);
  EXPECT_EQ(now["text"]["sh_1"], old["text"]["sh_1"]);
  EXPECT_EQ(A1(id), "edit 2");
  EXPECT_EQ(now["mtime"], old["mtime"]) << "the version's modification time";
  EXPECT_EQ(now["commit_msg"], SheetJson(R"({"editors": [1001], "listable": false})"));
  EXPECT_EQ(StoreVersions(id).size(), store.size() + 1) << "the restore is a version of its own";
  EXPECT_EQ(Catalogue("version", id), now["version"].asString());

  const Json::Value reload = PeerEvents("reload");
  ASSERT_EQ(reload.size(), 1u);
  EXPECT_EQ(reload[0], SheetJson("[[\"" + id + "\"]]"));
  const std::vector<std::string> events = PeerEventNames();
  const auto flush = std::find(events.begin(), events.end(), "flush");
  const auto reloaded = std::find(events.begin(), events.end(), "reload");
  EXPECT_TRUE(flush < reloaded) << "pending edits are stored before the restore";

  // The restored content can be edited on.
  WriteA1(id, "edit 6", {kAliceUid});
  EXPECT_EQ(A1(id), "edit 6");
}

// A version saved while the spreadsheet was in the recycle bin brings back its content, never its
// place: the live spreadsheet stays where it is, and one in the bin stays in the bin.
TEST_F(SheetVersionHttp, RestoreKeepsTheCurrentPlaceOfTheSpreadsheet) {
  const std::string id = NewSheet("alice", "Moved");
  WriteA1(id, "before the bin", {kAliceUid});
  Json::Value toBin = Params(id);
  toBin["recycle"] = true;
  Reply del = CallV("alice", kSheetApi, "delete", toBin);
  ASSERT_TRUE(del.json["success"].asBool()) << del.body;
  const std::string inBin = Show(id)["version"].asString();
  ASSERT_TRUE(Show(id)["text"]["recycle"].asBool());
  Reply back = CallV("alice", kSheetApi, "restore", Params(id));
  ASSERT_TRUE(back.json["success"].asBool()) << back.body;
  const Json::Value beforeRestore = Show(id);
  ASSERT_FALSE(beforeRestore["text"]["recycle"].asBool());

  Reply r = Version("alice", "restore", Params(id, inBin));
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(r.json["data"]["recycle"], false);
  Json::Value now = Show(id);
  EXPECT_EQ(now["text"]["recycle"], beforeRestore["text"]["recycle"]);
  EXPECT_EQ(now["text"]["parent_id"], beforeRestore["text"]["parent_id"]);
  EXPECT_EQ(now["parent_id"], beforeRestore["parent_id"]);
  EXPECT_FALSE(now["text"].isMember("old_parent_id"));
  EXPECT_EQ(Catalogue("recycle", id), "f");
  EXPECT_EQ(A1(id), "before the bin");
  Reply listed = CallV("alice", kSheetApi, "get", Params(id));
  EXPECT_TRUE(listed.json["success"].asBool()) << listed.body;

  // In the bin, a version saved outside it leaves the spreadsheet in the bin.
  const std::string outside = StoreVersions(id, true)[0];
  del = CallV("alice", kSheetApi, "delete", toBin);
  ASSERT_TRUE(del.json["success"].asBool()) << del.body;
  const Json::Value binned = Show(id);
  r = Version("alice", "restore", Params(id, outside));
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  now = Show(id);
  EXPECT_TRUE(now["text"]["recycle"].asBool());
  EXPECT_EQ(now["text"]["parent_id"], binned["text"]["parent_id"]);
  EXPECT_EQ(now["parent_id"], binned["parent_id"]);
  EXPECT_EQ(Catalogue("recycle", id), "t");
}

// A protected spreadsheet whose password changed: the current password opens and restores its
// earlier versions; a wrong one writes nothing.
TEST_F(SheetVersionHttp, ProtectedVersionsOpenWithTheCurrentPasswordAfterAChange) {
  const std::string id = NewSheet("alice", "Secret", "old pw");
  WriteA1(id, "secret 1", {kAliceUid}, "old pw");
  WriteA1(id, "secret 2", {kBobUid}, "old pw");
  const std::string first = StoreVersions(id, true)[1];
  Json::Value change = Params(id);
  change["password"] = "old pw";
  change["new_password"] = "new pw";
  Reply changed = CallV("alice", kSheetApi, "set", change);
  ASSERT_TRUE(changed.json["success"].asBool()) << changed.body;

  Reply listed = Version("alice", "list", Params(id));
  ASSERT_TRUE(listed.json["success"].asBool()) << listed.body;
  EXPECT_EQ(listed.json["data"]["versions"][1]["commit_msg"]["editors"], SheetJson(R"(["bob"])"));

  const size_t before = StoreVersions(id).size();
  for (const char* wrong : {"", "nope", "NEW PW"}) {
    SCOPED_TRACE(wrong);
    Json::Value p = Params(id, first);
    p["password"] = wrong;
    Reply refused = Version("alice", "restore", p);
    EXPECT_EQ(Code(refused), ZOLTSH_ERR_PASSWORD) << refused.body;
    EXPECT_EQ(StoreVersions(id).size(), before) << "nothing written";
  }

  Json::Value p = Params(id, first);
  p["password"] = "new pw";
  Reply r = Version("alice", "restore", p);
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(r.json["data"]["encrypt"], true);
  const Json::Value now = Show(id);
  const Json::Value old = Show(id, first);
  EXPECT_EQ(now["text"]["sh_1"], old["text"]["sh_1"]) << "moved as stored";
  EXPECT_TRUE(now["text"]["index"].isString()) << "still encrypted";
  EXPECT_EQ(A1(id, "new pw"), "secret 1");
  // The protection and the new password stay as they are.
  Json::Value check = Params(id);
  check["password"] = "new pw";
  Reply opens = CallV("alice", "ZOLT.Tabvale.Sheet.Encrypt", "check", check);
  EXPECT_TRUE(opens.json["success"].asBool()) << opens.body;
  EXPECT_EQ(now["metatext"]["password"], Show(id, StoreVersions(id)[1])["metatext"]["password"]);
}

// Commit-message editors that are no uid are dropped from the list; unknown uids give "".
TEST_F(SheetVersionHttp, EditorsThatAreNoUidAreDropped) {
  const std::string id = NewSheet("alice", "Editors");
  Json::Value r = SheetJson(R"({"ns": "Tabvale", "requester": 0, "text": {"brief": "x"},
      "commit_msg": {"listable": true, "editors": [1002, "x", -4, true, 4242, "1003"]}})");
  r["id"] = id;
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Set(r));
  Json::Value p = Params(id);
  p["filter"]["listable"] = true;
  Reply listed = Version("alice", "list", p);
  ASSERT_TRUE(listed.json["success"].asBool()) << listed.body;
  ASSERT_EQ(listed.json["data"]["count"], 1);
  EXPECT_EQ(listed.json["data"]["versions"][0]["commit_msg"]["editors"],
            SheetJson(R"(["bob", ""])"));
}

// Versions that do not exist, of another spreadsheet, with "/" or "..": the method's codes, nothing
// written; missing parameters 114.
TEST_F(SheetVersionHttp, BadVersionIdsAreRefused) {
  const std::string id = NewSheet("alice", "Short");
  WriteA1(id, "one", {kAliceUid});
  const std::string longer = NewSheet("alice", "Long");
  for (int i = 0; i < 5; ++i) WriteA1(longer, "x" + std::to_string(i), {kAliceUid});
  const std::string foreign = StoreVersions(longer)[0];  // a name this spreadsheet never had
  const size_t before = StoreVersions(id).size();
  ASSERT_GT(std::stoul(foreign), before);
  const Json::Value current = Show(id);

  for (const std::string& ver :
       {foreign, std::string("999999"), std::string("0"), std::string("../1"), std::string("1/.."),
        std::string(".."), std::string("a/b"), std::string("-1"), std::string("1 "),
        std::string("/etc/passwd")}) {
    SCOPED_TRACE(ver);
    Reply got = Version("alice", "get", Params(id, ver));
    EXPECT_EQ(Code(got), 117) << got.body;
    EXPECT_TRUE(got.json["error"]["errors"].isMember("zoltdrive")) << got.body;
    Reply restored = Version("alice", "restore", Params(id, ver));
    EXPECT_EQ(Code(restored), ZOLTSH_ERR_DRIVE_GET) << restored.body;
  }
  EXPECT_EQ(StoreVersions(id).size(), before);
  EXPECT_EQ(Show(id)["text"], current["text"]);

  const struct {
    const char* method;
    const char* params;
    int code;
  } cases[] = {
      {"restore", R"({"object_id": "%ID%"})", 114},
      {"restore", R"({"ver": "1"})", 114},
      {"restore", R"({"object_id": "%ID%", "ver": 1})", 114},
      {"restore", R"({"object_id": "%ID%", "ver": ""})", ZOLTSH_ERR_USER_INPUT},
      {"get", R"({"ver": "1"})", 114},
      {"list", R"({})", 114},
      {"list", R"({"object_id": "%ID%", "offset": "1"})", 114},
      {"list", R"({"object_id": "%ID%", "filter": []})", 114},
      {"list", R"({"object_id": "no such sheet"})", 117},
      {"get", R"({"object_id": "no such sheet", "ver": "1"})", 117},
      {"restore", R"({"object_id": "no such sheet", "ver": "1"})", ZOLTSH_ERR_DRIVE_GET},
  };
  for (const auto& c : cases) {
    std::string text = c.params;
    const size_t at = text.find("%ID%");
    if (at != std::string::npos) text.replace(at, 4, id);
    SCOPED_TRACE(std::string(c.method) + " " + text);
    Reply r = Version("alice", c.method, SheetJson(text));
    EXPECT_EQ(Code(r), c.code) << r.body;
  }
  EXPECT_EQ(StoreVersions(id).size(), before);
  EXPECT_TRUE(PeerEvents("reload", 1, 300).empty()) << "no reload for a failed restore";
}

// Other users: without access nothing is listed, read or restored; a reader lists and reads but
// cannot restore.
TEST_F(SheetVersionHttp, OtherUsersNeedTheirRights) {
  const std::string id = NewSheet("alice", "Private");
  WriteA1(id, "mine", {kAliceUid});
  const std::string ver = StoreVersions(id, true)[0];
  const size_t before = StoreVersions(id).size();

  EXPECT_EQ(Code(Version("carol", "list", Params(id))), 117);
  EXPECT_EQ(Code(Version("carol", "get", Params(id, ver))), 117);
  EXPECT_EQ(Code(Version("carol", "restore", Params(id, ver))), ZOLTSH_ERR_DRIVE_GET);
  EXPECT_EQ(Code(Version("", "list", Params(id))), 119) << "no session";

  Share(id, kBobUid, "ro");
  Reply listed = Version("bob", "list", Params(id));
  EXPECT_TRUE(listed.json["success"].asBool()) << listed.body;
  Reply read = Version("bob", "get", Params(id, ver));
  EXPECT_TRUE(read.json["success"].asBool()) << read.body;
  EXPECT_EQ(Code(Version("bob", "restore", Params(id, ver))), ZOLTSH_ERR_DRIVE_SET);
  EXPECT_EQ(StoreVersions(id).size(), before + 1) << "only the share was written";
  EXPECT_TRUE(PeerEvents("reload", 1, 300).empty());
}

// ---- the library side, where the web API cannot show a case ----

// An unprotected version whose index marks a sheet deleted writes no content for that sheet.
TEST_F(SheetVersionHttp, RestoreOfAPlainVersionLeavesDeletedSheetsOut) {
  const std::string id = NewSheet("alice", "Sheets");
  Json::Value r = SheetJson(R"({"ns": "Tabvale", "requester": 0, "commit_msg": {}, "text": {
      "index": {"maxIndex": 2, "order": ["sh_1"], "editors": [], "schemaVersion": 1,
                "sheets": {"sh_1": {"deleted": false, "title": "A"},
                           "sh_2": {"deleted": true, "title": "B"}}},
      "sh_1": {"rowCount": 10, "colCount": 10, "cells": {"0": {"0": {"v": "old a"}}}},
      "sh_2": {"rowCount": 10, "colCount": 10, "cells": {"0": {"0": {"v": "old b"}}}}}})");
  r["id"] = id;
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Set(r));
  const std::string old = obj.get_ref_version();
  r["text"]["sh_1"]["cells"]["0"]["0"]["v"] = "new a";
  r["text"]["sh_2"]["cells"]["0"]["0"]["v"] = "new b";
  ASSERT_TRUE(obj.Set(r));

  Json::Value param = Params(id, old);
  param["requester"] = kAliceUid;
  Json::Value response;
  ASSERT_TRUE(ZOLT_SH_SHEET::RestoreVersion(response, param, ""));
  const Json::Value now = Show(id);
  EXPECT_EQ(now["text"]["sh_1"]["cells"]["0"]["0"]["v"], "old a");
  EXPECT_EQ(now["text"]["sh_2"]["cells"]["0"]["0"]["v"], "new b") << "the deleted sheet untouched";
  EXPECT_EQ(response["ver"], now["version"]);
}

// A restore waits for the document's lock, which a save of the snapshot service holds from
// reading the document to writing it back, so neither writes over the other's sheets.
TEST_F(SheetVersionHttp, RestoreWaitsForTheDocumentsLock) {
  const std::string id = NewSheet("alice", "Locked");
  WriteA1(id, "first", {kAliceUid});
  WriteA1(id, "second", {kAliceUid});
  const std::string first = StoreVersions(id, true)[1];
  const size_t before = StoreVersions(id).size();

  utils::NamedMutex saving(id);
  ASSERT_TRUE(saving.Acquire(0));
  Json::Value param = Params(id, first);
  param["requester"] = kAliceUid;
  bool restored = false;
  std::thread restore([&] {
    Json::Value response;
    restored = ZOLT_SH_SHEET::RestoreVersion(response, param, "");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(StoreVersions(id).size(), before) << "nothing written while the lock is held";
  saving.Release();
  restore.join();
  EXPECT_TRUE(restored);
  EXPECT_EQ(StoreVersions(id).size(), before + 1);
  EXPECT_EQ(A1(id), "first");
}

// A version whose protection differs from the current one's is refused: its content would not
// open under the current protection.
TEST_F(SheetVersionHttp, RestoreRefusesAVersionOfAnotherProtection) {
  const std::string id = NewSheet("alice", "Flip", "pw");
  Json::Value r = SheetJson(R"({"ns": "Tabvale", "requester": 0, "commit_msg": {},
                                "metatext": {"encrypt": false, "password": null}})");
  r["id"] = id;
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Set(r));  // now flagged plain, its content still encrypted
  const std::string protectedVersion = StoreVersions(id).back();
  const size_t before = StoreVersions(id).size();
  Json::Value param = Params(id, protectedVersion);
  param["requester"] = kAliceUid;
  Json::Value response;
  EXPECT_FALSE(ZOLT_SH_SHEET::RestoreVersion(response, param, "pw"));
  EXPECT_EQ(StoreVersions(id).size(), before);
}

// The catalogue's current versions of a set of spreadsheets.
TEST_F(SheetVersionHttp, LatestVersionsComeFromTheCatalogue) {
  const std::string a = NewSheet("alice", "A");
  const std::string b = NewSheet("bob", "B");
  WriteA1(a, "changed", {kAliceUid});
  Json::Value out;
  Json::Value ids(Json::arrayValue);
  for (const std::string& id : {a, std::string("no such sheet"), b}) ids.append(id);
  ASSERT_TRUE(ZOLTSHGetSheetLatestVersion(out, ids));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out[a], Show(a)["version"]);
  EXPECT_EQ(out[b], Show(b)["version"]);

  Json::Value one;
  ASSERT_TRUE(ZOLTSHGetSheetLatestVersion(one, Json::Value(a)));
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(one[a], Show(a)["version"]);

  const struct {
    const char* ids;
    int code;
  } refused[] = {
      {R"(["no such sheet", "nor this"])", ZOLTSH_ERR_DRIVE_GET},
      {R"("it's'; DROP TABLE sheet; --")", ZOLTSH_ERR_DRIVE_GET},
      {"[]", ZOLTSH_ERR_BAD_PARAMETER},
      {R"("")", ZOLTSH_ERR_BAD_PARAMETER},
      {R"(["a", ""])", ZOLTSH_ERR_BAD_PARAMETER},
      {R"(["a", 5])", ZOLTSH_ERR_BAD_PARAMETER},
      {"5", ZOLTSH_ERR_BAD_PARAMETER},
      {"null", ZOLTSH_ERR_BAD_PARAMETER},
      {R"({"a": "b"})", ZOLTSH_ERR_BAD_PARAMETER},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.ids);
    Json::Value untouched = SheetJson(R"({"kept": true})");
    EXPECT_FALSE(ZOLTSHGetSheetLatestVersion(untouched, SheetJson(c.ids)));
    EXPECT_EQ(ZOLTSHErrCodeGet(), c.code);
    EXPECT_EQ(untouched, SheetJson(R"({"kept": true})"));
  }
  EXPECT_NE(db_.Value("SELECT count(*) FROM sheet"), "0") << "the table is still there";
}

}  // namespace
}  // namespace zoltsh::testing
