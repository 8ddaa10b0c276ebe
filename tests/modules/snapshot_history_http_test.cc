// Reading an earlier version ("ZOLT.Tabvale.Snapshot.History" "get") and listing a document's
// editors ("ZOLT.Tabvale.Snapshot.Editor" "list") end to end: the host with both modules, the
// Drive store, the catalogue and its indexer. Documents are made in this process through the
// library, edited through the snapshot service (each edit a new version) and, for protected ones,
// given a new password through the management API.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/zoltsh_error.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "sheet/sheet.h"
#include "sheet_http_fixture.h"
#include "snapshot/spreadsheet.h"

namespace Json {
// Values in failure messages as JSON text.
inline void PrintTo(const Value& value, std::ostream* os) { *os << toString(value); }
}  // namespace Json

namespace zoltsh::testing {
namespace {

constexpr const char* kSnapshotApi = "ZOLT.Tabvale.Snapshot";
constexpr const char* kTabApi = "ZOLT.Tabvale.Snapshot.Sheet";
constexpr const char* kHistoryApi = "ZOLT.Tabvale.Snapshot.History";
constexpr const char* kEditorApi = "ZOLT.Tabvale.Snapshot.Editor";

void ExpectError(const Reply& reply, int code) {
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.json["success"].asBool()) << reply.body;
  EXPECT_EQ(reply.json["error"]["code"], code) << reply.body;
}

// One version as the store held it when it was written: its name and the answer a read of it
// must give ({"index", every visible sheet, "title"}).
struct Kept {
  std::string version;
  Json::Value expected;
};

class SnapshotHistoryHttp : public SheetHttpFixture {
 protected:
  // Creates a spreadsheet of `owner` with one empty sheet "sh_1" and the index's editors
  // `editors`; protected by `password` when it is not empty (its system password in *sysPass).
  std::string NewSheet(unsigned owner, const std::string& title, const Json::Value& editors,
                       const std::string& password = "", std::string* sysPassOut = nullptr) {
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
    doc.CreateSheet("First", true);
    doc.index["editors"] = editors;
    doc.toDriveText(data, sysPass);
    Json::Value response;
    EXPECT_TRUE(ZOLT_SH_SHEET::Create(response, data)) << Json::toString(ZOLTSHErrStackGet());
    if (sysPassOut != nullptr) *sysPassOut = sysPass;
    return response["object_id"].asString();
  }

  // The current version of id as the store holds it, decrypted with sysPass, in the form of a
  // history answer.
  static Kept Current(const std::string& id, const std::string& sysPass) {
    Json::Value r(Json::objectValue);
    r["ns"] = "Tabvale";
    r["requester"] = 0;
    r["id"] = id;
    ZOLT_DRIVE_OBJECT obj;
    EXPECT_TRUE(obj.Get(r)) << id;
    const Json::Value& text = obj.get_ref_text();
    Kept kept{obj.get_ref_version(), Json::Value(Json::objectValue)};
    auto plain = [&](const Json::Value& stored) {
      if (sysPass.empty()) return stored;
      Json::Value out;
      EXPECT_TRUE(ZOLT_SH_ENCRYPT::DecryptStringFromBase64(stored.asString(), sysPass, out));
      return out;
    };
    kept.expected["index"] = plain(text["index"]);
    for (const std::string& sheet : kept.expected["index"]["sheets"].getMemberNames()) {
      if (!kept.expected["index"]["sheets"][sheet]["deleted"].asBool()) {
        kept.expected[sheet] = plain(text[sheet]);
      }
    }
    kept.expected["title"] = text["title"].isString() ? text["title"].asString() : "";
    return kept;
  }

  // One edit through the snapshot service: the cell A1 of sheet becomes `value`, edited by
  // `editor` (a command's "uid").
  void Edit(const std::string& id, const std::string& sheet, const std::string& value,
            unsigned editor, const std::string& password = "") {
    Json::Value params(Json::objectValue);
    params["object_id"] = id;
    if (!password.empty()) params["password"] = password;
    Json::Value command(Json::objectValue);
    command["cmd"] = "value";
    command["id"] = sheet;
    command["uid"] = editor;
    command["changes"][0] = SheetJson(R"([0, 0, null])");
    command["changes"][0][2] = value;
    params["commands"].append(command);
    const Reply r = HostCall(host_->port(), kSnapshotApi, "create", params, Sid("alice"));
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  }

  Reply Tab(const std::string& method, const Json::Value& params) {
    return HostCall(host_->port(), kTabApi, method, params, Sid("alice"));
  }

  Reply History(const std::string& user, const std::string& id, const Json::Value& version,
                const std::string& password = "") {
    Json::Value params(Json::objectValue);
    params["object_id"] = id;
    if (!version.isNull()) params["ver"] = version;
    if (!password.empty()) params["password"] = password;
    return HostCall(host_->port(), kHistoryApi, "get", params, Sid(user));
  }

  Reply Editors(const std::string& user, const std::string& id, const std::string& password = "") {
    Json::Value params(Json::objectValue);
    params["object_id"] = id;
    if (!password.empty()) params["password"] = password;
    return HostCall(host_->port(), kEditorApi, "list", params, Sid(user));
  }

  // Writes text `key` := value of id as the system (a null value removes the key).
  static void SetText(const std::string& id, const std::string& key, const Json::Value& value) {
    Json::Value r(Json::objectValue);
    r["ns"] = "Tabvale";
    r["requester"] = 0;
    r["id"] = id;
    r["text"][key] = value;
    ZOLT_DRIVE_OBJECT obj;
    ASSERT_TRUE(obj.Set(r)) << id;
  }
};

// ---- history "get" ------------------------------------------------------------------------

TEST_F(SnapshotHistoryHttp, EveryVersionOfAnEditedDocumentReadsBackAsItWasStored) {
  const std::string id = NewSheet(kAliceUid, "Plan", SheetJson("[1001]"));
  std::vector<Kept> kept{Current(id, "")};
  for (int i = 1; i <= 5; ++i) {
    Edit(id, "sh_1", "edit " + std::to_string(i), kAliceUid);
    kept.push_back(Current(id, ""));
    if (i == 2) {
      // A second sheet appears with the third edit's version and is deleted before the fifth:
      // versions in between show it, later ones do not, though the store keeps its content.
      const Reply added =
          Tab("create", SheetJson(R"({"object_id": ")" + id + R"(", "title": "B"})"));
      ASSERT_TRUE(added.json["success"].asBool()) << added.body;
      Edit(id, added.json["data"]["sheet_id"].asString(), "on B", kAliceUid);
      kept.push_back(Current(id, ""));
    }
    if (i == 4) {
      const Reply gone =
          Tab("delete", SheetJson(R"({"object_id": ")" + id + R"(", "sheet_id": "sh_2"})"));
      ASSERT_TRUE(gone.json["success"].asBool()) << gone.body;
      kept.push_back(Current(id, ""));
    }
  }
  // The catalogue's title change is a version too, and a read of it carries the new title.
  ASSERT_TRUE(Call("alice", "set", R"({"object_id": ")" + id + R"(", "title": "Plan B"})")
                  .json["success"]
                  .asBool());
  kept.push_back(Current(id, ""));
  EXPECT_EQ(kept.back().expected["title"], "Plan B");

  bool sawDeletedSheetStored = false;
  for (const Kept& k : kept) {
    SCOPED_TRACE("version " + k.version);
    const Reply r = History("alice", id, k.version);
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
    EXPECT_EQ(r.json["data"], k.expected);
    if (k.expected["index"]["sheets"]["sh_2"]["deleted"].asBool()) {
      sawDeletedSheetStored = true;
      EXPECT_FALSE(r.json["data"].isMember("sh_2"));
    }
  }
  EXPECT_TRUE(sawDeletedSheetStored);
  // The edits are where they were made: the first version is empty, the n-th edit's version
  // holds "edit n", the second sheet's content only in the versions that show it.
  EXPECT_FALSE(History("alice", id, kept[0].version).json["data"]["sh_1"]["cells"].isMember("0"));
  EXPECT_EQ(History("alice", id, kept[1].version).json["data"]["sh_1"]["cells"]["0"]["0"]["v"],
            "edit 1");
  EXPECT_EQ(History("alice", id, kept[3].version).json["data"]["sh_2"]["cells"]["0"]["0"]["v"],
            "on B");
}

TEST_F(SnapshotHistoryHttp, AProtectedVersionOpensWithItsOwnOrTheCurrentPassword) {
  std::string sysPass;
  const std::string id = NewSheet(kAliceUid, "Vault", SheetJson("[1001]"), "old-pw", &sysPass);
  ASSERT_FALSE(sysPass.empty());
  std::vector<Kept> before;
  for (int i = 1; i <= 3; ++i) {
    Edit(id, "sh_1", "secret " + std::to_string(i), kAliceUid, "old-pw");
    before.push_back(Current(id, sysPass));
  }
  for (const Kept& k : before) {
    SCOPED_TRACE("version " + k.version + " before the change");
    const Reply r = History("alice", id, k.version, "old-pw");
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
    EXPECT_EQ(r.json["data"], k.expected);
  }

  Reply r =
      Call("alice", "set",
           R"({"object_id": ")" + id + R"(", "password": "old-pw", "new_password": "new-pw"})");
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  Edit(id, "sh_1", "secret 4", kAliceUid, "new-pw");
  const Kept after = Current(id, sysPass);

  struct Row {
    const char* what;
    std::string version;
    const char* password;
    int code;  // 0: success
  };
  const std::vector<Row> rows{
      {"earlier version, current password", before[0].version, "new-pw", 0},
      {"earlier version, its own password", before[1].version, "old-pw", 0},
      {"later version, current password", after.version, "new-pw", 0},
      {"later version, the old password", after.version, "old-pw", 1033},
      {"earlier version, a wrong password", before[2].version, "wrong", 1033},
      {"earlier version, no password", before[2].version, "", 1033},
      {"later version, no password", after.version, "", 1033},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    r = History("alice", id, row.version, row.password);
    if (row.code != 0) {
      ExpectError(r, row.code);
      EXPECT_FALSE(r.json.isMember("data") && r.json["data"].isMember("sh_1")) << r.body;
      continue;
    }
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
    const Kept& k = row.version == after.version
                        ? after
                        : (row.version == before[0].version ? before[0] : before[1]);
    EXPECT_EQ(r.json["data"], k.expected);
  }
}

TEST_F(SnapshotHistoryHttp, BadVersionsAndCallersWithoutAccessAreRefused) {
  const std::string id = NewSheet(kAliceUid, "Short", SheetJson("[1001]"));
  Edit(id, "sh_1", "one", kAliceUid);
  const std::string latest = Current(id, "").version;
  // Another document with more versions than this one.
  const std::string other = NewSheet(kAliceUid, "Long", SheetJson("[1001]"));
  for (int i = 0; i < 6; ++i) Edit(other, "sh_1", "x" + std::to_string(i), kAliceUid);
  const std::string otherLatest = Current(other, "").version;
  ASSERT_GT(std::stoul(otherLatest), std::stoul(latest));
  // A version without an index (written by another writer than this system).
  SetText(id, "index", Json::Value());
  const std::string noIndex = Current(id, "").version;

  struct Row {
    const char* what;
    std::string user;
    std::string id;
    Json::Value version;
    int code;
  };
  const std::vector<Row> rows{
      {"unknown version", "alice", id, "999", 1016},
      {"version only the other document has", "alice", id, otherLatest, 1016},
      {"empty version", "alice", id, "", 1016},
      {"version 0", "alice", id, "0", 1016},
      {"parent folder", "alice", id, "..", 1016},
      {"path up", "alice", id, "../" + latest, 1016},
      {"path down", "alice", id, latest + "/..", 1016},
      {"slash", "alice", id, "/", 1016},
      {"absolute path", "alice", id, "/etc/passwd", 1016},
      {"version with a sign", "alice", id, "+1", 1016},
      {"unknown document", "alice", "no-such-sheet", "1", 1016},
      {"document id with a path", "alice", "../" + id, "1", 1016},
      {"caller without access", "carol", id, latest, 1016},
      {"group member without a share", "bob", id, latest, 1016},
      {"caller without a session", "", id, latest, 119},
      {"version without an index", "alice", id, noIndex, 1031},
      {"version as a number", "alice", id, 1, 120},
      {"no version", "alice", id, Json::Value(), 120},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Reply r = History(row.user, row.id, row.version);
    ExpectError(r, row.code);
    if (row.code == 120) {
      EXPECT_EQ(r.json["error"]["errors"]["name"], "ver") << r.body;
    } else if (row.code != 119) {
      EXPECT_TRUE(r.json["error"]["errors"].isMember("zoltdrive")) << r.body;
    }
  }
  // The good version still reads, also after all that.
  const Reply good = History("alice", id, latest);
  ASSERT_TRUE(good.json["success"].asBool()) << good.body;
  EXPECT_EQ(good.json["data"]["sh_1"]["cells"]["0"]["0"]["v"], "one");
}

TEST_F(SnapshotHistoryHttp, AUserWithReadAccessReadsVersionsOnlyWhileTheShareLasts) {
  const std::string id = NewSheet(kAliceUid, "Shared", SheetJson("[1001]"));
  Edit(id, "sh_1", "first", kAliceUid);
  const Kept first = Current(id, "");
  Json::Value acl = SheetJson(R"({"enabled": true, "vexo_user": {"1002": {"perm": "ro"}}})");
  Json::Value r(Json::objectValue);
  r["ns"] = "Tabvale";
  r["requester"] = 0;
  r["id"] = id;
  r["acl"] = acl;
  ZOLT_DRIVE_OBJECT obj;
  ASSERT_TRUE(obj.Set(r));
  Reply reply = History("bob", id, first.version);
  ASSERT_TRUE(reply.json["success"].asBool()) << reply.body;
  EXPECT_EQ(reply.json["data"], first.expected);

  // The share ends: the versions written while it lasted are closed to him too.
  r["acl"] = Json::Value(Json::objectValue);
  ASSERT_TRUE(obj.Set(r));
  ExpectError(History("bob", id, first.version), 1016);
}

// ---- editor "list" ------------------------------------------------------------------------

TEST_F(SnapshotHistoryHttp, EditorsAreListedWithTheirNames) {
  const std::string id = NewSheet(kAliceUid, "Team", SheetJson("[1001]"));
  Edit(id, "sh_1", "by bob", kBobUid);
  Edit(id, "sh_1", "by nobody known", 4242);
  Reply r = Editors("alice", id);
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(r.json["data"], SheetJson(R"({"editors": [{"uid": 1001, "name": "alice"},
                                                      {"uid": 1002, "name": "bob"},
                                                      {"uid": 4242, "name": ""}]})"));

  // A new document has no editors yet.
  const std::string fresh = NewSheet(kAliceUid, "Fresh", Json::Value(Json::arrayValue));
  r = Editors("alice", fresh);
  ASSERT_TRUE(r.json["success"].asBool()) << r.body;
  EXPECT_EQ(r.json["data"], SheetJson(R"({"editors": []})"));
}

TEST_F(SnapshotHistoryHttp, EntriesThatNameNoUserAreSkipped) {
  struct Row {
    const char* editors;
    const char* expected;
  };
  const std::vector<Row> rows{
      {R"([3, "x", -1, 1.5])", R"([{"uid": 3, "name": ""}])"},
      {R"([1003, 4294967295, 4294967296, true, null, {"uid": 1}, [1]])",
       R"([{"uid": 1003, "name": "carol"}, {"uid": 4294967295, "name": "Anonymous"}])"},
      {R"("1001")", R"([])"},
      {R"({"a": 1001})", R"([])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.editors);
    const std::string id = NewSheet(kAliceUid, "Odd", SheetJson(row.editors));
    const Reply r = Editors("alice", id);
    ASSERT_TRUE(r.json["success"].asBool()) << r.body;
    EXPECT_EQ(r.json["data"]["editors"], SheetJson(row.expected));
  }
}

TEST_F(SnapshotHistoryHttp, EditorsOfAProtectedDocumentNeedItsPasswordAndReadAccess) {
  const std::string id = NewSheet(kAliceUid, "Locked", SheetJson("[1001, 1002]"), "pw");
  const Reply good = Editors("alice", id, "pw");
  ASSERT_TRUE(good.json["success"].asBool()) << good.body;
  EXPECT_EQ(good.json["data"]["editors"].size(), 2u);

  struct Row {
    const char* what;
    std::string user;
    std::string id;
    const char* password;
    int code;
  };
  const std::vector<Row> rows{
      {"no password", "alice", id, "", 1033},
      {"wrong password", "alice", id, "nope", 1033},
      {"caller without access", "carol", id, "pw", 1016},
      {"unknown document", "alice", "no-such-sheet", "", 1016},
      {"document id with a path", "alice", "../" + id, "pw", 1016},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Reply r = Editors(row.user, row.id, row.password);
    ExpectError(r, row.code);
    EXPECT_FALSE(r.json.isMember("data")) << r.body;
  }
}

}  // namespace
}  // namespace zoltsh::testing
