// Changing spreadsheets through the management API end to end ("set", "delete", "clean",
// "restore"): the host with both modules, the real catalogue and indexer, the Drive store and the
// socket.io test peer standing in for the collaboration server. Spreadsheets are made in this
// process through the library (the indexer puts them in the catalogue before Create returns).
//
// What is checked: each method's story with the notifications the peer records and the
// maintenance job after each success; password changes of protected spreadsheets and the refusal
// of one for a plain spreadsheet; what a second user may and may not change; bad input of every
// kind; a stopped peer and one that never acknowledges.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/account.h"
#include "common/zoltsh_db.h"
#include "common/zoltsh_error.h"
#include "core/zolt_root.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "sheet/sheet.h"
#include "sheet_http_fixture.h"
#include "snapshot/spreadsheet.h"

namespace zoltsh::testing {
namespace {

class SheetChangeHttp : public SheetHttpFixture {
 protected:
  // Creates a spreadsheet of `owner` titled `title` with one empty sheet; protected by
  // `password` when it is not empty. Returns its id.
  std::string NewSheet(unsigned owner, const std::string& title, const std::string& password = "") {
    Json::Value data(Json::objectValue);
    data["requester"] = owner;
    data["title"] = title;
    std::string sysPass;
    if (!password.empty()) {
      EXPECT_TRUE(ZOLT_SH_ENCRYPT::GenRandPassword(sysPass));
      EXPECT_TRUE(ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(sysPass, password, data["password"]));
      data["encrypt"] = true;
    }
    SpreadSheet doc;
    doc.CreateSheet("", true);
    const std::vector<unsigned> editors{owner};
    doc.SetEditors(editors.begin(), editors.end());
    doc.toDriveText(data, sysPass);
    Json::Value response;
    EXPECT_TRUE(ZOLT_SH_SHEET::Create(response, data)) << Json::toString(ZOLTSHErrStackGet());
    const std::string id = response["object_id"].asString();
    EXPECT_FALSE(id.empty());
    return id;
  }

  // The stored object as the system sees it (null when it is gone).
  static Json::Value Show(const std::string& id) {
    Json::Value r(Json::objectValue);
    r["ns"] = "Tabvale";
    r["requester"] = 0;
    r["id"] = id;
    ZOLT_DRIVE_OBJECT obj;
    if (!obj.Get(r)) return Json::Value();
    Json::Value out;
    obj.toJson(Json::Value(), out);
    return out;
  }
  // Every object of the namespace, for "nothing changed".
  static std::vector<std::string> Everything() {
    ZOLT_DRIVE_OBJECT_LIST list;
    int total = 0;
    EXPECT_GE(list.ListObject(SheetJson(R"({"ns": "Tabvale", "requester": 0})"), total), 0);
    std::vector<std::string> all;
    for (const ZOLT_DRIVE_OBJECT& obj : list) {
      Json::Value out;
      obj.toJson(Json::Value(), out);
      all.push_back(Json::toString(out));
    }
    return all;
  }
  static void SetAcl(const std::string& id, const std::string& acl) {
    Json::Value r(Json::objectValue);
    r["ns"] = "Tabvale";
    r["requester"] = 0;
    r["id"] = id;
    r["acl"] = SheetJson(acl);
    ZOLT_DRIVE_OBJECT obj;
    ASSERT_TRUE(obj.Set(r)) << id;
  }
  static bool InRecycle(const std::string& id) {
    const Json::Value obj = Show(id);
    return obj["text"]["recycle"].isBool() && obj["text"]["recycle"].asBool();
  }

  Reply CallJson(const std::string& user, const std::string& method, const Json::Value& params) {
    return HostCall(host_->port(), kSheetApi, method, params, Sid(user));
  }

  void ResetPeer() {
    httplib::Client client("127.0.0.1", peer_->port());
    auto res = client.Post("/reset", "", "application/json");
    ASSERT_TRUE(res && res->status == 200);
  }
  // No event named `event` arrives within waitMs.
  bool NoEvent(const std::string& event, int waitMs = 1500) {
    return PeerEvents(event, 1, waitMs).empty();
  }

  // Every event name the peer received, in order. (The record is held while it is read: a range
  // over a member of the temporary record would outlive it.)
  std::vector<std::string> EventNames() {
    const Json::Value record = peer_->Record();
    std::vector<std::string> names;
    for (const Json::Value& e : record["events"]) names.push_back(e["event"].asString());
    return names;
  }

  // The maintenance job's counter.
  long long VacuumCount() const {
    Json::Value v;
    Json::fromFile(v, ZOLTRootPath(kZOLTSHVacuumFile));
    return v["vacuum_cnt"].isIntegral() ? v["vacuum_cnt"].asLargestInt() : 0;
  }
  // Waits until the counter passes `before` (the job runs after the answer).
  bool VacuumRanSince(long long before) const {
    for (int i = 0; i < 200; ++i) {
      if (VacuumCount() > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Restarts the host with its log going to a file of this test's root, and returns that path.
  std::string HostLogToFile() {
    const std::string path = root_.path("host.log");
    logEnv_ = std::make_unique<ScopedEnv>("ZOLT_LOG_FILE", path);
    StartHost();
    return path;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Waits until the file holds `text`.
  static bool LogHas(const std::string& path, const std::string& text, int waitMs = 15000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (ReadFile(path).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  std::unique_ptr<ScopedEnv> logEnv_;
};

// The string ids of a request's "object_id" (one string or an array).
Json::Value RequestedIdsOf(const Json::Value& objectId) {
  Json::Value ids(Json::arrayValue);
  if (objectId.isString()) ids.append(objectId);
  if (objectId.isArray()) {
    for (const Json::Value& id : objectId) {
      if (id.isString()) ids.append(id);
    }
  }
  return ids;
}

Json::Value Ids(const std::vector<std::string>& ids) {
  Json::Value out(Json::arrayValue);
  for (const std::string& id : ids) out.append(id);
  return out;
}

void ExpectError(const Reply& reply, int code) {
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.json["success"].asBool()) << reply.body;
  EXPECT_EQ(reply.json["error"]["code"], code) << reply.body;
}

// ---- set --------------------------------------------------------------------------------------

TEST_F(SheetChangeHttp, SetRetitlesTwoSheetsWithOneSetInfoAndRunsTheMaintenanceJob) {
  const std::string a = NewSheet(kAliceUid, "A");
  const std::string b = NewSheet(kAliceUid, "B");
  const long long before = VacuumCount();
  Json::Value params(Json::objectValue);
  params["object_id"] = Ids({a, b});
  params["title"] = "Budget \"2027\"";
  params["brief"] = "plans";
  Reply r = CallJson("alice", "set", params);
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(r.json["data"]["errors"], Json::Value(Json::arrayValue)) << r.body;
  ASSERT_EQ(r.json["data"]["data"].size(), 2u) << r.body;
  for (const std::string& id : {a, b}) {
    SCOPED_TRACE(id);
    const Json::Value obj = Show(id);
    EXPECT_EQ(obj["text"]["title"], "Budget \"2027\"");
    EXPECT_EQ(obj["text"]["brief"], "plans");
  }
  const Json::Value infos = PeerEvents("set_info");
  ASSERT_EQ(infos.size(), 1u) << Json::toString(infos);
  EXPECT_EQ(infos[0][0], Ids({a, b}));
  EXPECT_EQ(infos[0][1], SheetJson(R"({"title": "Budget \"2027\""})"));
  EXPECT_TRUE(NoEvent("reload", 500));
  EXPECT_TRUE(VacuumRanSince(before));

  // Without "title" no "set_info".
  ResetPeer();
  r = Call("alice", "set", R"({"object_id": ")" + a + R"(", "brief": "other"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(Show(a)["text"]["brief"], "other");
  EXPECT_TRUE(NoEvent("set_info"));
}

TEST_F(SheetChangeHttp, SetChangesThePasswordOfAProtectedSheetAndReloadsIt) {
  const std::string id = NewSheet(kAliceUid, "Locked", "old-pw");
  const Json::Value before = Show(id);
  ASSERT_TRUE(before["metatext"]["encrypt"].asBool());
  const Json::Value indexBefore = before["text"]["index"];

  // A wrong old password: 1033, nothing written, no reload.
  Reply r = Call("alice", "set",
                 R"({"object_id": ")" + id + R"(", "password": "wrong", "new_password": "n"})");
  ExpectError(r, 1033);
  EXPECT_EQ(Show(id), before);

  // The same password twice changes nothing about the protection and sends no reload.
  r = Call("alice", "set",
           R"({"object_id": ")" + id +
               R"(", "title": "Same", "password": "old-pw", "new_password": "old-pw"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  Json::Value now = Show(id);
  EXPECT_EQ(now["text"]["title"], "Same");
  EXPECT_EQ(now["metatext"]["password"], before["metatext"]["password"]);
  EXPECT_EQ(now["metatext"]["encrypt"], true);
  ASSERT_EQ(PeerEvents("set_info").size(), 1u);
  EXPECT_TRUE(NoEvent("reload"));

  // A real change: the new password opens the document, the old one no longer does; the content
  // (encrypted with the system password) is untouched; the peer is told to reload.
  const long long vacuum = VacuumCount();
  r = Call("alice", "set",
           R"({"object_id": ")" + id + R"(", "password": "old-pw", "new_password": "new-pw"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  now = Show(id);
  EXPECT_NE(now["metatext"]["password"], before["metatext"]["password"]);
  EXPECT_EQ(now["metatext"]["encrypt"], true);
  EXPECT_EQ(now["text"]["index"], indexBefore);
  EXPECT_TRUE(ZOLT_SH_ENCRYPT::CheckSysPass(id, kAliceUid, "new-pw"));
  EXPECT_FALSE(ZOLT_SH_ENCRYPT::CheckSysPass(id, kAliceUid, "old-pw"));
  std::string sysPass;
  ASSERT_TRUE(ZOLT_SH_ENCRYPT::CheckSysPass(id, kAliceUid, "new-pw", sysPass));
  Json::Value index;
  ASSERT_TRUE(
      ZOLT_SH_ENCRYPT::DecryptStringFromBase64(now["text"]["index"].asString(), sysPass, index));
  EXPECT_TRUE(index["sheets"].isObject()) << Json::toString(index);
  const Json::Value reloads = PeerEvents("reload");
  ASSERT_EQ(reloads.size(), 1u) << Json::toString(reloads);
  EXPECT_EQ(reloads[0][0], Ids({id}));
  EXPECT_TRUE(VacuumRanSince(vacuum));

  // A password change names one spreadsheet only: 117 for an array, nothing written.
  const Json::Value changed = Show(id);
  r = Call("alice", "set",
           R"({"object_id": [")" + id + R"("], "password": "new-pw", "new_password": "x"})");
  ExpectError(r, 117);
  EXPECT_EQ(Show(id), changed);
}

TEST_F(SheetChangeHttp, SetRefusesAPasswordChangeOfAPlainSheet) {
  const std::string id = NewSheet(kAliceUid, "Plain");
  const Json::Value before = Show(id);
  const long long vacuum = VacuumCount();
  Reply r = Call(
      "alice", "set",
      R"({"object_id": ")" + id + R"(", "title": "T", "password": "any", "new_password": "new"})");
  ExpectError(r, 1006);
  EXPECT_EQ(Show(id), before);
  EXPECT_FALSE(Show(id)["metatext"].isMember("password"));
  EXPECT_TRUE(NoEvent("reload"));
  EXPECT_TRUE(EventNames().empty());
  EXPECT_EQ(VacuumCount(), vacuum);

  // A new password alone (no old one) does not switch protection on either.
  r = Call("alice", "set", R"({"object_id": ")" + id + R"(", "new_password": "new"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_FALSE(Show(id)["metatext"].isMember("password"));
  EXPECT_NE(Show(id)["metatext"]["encrypt"], true);
}

// A failing "set" always answers an error with the library's code: never success, never the
// host's answer for a handler that set nothing (108).
TEST_F(SheetChangeHttp, FailingSetAnswersTheLibrarysCode) {
  const std::string id = NewSheet(kAliceUid, "Binned");
  ASSERT_TRUE(Call("alice", "delete", R"({"object_id": ")" + id + R"(", "recycle": true})")
                  .json["success"]
                  .asBool());
  const Json::Value before = Show(id);
  const struct {
    const char* params;
    int code;
  } rows[] = {
      {R"({"object_id": "%ID%", "title": "x"})", 1022},  // in the recycle bin
      {R"({"object_id": "%ID%", "ctime": 1.5})", 1006},  // not an integer
      {R"({"object_id": "%ID%", "tag": [1]})", 1006},    // not strings
      {R"({"object_id": "%ID%", "password": "a", "new_password": "b"})", 1006},  // plain
  };
  for (const auto& row : rows) {
    std::string params = row.params;
    params.replace(params.find("%ID%"), 4, id);
    SCOPED_TRACE(params);
    Reply r = Call("alice", "set", params);
    ExpectError(r, row.code);
    EXPECT_NE(r.json["error"]["code"], 108);
  }
  EXPECT_EQ(Show(id), before);
}

// ---- delete, clean, restore -------------------------------------------------------------------

TEST_F(SheetChangeHttp, DeleteToTheRecycleBinKicksThenFlushesAndRestoreBringsBack) {
  const std::string a = NewSheet(kAliceUid, "A");
  const std::string b = NewSheet(kAliceUid, "B");
  long long vacuum = VacuumCount();
  Json::Value params(Json::objectValue);
  params["object_id"] = Ids({a, b});
  params["recycle"] = true;
  Reply r = CallJson("alice", "delete", params);
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(r.json["data"], Json::Value(Json::objectValue)) << r.body;
  EXPECT_TRUE(InRecycle(a));
  EXPECT_TRUE(InRecycle(b));
  // "kick_all" and then "flush", on one connection.
  ASSERT_EQ(PeerEvents("flush").size(), 1u);
  EXPECT_EQ(EventNames(), (std::vector<std::string>{"kick_all", "flush"}));
  const Json::Value kicks = PeerEvents("kick_all");
  ASSERT_EQ(kicks.size(), 1u);
  Json::Value kickArgs(Json::arrayValue);
  kickArgs.append(Ids({a, b}));
  kickArgs.append("delete");
  EXPECT_EQ(kicks[0], kickArgs);
  EXPECT_EQ(PeerEvents("flush")[0][0], Ids({a, b}));
  EXPECT_TRUE(VacuumRanSince(vacuum));

  // Restore of a string.
  vacuum = VacuumCount();
  r = Call("alice", "restore", R"({"object_id": ")" + a + R"("})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_TRUE(r.json["data"].isNull()) << r.body;
  EXPECT_FALSE(InRecycle(a));
  EXPECT_TRUE(VacuumRanSince(vacuum));
  // Restoring a live spreadsheet: 1019.
  ExpectError(Call("alice", "restore", R"({"object_id": ")" + a + R"("})"), 1019);

  // Restore of an array with a non-string element: 1010; the ids before it stay restored, the
  // ones after it stay in the bin.
  const std::string c = NewSheet(kAliceUid, "C");
  params["object_id"] = Ids({c});
  ASSERT_TRUE(CallJson("alice", "delete", params).json["success"].asBool());
  Json::Value mixed = Ids({b});
  mixed.append(7);
  mixed.append(c);
  Json::Value restore(Json::objectValue);
  restore["object_id"] = mixed;
  r = CallJson("alice", "restore", restore);
  ExpectError(r, 1010);
  EXPECT_FALSE(InRecycle(b));
  EXPECT_TRUE(InRecycle(c));
  restore["object_id"] = Ids({c});
  r = CallJson("alice", "restore", restore);
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_FALSE(InRecycle(c));
}

TEST_F(SheetChangeHttp, DeleteForGoodKicksOnlyAndCleanEmptiesOnlyTheCallersBin) {
  const std::string gone = NewSheet(kAliceUid, "Gone");
  Reply r = Call("alice", "delete", R"({"object_id": ")" + gone + R"("})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_TRUE(Show(gone).isNull());
  const Json::Value kicks = PeerEvents("kick_all");
  ASSERT_EQ(kicks.size(), 1u);
  EXPECT_EQ(kicks[0].size(), 1u) << "no reason element";
  EXPECT_EQ(kicks[0][0], Ids({gone}));
  EXPECT_TRUE(NoEvent("flush"));

  // Each user's bin: clean removes the caller's binned spreadsheets only.
  const std::string aliceBinned = NewSheet(kAliceUid, "A binned");
  const std::string aliceLive = NewSheet(kAliceUid, "A live");
  const std::string bobBinned = NewSheet(kBobUid, "B binned");
  ASSERT_TRUE(Call("alice", "delete", R"({"object_id": ")" + aliceBinned + R"(", "recycle": true})")
                  .json["success"]
                  .asBool());
  ASSERT_TRUE(Call("bob", "delete", R"({"object_id": ")" + bobBinned + R"(", "recycle": true})")
                  .json["success"]
                  .asBool());
  const long long vacuum = VacuumCount();
  r = Call("alice", "clean", "{}");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(r.json["data"], Json::Value(Json::objectValue)) << r.body;
  EXPECT_TRUE(Show(aliceBinned).isNull());
  EXPECT_FALSE(Show(aliceLive).isNull());
  EXPECT_TRUE(InRecycle(bobBinned));
  EXPECT_TRUE(VacuumRanSince(vacuum));
  // An empty bin: success, nothing removed.
  r = Call("alice", "clean", "{}");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_FALSE(Show(aliceLive).isNull());
  // Without a session: refused, nothing removed.
  r = Call("", "clean", "{}");
  EXPECT_FALSE(r.json["success"].asBool()) << r.body;
  EXPECT_TRUE(InRecycle(bobBinned));
}

// ---- two users --------------------------------------------------------------------------------

// alice owns four spreadsheets: shared with bob "ro" by user, with the group "team" (alice and
// bob) "rw", public "ro", and one not shared. bob and carol change what their rights allow and
// nothing else; a refused change leaves the stored object as it was and notifies nobody.
TEST_F(SheetChangeHttp, SecondUsersChangeWhatTheyMayAndNothingElse) {
  const std::optional<ZOLT::Account::Group> team = ZOLT::Account::GetGroupByName("team");
  ASSERT_TRUE(team.has_value());
  const std::string byUser = NewSheet(kAliceUid, "by user");
  const std::string byGroup = NewSheet(kAliceUid, "by group");
  const std::string pub = NewSheet(kAliceUid, "public");
  const std::string priv = NewSheet(kAliceUid, "private");
  SetAcl(byUser, R"({"enabled": true, "vexo_user": {"1002": {"perm": "ro", "inherit": false}}})");
  // Shared with carol too: bob must not learn that from an answer.
  SetAcl(byGroup, R"({"enabled": true, "vexo_user": {"1003": {"perm": "ro", "inherit": false}},
                      "vexo_group": {")" +
                      std::to_string(team->gid) + R"(": {"perm": "rw", "inherit": false}}})");
  SetAcl(pub, R"({"enabled": true, "public": {"perm": "ro", "inherit": false}})");

  struct Refused {
    const char* user;
    std::string id;
    const char* method;
    const char* extra;
  };
  const std::vector<Refused> refused = {
      {"bob", byUser, "set", R"("title": "bob was here")"},
      {"bob", byUser, "delete", R"("recycle": true)"},
      {"bob", byUser, "delete", R"("recycle": false)"},
      {"bob", byGroup, "delete", R"("recycle": false)"},  // deleting for good needs the owner
      {"bob", priv, "set", R"("title": "bob was here")"},
      {"bob", priv, "delete", R"("recycle": true)"},
      {"carol", byUser, "set", R"("title": "carol was here")"},
      {"carol", byGroup, "set", R"("title": "carol was here")"},
      {"carol", byGroup, "delete", R"("recycle": true)"},
      {"carol", pub, "set", R"("title": "carol was here")"},
      {"carol", pub, "delete", R"("recycle": true)"},
      {"carol", priv, "delete", R"("recycle": false)"},
  };
  const std::vector<std::string> before = Everything();
  for (const Refused& row : refused) {
    SCOPED_TRACE(std::string(row.user) + " " + row.method + " " + row.id + " " + row.extra);
    Reply r =
        Call(row.user, row.method, R"({"object_id": [")" + row.id + R"("], )" + row.extra + "}");
    // Batch methods answer success with the id among "errors"; never a change.
    ASSERT_EQ(r.status, 200);
    if (r.json["success"].asBool()) {
      ASSERT_EQ(r.json["data"]["errors"].size(), 1u) << r.body;
      EXPECT_EQ(r.json["data"]["errors"][0]["object_id"], row.id) << r.body;
      EXPECT_TRUE(r.json["data"]["data"].empty()) << r.body;
    }
  }
  // Without a session nothing is changed, not even the public spreadsheet.
  for (const char* method : {"set", "delete", "restore", "clean"}) {
    SCOPED_TRACE(method);
    Reply r = Call("", method, R"({"object_id": ")" + pub + R"(", "title": "anonymous"})");
    EXPECT_FALSE(r.json["success"].asBool()) << r.body;
  }
  EXPECT_EQ(Everything(), before);
  // Tags are the owner's, even for a user who may write.
  Reply r = Call("bob", "set", R"({"object_id": ")" + byGroup + R"(", "tag": ["mine"]})");
  ExpectError(r, 1020);
  // A password change of another user's spreadsheet that he may only read.
  r = Call("carol", "set",
           R"({"object_id": ")" + pub + R"(", "password": "a", "new_password": "b"})");
  EXPECT_FALSE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(Everything(), before);
  EXPECT_TRUE(NoEvent("set_info"));
  EXPECT_TRUE(PeerEvents("kick_all", 1, 200).empty());
  EXPECT_TRUE(EventNames().empty()) << Json::toString(peer_->Record());

  // What "rw" allows: retitle (with "set_info"), move to the recycle bin (alice's bin) and back.
  r = Call("bob", "set", R"({"object_id": ")" + byGroup + R"(", "title": "edited by bob"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_TRUE(r.json["data"]["errors"].empty()) << r.body;
  EXPECT_EQ(Show(byGroup)["text"]["title"], "edited by bob");
  // The answer shows the sharing as bob may see it: his group, not the other users.
  ASSERT_EQ(r.json["data"]["data"].size(), 1u) << r.body;
  const Json::Value& acl = r.json["data"]["data"][0]["acl"];
  EXPECT_FALSE(acl.isMember("vexo_user")) << r.body;
  EXPECT_TRUE(acl["vexo_group"].isMember(std::to_string(team->gid))) << r.body;
  ASSERT_EQ(PeerEvents("set_info").size(), 1u);
  EXPECT_EQ(PeerEvents("set_info")[0][0], Ids({byGroup}));

  // A batch of an allowed and a refused id: only the changed one is notified.
  ResetPeer();
  Json::Value params(Json::objectValue);
  params["object_id"] = Ids({byGroup, byUser});
  params["recycle"] = true;
  r = CallJson("bob", "delete", params);
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  ASSERT_EQ(r.json["data"]["errors"].size(), 1u) << r.body;
  EXPECT_EQ(r.json["data"]["errors"][0]["object_id"], byUser);
  EXPECT_TRUE(InRecycle(byGroup));
  EXPECT_FALSE(InRecycle(byUser));
  const Json::Value kicks = PeerEvents("kick_all");
  ASSERT_EQ(kicks.size(), 1u);
  EXPECT_EQ(kicks[0][0], Ids({byGroup}));
  EXPECT_EQ(PeerEvents("flush")[0][0], Ids({byGroup}));

  // bob's clean leaves alice's bin alone; carol may not restore it; alice may.
  ASSERT_TRUE(Call("bob", "clean", "{}").json["success"].asBool());
  EXPECT_TRUE(InRecycle(byGroup));
  r = Call("carol", "restore", R"({"object_id": ")" + byGroup + R"("})");
  EXPECT_FALSE(r.json["success"].asBool()) << r.body;
  EXPECT_TRUE(InRecycle(byGroup));
  r = Call("alice", "restore", R"({"object_id": ")" + byGroup + R"("})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_FALSE(InRecycle(byGroup));
}

// ---- bad input --------------------------------------------------------------------------------

// Every parameter missing, of each wrong type, empty, 10,000 characters, with quotes and NUL; id
// arrays of 0, 1 and 5,000 entries and with non-string elements. A case either fails with its
// code and changes nothing, or (code 0) answers success with every requested id among "errors".
TEST_F(SheetChangeHttp, BadInputIsRefusedAndChangesNothing) {
  const std::string id = NewSheet(kAliceUid, "Target");
  const std::string binned = NewSheet(kAliceUid, "Binned");
  ASSERT_TRUE(Call("alice", "delete", R"({"object_id": ")" + binned + R"(", "recycle": true})")
                  .json["success"]
                  .asBool());
  ASSERT_EQ(PeerEvents("flush").size(), 1u);
  ResetPeer();
  const std::string longText(10000, 'x');
  const std::string odd = std::string("q\"uo'te\0nul\\", 12);
  Json::Value many(Json::arrayValue);
  for (int i = 0; i < 5000; ++i) many.append(id);
  Json::Value mixed = Ids({id});
  mixed.append(5);

  auto with = [](Json::Value p, const char* key, const Json::Value& value) {
    p[key] = value;
    return p;
  };
  const Json::Value target = SheetJson(R"({"object_id": ")" + id + R"("})");
  const Json::Value binTarget = SheetJson(R"({"object_id": ")" + binned + R"("})");
  struct Row {
    const char* method;
    Json::Value params;
    int code;  // 0: success whose "errors" name every requested id
  };
  std::vector<Row> rows;
  const Json::Value wrongTypes[] = {
      Json::Value(5),  Json::Value(true), Json::Value(Json::nullValue),
      SheetJson("{}"), SheetJson("[1]"),  Json::Value(1.5)};
  for (const char* method : {"set", "delete", "restore"}) {
    rows.push_back({method, SheetJson("{}"), 114});
    rows.push_back({method, SheetJson(R"({"title": "x", "recycle": true})"), 114});
    for (const Json::Value& wrong :
         {Json::Value(5), Json::Value(true), Json::Value(Json::nullValue), SheetJson("{}")}) {
      rows.push_back({method, with(SheetJson("{}"), "object_id", wrong), 114});
    }
    rows.push_back({method, with(SheetJson("{}"), "object_id", ""), 1006});
    rows.push_back(
        {method, with(SheetJson("{}"), "object_id", Json::Value(Json::arrayValue)), 1006});
    rows.push_back({method, with(SheetJson("{}"), "object_id", many), 1006});
    rows.push_back({method, with(SheetJson("{}"), "object_id", Ids({""})), 1006});
    rows.push_back({method, with(target, "link_id", 5), 114});
  }
  // Non-string elements: refused as a whole before anything is written (set, delete); restore
  // stops at the element (1010) after restoring what came before it.
  rows.push_back({"set", with(SheetJson(R"({"title": "n"})"), "object_id", mixed), 1006});
  rows.push_back({"delete", with(SheetJson(R"({"recycle": true})"), "object_id", mixed), 1006});
  Json::Value mixedFirst(Json::arrayValue);
  mixedFirst.append(5);
  mixedFirst.append(binned);
  rows.push_back({"restore", with(SheetJson("{}"), "object_id", mixedFirst), 1010});
  // Ids that do not exist, long or odd: the batch methods name them among "errors".
  for (const std::string& unknown : {longText, odd, std::string("link")}) {
    rows.push_back({"set", with(SheetJson(R"({"title": "n"})"), "object_id", unknown), 0});
    rows.push_back({"set", with(SheetJson(R"({"title": "n"})"), "object_id", Ids({unknown})), 0});
    rows.push_back({"delete", with(SheetJson(R"({"recycle": true})"), "object_id", unknown), 0});
    rows.push_back({"delete", with(SheetJson("{}"), "object_id", Ids({unknown})), 0});
    rows.push_back({"restore", with(SheetJson("{}"), "object_id", unknown), 1016});
  }
  // A share link that does not exist leaves the id "link".
  rows.push_back(
      {"set", SheetJson(R"({"object_id": "link", "link_id": "nope", "title": "n"})"), 0});
  rows.push_back({"restore", SheetJson(R"({"object_id": "link", "link_id": "nope"})"), 1016});
  // Optional parameters of the wrong type.
  for (const char* key : {"title", "brief", "password", "new_password", "ver"}) {
    for (const Json::Value& wrong : wrongTypes)
      rows.push_back({"set", with(target, key, wrong), 114});
  }
  for (const char* key : {"tag"}) {
    for (const Json::Value& wrong : {Json::Value(5), Json::Value("a"), SheetJson("{}")}) {
      rows.push_back({"set", with(target, key, wrong), 114});
    }
  }
  for (const char* key : {"commit_msg", "assign_thumb"}) {
    for (const Json::Value& wrong : {Json::Value(5), Json::Value("a"), SheetJson("[]")}) {
      rows.push_back({"set", with(target, key, wrong), 114});
    }
  }
  for (const char* key : {"ctime", "mtime"}) {
    rows.push_back({"set", with(target, key, "5"), 114});
    rows.push_back({"set", with(target, key, 1.5), 1006});
  }
  rows.push_back({"set", with(target, "tag", SheetJson("[5]")), 1006});
  rows.push_back({"set", with(target, "ver", ""), 1006});
  rows.push_back({"set", with(with(target, "ver", "no-such-version"), "title", "n"), 0});
  for (const Json::Value& wrong : {Json::Value("true"), Json::Value(1), SheetJson("{}")}) {
    rows.push_back({"delete", with(target, "recycle", wrong), 114});
  }
  for (const Json::Value& wrong : {Json::Value(5), SheetJson("{}")}) {
    rows.push_back({"restore", with(binTarget, "password", wrong), 114});
  }
  // Password changes of a plain spreadsheet, whatever the passwords: 1006.
  for (const std::string& pw : {longText, odd}) {
    rows.push_back({"set", with(with(target, "password", pw), "new_password", pw + "2"), 1006});
  }
  rows.push_back({"restore", with(SheetJson("{}"), "object_id", id), 1019});  // not in the bin

  const std::vector<std::string> before = Everything();
  const long long vacuum = VacuumCount();
  for (const Row& row : rows) {
    std::string shown = Json::toString(row.params);
    if (shown.size() > 200) shown = shown.substr(0, 200) + "...";
    SCOPED_TRACE(std::string(row.method) + " " + shown);
    Reply r = CallJson("alice", row.method, row.params);
    ASSERT_EQ(r.status, 200) << r.body;
    if (row.code != 0) {
      ExpectError(r, row.code);
      continue;
    }
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
    std::set<std::string> failed;
    for (const Json::Value& e : r.json["data"]["errors"]) failed.insert(e["object_id"].asString());
    for (const Json::Value& asked : RequestedIdsOf(row.params["object_id"])) {
      EXPECT_EQ(failed.count(asked.asString()), 1u) << asked.asString().substr(0, 40);
    }
    EXPECT_TRUE(r.json["data"]["data"].empty()) << r.body;
  }
  EXPECT_EQ(Everything(), before);
  EXPECT_TRUE(EventNames().empty()) << Json::toString(peer_->Record()).substr(0, 2000);

  // A NUL byte in a stored text is refused (114): the catalogue could never hold that title, so
  // the spreadsheet would no longer be listed.
  for (const char* member : {"title", "brief"}) {
    SCOPED_TRACE(member);
    Json::Value params = target;
    params[member] = odd;
    Reply r = CallJson("alice", "set", params);
    EXPECT_EQ(r.json["error"]["code"], 114) << r.body.substr(0, 500);
    EXPECT_NE(Show(id)["text"][member].asString(), odd);
  }
  // Values that are well-formed are stored exactly as given: empty, long, quotes.
  const std::string quotes = "q\"uo'te\\";
  for (const std::string& value : {std::string(), longText, quotes}) {
    SCOPED_TRACE(value.substr(0, 20));
    Json::Value params = target;
    params["title"] = value;
    params["brief"] = value;
    Reply r = CallJson("alice", "set", params);
    ASSERT_TRUE(r.json["success"].asBool()) << r.body.substr(0, 500);
    EXPECT_EQ(Show(id)["text"]["title"].asString(), value);
    EXPECT_EQ(Show(id)["text"]["brief"].asString(), value);
    const Json::Value infos = PeerEvents("set_info");
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos[infos.size() - 1][1]["title"].asString(), value);
    ResetPeer();
  }
  EXPECT_TRUE(VacuumRanSince(vacuum));
  // The worker kept serving all along.
  EXPECT_TRUE(Call("alice", "idle", "{}").status == 200);
}

// ---- the collaboration server away --------------------------------------------------------------

TEST_F(SheetChangeHttp, AStoppedPeerDelaysNoAnswerAndIsLogged) {
  const std::string log = HostLogToFile();
  const std::string a = NewSheet(kAliceUid, "A");
  const std::string b = NewSheet(kAliceUid, "B");
  peer_.reset();
  const auto start = std::chrono::steady_clock::now();
  Reply r = Call("alice", "set", R"({"object_id": ")" + a + R"(", "title": "offline"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(Show(a)["text"]["title"], "offline");
  r = Call("alice", "delete", R"({"object_id": ")" + b + R"(", "recycle": true})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_TRUE(InRecycle(b));
  // Bounded by the connection wait and the acknowledgement timeout (20 s each).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  EXPECT_TRUE(LogHas(log, "Failed to sync info")) << ReadFile(log);
  EXPECT_TRUE(LogHas(log, "Failed to connect sio")) << ReadFile(log);
  EXPECT_TRUE(Call("alice", "idle", "{}").status == 200);
}

TEST_F(SheetChangeHttp, APeerThatNeverAcknowledgesDelaysNoAnswerAndIsLogged) {
  const std::string log = HostLogToFile();
  const std::string locked = NewSheet(kAliceUid, "L", "pw1");
  const std::string b = NewSheet(kAliceUid, "B");
  ASSERT_TRUE(peer_->Control(SheetJson(R"({"rules": {"*": {"mode": "never"}}})")));

  const auto start = std::chrono::steady_clock::now();
  Reply r = Call("alice", "set",
                 R"({"object_id": ")" + locked +
                     R"(", "title": "t", "password": "pw1", "new_password": "pw2"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_TRUE(ZOLT_SH_ENCRYPT::CheckSysPass(locked, kAliceUid, "pw2"));
  r = Call("alice", "delete", R"({"object_id": ")" + b + R"(", "recycle": true})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_TRUE(InRecycle(b));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  EXPECT_TRUE(LogHas(log, "Failed to kick all")) << ReadFile(log);
  EXPECT_TRUE(LogHas(log, "Failed to sync info")) << ReadFile(log);
  EXPECT_TRUE(LogHas(log, "Failed to emit event reload")) << ReadFile(log);
  // "flush" is not sent when "kick_all" was not acknowledged.
  EXPECT_TRUE(PeerEvents("flush", 1, 200).empty());
  EXPECT_FALSE(PeerEvents("kick_all").empty());
}

}  // namespace
}  // namespace zoltsh::testing
