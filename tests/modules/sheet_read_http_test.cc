// Reading spreadsheets through the management module end to end ("list", "get", "idle" and the
// password check), through a real host with the catalogue, the indexer and the socket.io peer.
//
// The two-user fixture: alice owns spreadsheets shared with bob by user ("ro"), with the group
// "team" of alice and bob ("rw"), publicly ("ro", and also with bob and the team), one not shared
// and one in her recycle bin; bob owns one of his own. alice, bob, carol and the caller without a
// session each list and get what they may and are refused the rest; nobody but the owner is shown
// whom a spreadsheet is shared with.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "account/account.h"
#include "common/zoltsh_error.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "sheet/sheet.h"
#include "sheet_http_fixture.h"
#include "support/spreadsheet_account.h"

namespace zoltsh::testing {
namespace {

using Ids = std::vector<std::string>;

// The host's code for a handler that set neither success nor error.
constexpr int kHostNoAnswer = 108;

// Index of a spreadsheet with the single sheet "sh_1" titled "S1"; every spreadsheet made here
// gets it, so the password tests look for "S1" in a reply body to tell whether the index was sent.
const char* kIndex = R"({"maxIndex": 1, "order": ["sh_1"], "sheets": {"sh_1": {"deleted": false,
  "title": "S1"}}, "editors": [], "schemaVersion": 1})";
// Content of "sh_1": one cell at row 0, column 0.
const char* kSheet1 = R"({"name": "S1", "cells": {"0": {"0": {"v": "secret cell"}}}})";

// Adds to the shared fixture the text form of the "team" group id and the ids of the six
// spreadsheets that MakeSharedSheets creates.
class SheetReadHttp : public SheetHttpFixture {
 protected:
  // The base SetUp runs first, and its ASSERTs return only from that function, so HasFatalFailure
  // stops this one before it looks up a group that may not exist.
  void SetUp() override {
    SheetHttpFixture::SetUp();
    if (HasFatalFailure()) return;
    // The group exists because the base SetUp added alice and bob with "--group team"; its gid is
    // kept as text because ACL entries are keyed by id strings.
    std::optional<ZOLT::Account::Group> team = ZOLT::Account::GetGroupByName("team");
    ASSERT_TRUE(team.has_value());
    teamGid_ = std::to_string(team->gid);
  }

  // A plain spreadsheet of `owner` made through the library, with its modification time.
  std::string NewSheet(unsigned owner, const std::string& title, long mtime) {
    // Creation goes through the library directly, not through the host, so the test sets the ctime
    // and mtime it needs.
    Json::Value data(Json::objectValue);
    data["requester"] = owner;
    data["title"] = title;
    data["brief"] = "about " + title;
    // ctime and mtime take the same value; listings sort newest first by it, so distinct values
    // give each test a known order.
    data["ctime"] = static_cast<Json::Int64>(mtime);
    data["mtime"] = static_cast<Json::Int64>(mtime);
    data["index"] = SheetJson(kIndex);
    data["sh_1"] = SheetJson(kSheet1);
    Json::Value response;
    // On failure the error stack is printed and the returned id is empty, which later lookups then
    // fail on.
    EXPECT_TRUE(ZOLT_SH_SHEET::Create(response, data)) << Json::toString(ZOLTSHErrStackGet());
    return response["object_id"].asString();
  }
  // A protected copy of `source` under `password`.
  static std::string ProtectedCopy(const std::string& source, unsigned owner,
                                   const std::string& password) {
    // An empty record is filled by Copy; the new object's id is returned, or whatever GetObjectId
    // holds after a failed copy, which the callers check for emptiness.
    ZOLTSHSheetPtr copy(ZOLT_SH_SHEET::Construct(Json::Value()));
    Json::Value param(Json::objectValue);
    param["requester"] = owner;
    param["object_id"] = source;
    param["encrypt"] = true;
    param["password"] = password;
    param["title"] = "locked";
    EXPECT_TRUE(copy->Copy("enu", param)) << Json::toString(ZOLTSHErrStackGet());
    return copy->GetObjectId();
  }
  // Changes a spreadsheet's Drive object as the system ("acl", "text" members).
  static void DriveSet(const std::string& id, const Json::Value& members) {
    // The caller's members are copied before the namespace, id and requester 0 are added, so the
    // same members object can be reused between calls.
    Json::Value request = members;
    request["ns"] = "Tabvale";
    request["id"] = id;
    request["requester"] = 0;
    ZOLT_DRIVE_OBJECT obj;
    // An ASSERT here returns only from this helper, which is why tests check HasFatalFailure after
    // MakeSharedSheets.
    ASSERT_TRUE(obj.Set(request)) << id << " " << ZOLTDriveErrCodeGet();
  }
  // Builds an enabled ACL in which each non-empty argument adds one entry: the user id with "ro",
  // the group id with "rw" and, when isPublic, a public "ro" entry. For example, Acl("1002", "",
  // true) yields vexo_user {"1002": ro} plus public.
  Json::Value Acl(const std::string& users, const std::string& groups, bool isPublic) const {
    Json::Value acl(Json::objectValue);
    acl["enabled"] = true;
    if (!users.empty()) acl["vexo_user"][users] = SheetJson(R"({"perm": "ro", "inherit": false})");
    if (!groups.empty()) {
      acl["vexo_group"][groups] = SheetJson(R"({"perm": "rw", "inherit": false})");
    }
    if (isPublic) acl["public"] = SheetJson(R"({"perm": "ro", "inherit": false})");
    return acl;
  }
  // Reads the record as requester 0 so any spreadsheet can be read, and returns its link id for
  // the "link_id" tests.
  static std::string LinkOf(const std::string& id) {
    ZOLTSHSheetPtr record(ZOLT_SH_SHEET::Construct(Json::Value()));
    Json::Value param(Json::objectValue);
    param["requester"] = 0;
    param["object_id"] = id;
    EXPECT_TRUE(record->Get(param)) << id;
    return record->GetLinkId();
  }

  // The two-user fixture (see the file comment).
  void MakeSharedSheets() {
    // Titles start alpha to foxtrot in an order unlike the mtimes 1000 to 6000, so sorting by
    // title and sorting by time give different lists.
    byUser_ = NewSheet(kAliceUid, "delta by user", 1000);
    byGroup_ = NewSheet(kAliceUid, "alpha by group", 2000);
    shared_ = NewSheet(kAliceUid, "charlie public", 3000);
    private_ = NewSheet(kAliceUid, "bravo private", 4000);
    trashed_ = NewSheet(kAliceUid, "echo trashed", 5000);
    bobs_ = NewSheet(kBobUid, "foxtrot bobs", 6000);
    // The changes keep each spreadsheet's modification time, so the listing order stays known.
    Json::Value members(Json::objectValue);
    // byUser_ is shared with bob alone and byGroup_ with the team group alone.
    members["acl"] = Acl(std::to_string(kBobUid), "", false);
    members["mtime"] = 1000;
    DriveSet(byUser_, members);
    members["acl"] = Acl("", teamGid_, false);
    members["mtime"] = 2000;
    DriveSet(byGroup_, members);
    // shared_ gets all three entries: bob, the team group and public.
    members["acl"] = Acl(std::to_string(kBobUid), teamGid_, true);
    members["mtime"] = 3000;
    DriveSet(shared_, members);
    // trashed_ is shared with bob and publicly, then put into the recycle bin at the top level;
    // private_ and bobs_ are never changed and keep the ACL they were created with.
    members["acl"] = Acl(std::to_string(kBobUid), "", true);
    members["text"]["recycle"] = true;
    members["text"]["parent_id"] = "";
    members["mtime"] = 5000;
    DriveSet(trashed_, members);
  }

  // Object ids of data.sheets in reply order; a reply without sheets gives an empty list.
  static Ids IdsOf(const Reply& reply) {
    Ids ids;
    for (const Json::Value& s : reply.json["data"]["sheets"])
      ids.push_back(s["object_id"].asString());
    return ids;
  }

  // The decimal gid of "team", used as the key under "vexo_group".
  std::string teamGid_;
  std::string byUser_, byGroup_, shared_, private_, trashed_, bobs_;
};

// -------- list --------

TEST_F(SheetReadHttp, ListShowsEachUserWhatHeMaySeeInEveryModeFilterSortAndPage) {
  // Fatal failures inside MakeSharedSheets end only that helper, so the test stops here on one.
  MakeSharedSheets();
  if (HasFatalFailure()) return;
  struct Case {
    const char* user;
    std::string params;
    Ids expected;
  };
  // Expected orders follow the mtimes: trashed_ 5000, private_ 4000, shared_ 3000, byGroup_ 2000,
  // byUser_ 1000. Sorted by title: alpha (byGroup_), bravo (private_), charlie (shared_), delta
  // (byUser_), echo (trashed_). Paging alice's list with limit 2 and offset 1 skips trashed_ and
  // gives private_ and shared_; bob's "other" list [shared_, byGroup_, byUser_] with offset 2
  // gives byUser_.
  const Case cases[] = {
      // Newest first: the caller's own (the bin included) and what is shared with him or his
      // groups; a public share alone does not list a spreadsheet.
      {"alice", "{}", {trashed_, private_, shared_, byGroup_, byUser_}},
      {"bob", "{}", {bobs_, shared_, byGroup_, byUser_}},
      {"carol", "{}", {}},
      {"alice", R"({"mode": "self"})", {trashed_, private_, shared_, byGroup_, byUser_}},
      {"alice", R"({"mode": "other"})", {}},
      {"bob", R"({"mode": "self"})", {bobs_}},
      {"bob", R"({"mode": "other"})", {shared_, byGroup_, byUser_}},
      {"carol", R"({"mode": "public"})", {shared_}},
      {"bob", R"({"mode": "public"})", {shared_}},
      {"alice", R"({"filter": {"recycle": true}})", {trashed_}},
      {"bob", R"({"filter": {"recycle": true}})", {}},
      {"alice", R"({"filter_not": {"recycle": true}})", {private_, shared_, byGroup_, byUser_}},
      {"alice",
       R"({"sort_by": "title", "sort_direction": "ASC"})",
       {byGroup_, private_, shared_, byUser_, trashed_}},
      {"bob",
       R"({"sort_by": "title", "sort_direction": "asc"})",
       {byGroup_, shared_, byUser_, bobs_}},
      {"alice", R"({"limit": 2, "offset": 1})", {private_, shared_}},
      {"bob", R"({"mode": "other", "limit": 1, "offset": 2})", {byUser_}},
      {"bob", R"({"offset": 10})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.params);
    Reply reply = Call(c.user, "list", c.params);
    ASSERT_EQ(reply.json["success"], true) << reply.body;
    EXPECT_EQ(IdsOf(reply), c.expected);
    const Json::Value& data = reply.json["data"];
    // "total" counts the entries of the returned page, not every match: limit 2 and offset 1
    // answer a total of 2.
    EXPECT_EQ(data["total"], static_cast<int>(c.expected.size()));
    const Json::Value params = SheetJson(c.params);
    // "offset" echoes the requested offset, or 0 when none was given.
    EXPECT_EQ(data["offset"], params.isMember("offset") ? params["offset"] : Json::Value(0));
  }
  // The caller without a session may not list at all.
  Reply anonymous = Call("", "list", "{}");
  EXPECT_EQ(anonymous.json["success"], false) << anonymous.body;
  // A refused call carries no "data" member at all, not even an empty one.
  EXPECT_FALSE(anonymous.json.isMember("data"));
}

TEST_F(SheetReadHttp, ListWithLimitZeroAnswersTheCountAndFiveAtMostFive) {
  // Seven of alice's spreadsheets plus one of bob's, which must not count for her.
  for (int i = 0; i < 7; ++i) NewSheet(kAliceUid, "s" + std::to_string(i), 100 + i);
  NewSheet(kBobUid, "not alice's", 1000);
  Reply count = Call("alice", "list", R"({"limit": 0})");
  ASSERT_EQ(count.json["success"], true) << count.body;
  // With limit 0 the data is only the total, with no "sheets" or "offset"; nobody shares with
  // alice, so "other" counts 0.
  EXPECT_EQ(count.json["data"], SheetJson(R"({"total": 7})"));
  count = Call("alice", "list", R"({"limit": 0, "mode": "other"})");
  EXPECT_EQ(count.json["data"], SheetJson(R"({"total": 0})")) << count.body;

  Reply five = Call("alice", "list", R"({"limit": 5})");
  ASSERT_EQ(five.json["success"], true) << five.body;
  EXPECT_EQ(five.json["data"]["sheets"].size(), 5u);
  // As in the previous test, total follows the page: 5 here, then 2 for the remaining two of the
  // seven at offset 5.
  EXPECT_EQ(five.json["data"]["total"], 5);
  EXPECT_EQ(five.json["data"]["offset"], 0);
  five = Call("alice", "list", R"({"limit": 5, "offset": 5})");
  EXPECT_EQ(five.json["data"]["sheets"].size(), 2u) << five.body;
  EXPECT_EQ(five.json["data"]["total"], 2);
  EXPECT_EQ(five.json["data"]["offset"], 5);
}

TEST_F(SheetReadHttp, ListWritesTheFieldSelectionOfEachRecord) {
  const std::string id = NewSheet(kAliceUid, "Budget", 100);
  Reply plain = Call("alice", "list", "{}");
  ASSERT_EQ(plain.json["success"], true) << plain.body;
  // The only spreadsheet alice has, so it is the first entry.
  const Json::Value& entry = plain.json["data"]["sheets"][0];
  EXPECT_EQ(entry["object_id"], id);
  EXPECT_EQ(entry["title"], "Budget");
  EXPECT_EQ(entry["perm"], "owner");
  EXPECT_FALSE(entry.isMember("link_id")) << "off unless asked for";

  // "field" switches members on or off: title off, link_id, which is off by default, on.
  Reply chosen = Call("alice", "list", R"({"field": {"title": false, "link_id": true}})");
  ASSERT_EQ(chosen.json["success"], true) << chosen.body;
  const Json::Value& picked = chosen.json["data"]["sheets"][0];
  EXPECT_FALSE(picked.isMember("title"));
  EXPECT_EQ(picked["link_id"], LinkOf(id));
}

// -------- get --------

TEST_F(SheetReadHttp, GetGivesEachViewerWhatHeMayReadAndNeverWhomItIsSharedWith) {
  MakeSharedSheets();
  if (HasFatalFailure()) return;
  struct Case {
    const char* user;
    std::string id;
    bool allowed;
  };
  // Every user against every spreadsheet. bob is refused trashed_ although its ACL names him,
  // because it is in the bin; carol and the caller without a session reach only the public
  // shared_.
  const Case cases[] = {
      {"alice", byUser_, true},   {"alice", byGroup_, true},  {"alice", shared_, true},
      {"alice", private_, true},  {"alice", trashed_, true},  {"alice", bobs_, false},
      {"bob", byUser_, true},     {"bob", byGroup_, true},    {"bob", shared_, true},
      {"bob", private_, false},   {"bob", trashed_, false},   {"bob", bobs_, true},
      {"carol", byUser_, false},  {"carol", byGroup_, false}, {"carol", shared_, true},
      {"carol", private_, false}, {"carol", trashed_, false}, {"carol", bobs_, false},
      {"", byUser_, false},       {"", byGroup_, false},      {"", shared_, true},
      {"", private_, false},      {"", trashed_, false},      {"", bobs_, false},
  };
  const std::string bobUid = std::to_string(kBobUid);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("user '") + c.user + "' " + c.id);
    Reply reply = Call(c.user, "get", R"({"object_id": ")" + c.id + R"("})");
    if (!c.allowed) {
      EXPECT_EQ(reply.json["success"], false) << reply.body;
      EXPECT_FALSE(reply.json.isMember("data"));
      // Every brief starts with "about ", so its absence shows no field of a refused spreadsheet
      // leaked.
      EXPECT_EQ(reply.body.find("about "), std::string::npos) << reply.body;
      EXPECT_NE(reply.json["error"]["code"], 117) << "the library's code, not the default";
      continue;
    }
    ASSERT_EQ(reply.json["success"], true) << reply.body;
    const Json::Value& data = reply.json["data"];
    EXPECT_EQ(data["object_id"], c.id);
    const Json::Value& acl = data["acl"];
    // alice owns everything but bobs_, and bob owns only bobs_.
    const bool owner =
        std::string(c.user) == "alice" || (std::string(c.user) == "bob" && c.id == bobs_);
    if (owner) {
      EXPECT_EQ(data["perm"], "owner");
      // Only shared_ has both a user and a group entry; the owner sees each entry with its name
      // resolved.
      if (c.id == shared_) {
        EXPECT_EQ(acl["vexo_user"][bobUid]["name"], "bob") << reply.body;
        EXPECT_EQ(acl["vexo_group"][teamGid_]["name"], "team") << reply.body;
      }
      continue;
    }
    // Not the owner: no user he is shown, no group he is not in.
    EXPECT_FALSE(acl.isMember("vexo_user")) << reply.body;
    EXPECT_EQ(reply.body.find("\"bob\""), std::string::npos) << reply.body;
    // bob may see only the group he belongs to; carol and the caller without a session see no
    // group entry and no group name.
    if (std::string(c.user) == "bob") {
      for (const std::string& gid : acl["vexo_group"].getMemberNames()) EXPECT_EQ(gid, teamGid_);
    } else {
      EXPECT_FALSE(acl.isMember("vexo_group")) << reply.body;
      EXPECT_EQ(reply.body.find("team"), std::string::npos) << reply.body;
    }
  }
}

TEST_F(SheetReadHttp, GetThroughAShareLinkActsOnTheLinkedSpreadsheetOnlyWhenItIsPublic) {
  MakeSharedSheets();
  if (HasFatalFailure()) return;
  struct Case {
    const char* user;
    std::string linkId;
    std::string expectedId;  // "" refused
  };
  // The object_id is always the literal "link", so only link_id decides which spreadsheet is
  // reached; every refusal is expected to answer 1016, including an empty link id.
  const Case cases[] = {
      {"", LinkOf(shared_), shared_},
      {"carol", LinkOf(shared_), shared_},
      {"alice", LinkOf(private_), private_},
      {"", LinkOf(private_), ""},  // not public
      {"carol", LinkOf(byUser_), ""},
      {"", LinkOf(trashed_), ""},  // public, but in the bin
      {"bob", LinkOf(trashed_), ""},
      {"", "ZZZZZ", ""},  // no such link: acts on "link" itself
      {"alice", "ZZZZZ", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("user '") + c.user + "' link '" + c.linkId + "'");
    Json::Value params(Json::objectValue);
    params["object_id"] = "link";
    params["link_id"] = c.linkId;
    Reply reply = HostCall(host_->port(), kSheetApi, "get", params, Sid(c.user));
    if (c.expectedId.empty()) {
      EXPECT_EQ(reply.json["success"], false) << reply.body;
      EXPECT_EQ(reply.json["error"]["code"], 1016) << reply.body;
      continue;
    }
    ASSERT_EQ(reply.json["success"], true) << reply.body;
    EXPECT_EQ(reply.json["data"]["object_id"], c.expectedId);
    // A non-owner reaching a spreadsheet through a link sees no user or group entries.
    if (std::string(c.user) != "alice") {
      EXPECT_FALSE(reply.json["data"]["acl"].isMember("vexo_user")) << reply.body;
      EXPECT_FALSE(reply.json["data"]["acl"].isMember("vexo_group")) << reply.body;
    }
  }
}

TEST_F(SheetReadHttp, GetOfAProtectedSpreadsheetNeedsThePasswordOnlyForTheIndex) {
  const std::string plain = NewSheet(kAliceUid, "plain", 100);
  // A protected copy of the plain spreadsheet under "pw1"; an empty id means the copy failed.
  const std::string locked = ProtectedCopy(plain, kAliceUid, "pw1");
  ASSERT_FALSE(locked.empty());
  struct Case {
    std::string params;
    int code;  // 0 success
    bool index;
  };
  const std::string id = R"("object_id": ")" + locked + R"(")";
  // Without asking for the index, any password, even a wrong one, succeeds and the index is left
  // out; asking for it needs "pw1", and a wrong, empty or missing password answers 1033.
  const Case cases[] = {
      {"{" + id + "}", 0, false},
      {"{" + id + R"(, "password": "wrong"})", 0, false},
      {"{" + id + R"(, "field": {"index": true}, "password": "pw1"})", 0, true},
      {"{" + id + R"(, "field": {"index": true}, "password": "wrong"})", 1033, false},
      {"{" + id + R"(, "field": {"index": true}, "password": ""})", 1033, false},
      {"{" + id + R"(, "field": {"index": true}})", 1033, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Reply reply = Call("alice", "get", c.params);
    if (c.code != 0) {
      EXPECT_EQ(reply.json["success"], false) << reply.body;
      EXPECT_EQ(reply.json["error"]["code"], c.code) << reply.body;
      // "S1" is the sheet title inside the index, so its absence shows the index was not sent.
      EXPECT_EQ(reply.body.find("S1"), std::string::npos) << reply.body;
      continue;
    }
    ASSERT_EQ(reply.json["success"], true) << reply.body;
    EXPECT_EQ(reply.json["data"]["encrypt"], true);
    if (c.index) {
      EXPECT_EQ(reply.json["data"]["index"]["sheets"]["sh_1"]["title"], "S1") << reply.body;
    } else {
      EXPECT_EQ(reply.body.find("S1"), std::string::npos) << reply.body;
    }
  }
}

TEST_F(SheetReadHttp, GetOfASpreadsheetWhoseOwnerLostTheApplicationAnswers1012) {
  const std::string id = NewSheet(kAliceUid, "plain", 100);
  Json::Value members(Json::objectValue);
  // The spreadsheet is shared with bob and publicly before its owner loses the application
  // privilege.
  members["acl"] = Acl(std::to_string(kBobUid), "", true);
  DriveSet(id, members);
  ASSERT_EQ(RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "priv", "alice", "--deny",
                        "ZOLT.KIVU.Tabvale.Application"})
                .status,
            0);
  // Both a user named in the ACL and the caller without a session get 1012, and the body must not
  // carry the title "plain".
  for (const char* user : {"bob", ""}) {
    SCOPED_TRACE(std::string("user '") + user + "'");
    Reply reply = Call(user, "get", R"({"object_id": ")" + id + R"("})");
    EXPECT_EQ(reply.json["success"], false) << reply.body;
    EXPECT_EQ(reply.json["error"]["code"], 1012) << reply.body;
    EXPECT_EQ(reply.body.find("plain"), std::string::npos) << reply.body;
  }
}

TEST_F(SheetReadHttp, GetOfAnUnknownSpreadsheetReportsTheLibrarysCodeNot117) {
  Reply reply = Call("alice", "get", R"({"object_id": "no-such-sheet"})");
  EXPECT_EQ(reply.json["success"], false) << reply.body;
  // 1016 comes from the library, while 117 is the code the test names as the default.
  EXPECT_EQ(reply.json["error"]["code"], 1016) << reply.body;
  // A code left on the error stack by that call is not reused by the next one of the worker.
  for (int i = 0; i < 3; ++i) {
    // Each idle call must answer exactly success with null data, so no error code is carried over
    // from the failed get.
    Reply idle = Call("alice", "idle", "{}");
    EXPECT_EQ(idle.json, SheetJson(R"({"success": true, "data": null})")) << idle.body;
  }
  Reply missing = Call("alice", "get", "{}");
  // A get without object_id is refused with the parameter code 114, not with the earlier 1016.
  EXPECT_EQ(missing.json["error"]["code"], 114) << missing.body;
}

// -------- check --------

TEST_F(SheetReadHttp, CheckAcceptsWhoMayOpenWithTheRightPasswordAndNeverAnswersSuccessOtherwise) {
  MakeSharedSheets();
  if (HasFatalFailure()) return;
  // A protected copy of private_ whose ACL is replaced by a public entry only, so carol and the
  // caller without a session can reach it and only the password decides.
  const std::string locked = ProtectedCopy(private_, kAliceUid, "pw1");
  Json::Value members(Json::objectValue);
  members["acl"] = Acl("", "", true);
  DriveSet(locked, members);
  struct Case {
    const char* user;
    std::string id;
    const char* password;  // null: not sent
    int code;              // 0 success
  };
  // Unprotected spreadsheets succeed for anyone who may open them, whatever password is sent; the
  // protected one needs exactly "pw1". Refusals of access, unknown ids and an empty id answer no
  // code of the method, so the host's kHostNoAnswer is expected.
  const Case cases[] = {
      {"alice", private_, nullptr, 0},
      {"alice", private_, "anything", 0},  // not protected: no password needed
      {"bob", byUser_, nullptr, 0},
      {"bob", byGroup_, nullptr, 0},
      {"carol", shared_, nullptr, 0},
      {"", shared_, nullptr, 0},
      {"alice", trashed_, nullptr, 0},
      {"alice", locked, "pw1", 0},
      {"carol", locked, "pw1", 0},
      {"", locked, "pw1", 0},
      {"alice", locked, "wrong", 1033},
      {"alice", locked, "", 1033},
      {"", locked, nullptr, 1033},
      // No permission, not found, or in someone else's bin: no answer of the method's own.
      {"bob", private_, nullptr, kHostNoAnswer},
      {"carol", byUser_, nullptr, kHostNoAnswer},
      {"", byGroup_, nullptr, kHostNoAnswer},
      {"", private_, nullptr, kHostNoAnswer},
      {"bob", trashed_, nullptr, kHostNoAnswer},
      {"", trashed_, nullptr, kHostNoAnswer},
      {"alice", "no-such-sheet", nullptr, kHostNoAnswer},
      {"alice", "", nullptr, kHostNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("user '") + c.user + "' " + c.id + " " +
                 (c.password != nullptr ? c.password : "(none)"));
    Json::Value params(Json::objectValue);
    params["object_id"] = c.id;
    if (c.password != nullptr) params["password"] = c.password;
    Reply reply = HostCall(host_->port(), kEncryptApi, "check", params, Sid(c.user));
    if (c.code == 0) {
      // Success must be exactly success with null data, with no other member.
      EXPECT_EQ(reply.json, SheetJson(R"({"success": true, "data": null})")) << reply.body;
    } else {
      EXPECT_EQ(reply.json["success"], false) << reply.body;
      EXPECT_EQ(reply.json["error"]["code"], c.code) << reply.body;
    }
  }
}

// -------- bad input --------

TEST_F(SheetReadHttp, BadParametersAreRefusedOrHandledWithoutShowingAnythingElse) {
  MakeSharedSheets();
  if (HasFatalFailure()) return;
  // Odd string values: a 10000-character text, one full of quotes and SQL-like text, and one with
  // an embedded NUL, which needs the length argument to keep its last two characters.
  const std::string longText(10000, 'x');
  const std::string quoted = R"(a'b"c\d'; DROP TABLE sheet; --)";
  const std::string withNul = std::string("ab\0cd", 5);
  // One value of each JSON type, plus "10", a string that looks like a number and is wrong for
  // integer parameters.
  const Json::Value wrongTypes[] = {Json::Value(),
                                    Json::Value(5),
                                    Json::Value(1.5),
                                    Json::Value(true),
                                    Json::Value(Json::arrayValue),
                                    Json::Value(Json::objectValue),
                                    Json::Value("10")};
  // Whether a value fits a parameter's kind; any kind other than "object" or "integer" is checked
  // as a string.
  auto is = [](const Json::Value& v, const char* kind) {
    const std::string k = kind;
    if (k == "object") return v.isObject();
    if (k == "integer") return v.isIntegral();
    return v.isString();
  };
  struct Param {
    const char* method;
    const char* name;
    const char* kind;
  };
  // Each parameter with the method that takes it and the type it must have.
  const Param params[] = {
      {"list", "filter", "object"},
      {"list", "filter_not", "object"},
      {"list", "field", "object"},
      {"list", "offset", "integer"},
      {"list", "limit", "integer"},
      {"list", "sort_by", "string"},
      {"list", "sort_direction", "string"},
      {"list", "mode", "string"},
      {"get", "ver", "string"},
      {"get", "field", "object"},
      {"get", "password", "string"},
      {"get", "object_id", "string"},
      {"get", "link_id", "string"},
  };
  // What bob may see: his own spreadsheet and the three shared with him or his group.
  const std::set<std::string> bobMaySee{bobs_, shared_, byGroup_, byUser_};
  // get always needs an object_id, so its base parameters name byUser_, which bob may read; the
  // object_id row then overwrites it.
  auto base = [&](const std::string& method) {
    Json::Value p(Json::objectValue);
    if (method == "get") p["object_id"] = byUser_;
    return p;
  };
  // Any listed or returned spreadsheet must be one bob may see, and the titles of private_ and
  // trashed_ must not appear anywhere in the body.
  auto checkNothingElse = [&](const Reply& reply) {
    for (const Json::Value& s : reply.json["data"]["sheets"]) {
      EXPECT_EQ(bobMaySee.count(s["object_id"].asString()), 1u) << reply.body;
    }
    if (reply.json["data"].isMember("object_id")) {
      EXPECT_EQ(bobMaySee.count(reply.json["data"]["object_id"].asString()), 1u) << reply.body;
    }
    EXPECT_EQ(reply.body.find("bravo private"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find("echo trashed"), std::string::npos) << reply.body;
  };
  for (const Param& p : params) {
    // Of the wrong type: 114.
    for (const Json::Value& value : wrongTypes) {
      // Values of the right kind are skipped here and tried below as odd values.
      if (is(value, p.kind)) continue;
      SCOPED_TRACE(std::string(p.method) + " " + p.name + " = " + Json::toString(value));
      Json::Value call = base(p.method);
      call[p.name] = value;
      Reply reply = HostCall(host_->port(), kSheetApi, p.method, call, Sid("bob"));
      EXPECT_EQ(reply.json["success"], false) << reply.body;
      EXPECT_EQ(reply.json["error"]["code"], 114) << reply.body;
    }
    // Of the right type but odd: answered (an error code or a success) and nothing else shown.
    std::vector<Json::Value> odd;
    if (std::string(p.kind) == "string") {
      odd = {Json::Value(""), Json::Value(longText), Json::Value(quoted), Json::Value(withNul)};
    } else if (std::string(p.kind) == "integer") {
      // Integer extremes: -1, 2 to the power 62 and 18446744073709551615, the largest unsigned
      // 64-bit value.
      odd = {Json::Value(-1), Json::Value(Json::Int64(1) << 62),
             Json::Value(Json::UInt64(18446744073709551615ull))};
    } else {
      // Object extremes: an empty object, one whose member name is 10000 characters long, and one
      // whose members carry the quoted and NUL texts.
      Json::Value longMember(Json::objectValue);
      longMember[longText] = true;
      Json::Value quotes(Json::objectValue);
      quotes["object_id"] = quoted;
      quotes["parent_id"] = withNul;
      quotes["title"] = quoted;
      odd = {Json::Value(Json::objectValue), longMember, quotes};
    }
    for (const Json::Value& value : odd) {
      SCOPED_TRACE(std::string(p.method) + " " + p.name + " = " +
                   Json::toString(value).substr(0, 60));
      Json::Value call = base(p.method);
      call[p.name] = value;
      Reply reply = HostCall(host_->port(), kSheetApi, p.method, call, Sid("bob"));
      // Odd but well-typed input must still get an HTTP 200 reply with a boolean success.
      ASSERT_EQ(reply.status, 200) << reply.body;
      ASSERT_TRUE(reply.json["success"].isBool()) << reply.body;
      if (reply.json["success"] == false) {
        EXPECT_GT(reply.json["error"]["code"].asInt(), 0) << reply.body;
      }
      checkNothingElse(reply);
    }
    // Missing: only the required "object_id" of "get" is refused.
    SCOPED_TRACE(std::string(p.method) + " without " + p.name);
    Json::Value call = base(p.method);
    // Only get's object_id is present in the base parameters; for every other name this call is
    // just the base.
    call.removeMember(p.name);
    Reply reply = HostCall(host_->port(), kSheetApi, p.method, call, Sid("bob"));
    const bool required = std::string(p.method) == "get" && std::string(p.name) == "object_id";
    EXPECT_EQ(reply.json["success"], !required) << reply.body;
    if (required) {
      EXPECT_EQ(reply.json["error"]["code"], 114) << reply.body;
    }
    checkNothingElse(reply);
  }

  // check takes "object_id" and "password" as they come: any other type or text is no password
  // that opens anything, and never a success for what bob may not see.
  std::vector<Json::Value> values(std::begin(wrongTypes), std::end(wrongTypes));
  for (const std::string& s : {std::string(""), longText, quoted, withNul}) values.emplace_back(s);
  for (const char* name : {"object_id", "password"}) {
    for (const Json::Value& value : values) {
      SCOPED_TRACE(std::string("check ") + name + " = " + Json::toString(value).substr(0, 60));
      Json::Value call(Json::objectValue);
      // object_id starts as private_, which bob may not read, so when only the password varies the
      // call must still fail.
      call["object_id"] = private_;
      call[name] = value;
      Reply reply = HostCall(host_->port(), kEncryptApi, "check", call, Sid("bob"));
      EXPECT_EQ(reply.json["success"], false) << reply.body;
      EXPECT_GT(reply.json["error"]["code"].asInt(), 0) << reply.body;
    }
  }
  // The worker that took all that still serves.
  Reply after = Call("bob", "list", R"({"limit": 0})");
  // After all the bad input the same host still counts bob's four spreadsheets.
  EXPECT_EQ(after.json["data"]["total"], 4) << after.body;
}

// -------- the catalogue's server away --------

// The root's own cluster, made and started by the cluster script, stopped when the test ends.
class PrivateCluster {
 public:
  explicit PrivateCluster(const std::string& root) : root_(root) {}
  // The destructor stops the cluster, so it does not outlive a test that ended early on a failed
  // assertion.
  ~PrivateCluster() { Run("stop"); }
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;
  bool Run(const char* command) {
    // True when the cluster script exits with status 0.
    return RunProgram({"/bin/bash", PGCLUSTER_SCRIPT, command, "--root", root_}, true).status == 0;
  }

 private:
  std::string root_;
};

// The pids of the processes whose parent is `parent`.
std::set<int> ChildrenOf(int parent) {
  // Reads /proc/<pid>/stat for each process; unlike Children in the polling test, zombies are
  // kept.
  std::set<int> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (struct dirent* entry = ::readdir(proc)) {
    // Only entries whose name starts with a digit are process directories.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    // A process that ended meanwhile leaves the text empty, and the check below skips it.
    std::getline(stat, text);
    // The state and parent pid follow the last ')', since a process name can contain spaces and
    // parentheses; the "+ 4" check makes sure at least ") S " follows it.
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 4 > text.size()) continue;
    std::istringstream rest(text.substr(paren + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.insert(std::atoi(entry->d_name));
  }
  ::closedir(proc);
  return children;
}

// list and get while the PostgreSQL server is away answer an error code, and the same worker
// serves again once it is back.
TEST(SheetReadServer, StoppedAndRestartedUnderARunningHost) {
  // Not on the fixture: this test needs a cluster of its own that it can stop and start.
  TempRoot root;
  std::string error;
  ASSERT_TRUE(AddSpreadSheetAccount(root.dir(), &error)) << error;
  // Created before the start, so its destructor stops the cluster whenever the test ends.
  PrivateCluster cluster(root.dir());
  ASSERT_TRUE(cluster.Run("start"));
  ASSERT_EQ(RegisterCatalogueIndexer(root.dir()), "");
  ASSERT_EQ(RunProgram({ZOLTUSER_BIN, "--root", root.dir(), "add", "alice", "--uid",
                        std::to_string(kAliceUid), "--password", "pw"})
                .status,
            0);
  Json::Value data(Json::objectValue);
  data["requester"] = kAliceUid;
  data["title"] = "Budget";
  data["index"] = SheetJson(kIndex);
  data["sh_1"] = SheetJson(kSheet1);
  Json::Value created;
  ASSERT_TRUE(ZOLT_SH_SHEET::Create(created, data)) << Json::toString(ZOLTSHErrStackGet());
  const std::string id = created["object_id"].asString();

  // One worker and at most one, so every call goes to the same worker, whose pid is recorded
  // below.
  HostProcess host(HOST_BIN, root.dir(), 1, {SHEET_MODULE_PATH}, {"--max-workers", "1"});
  ASSERT_GT(host.port(), 0);
  const std::string sid = HostLogin(host.port(), "alice", "pw");
  ASSERT_FALSE(sid.empty());
  const Json::Value get = SheetJson(R"({"object_id": ")" + id + R"("})");
  // list with null parameters; count asks only for the total.
  auto list = [&] { return HostCall(host.port(), kSheetApi, "list", Json::Value(), sid); };
  auto count = [&] {
    return HostCall(host.port(), kSheetApi, "list", SheetJson(R"({"limit": 0})"), sid);
  };

  Reply r = list();
  ASSERT_EQ(r.json["data"]["sheets"][0]["object_id"], id) << r.body;
  // The only child of the host is its worker; the same set must remain after the server comes
  // back.
  const std::set<int> workers = ChildrenOf(host.pid());
  ASSERT_EQ(workers.size(), 1u);

  ASSERT_TRUE(cluster.Run("stop"));
  r = list();
  EXPECT_EQ(r.json["success"], false) << r.body;
  // While the server is away list, get and the count all answer 1001.
  EXPECT_EQ(r.json["error"]["code"], 1001) << r.body;
  r = HostCall(host.port(), kSheetApi, "get", get, sid);
  EXPECT_EQ(r.json["success"], false) << r.body;
  EXPECT_EQ(r.json["error"]["code"], 1001) << r.body;
  // A count that failed is an error, not "no spreadsheets".
  r = count();
  EXPECT_EQ(r.json["success"], false) << r.body;
  EXPECT_EQ(r.json["error"]["code"], 1001) << r.body;

  // Once the cluster runs again, the same calls succeed in the same worker without a restart of
  // the host.
  ASSERT_TRUE(cluster.Run("start"));
  r = list();
  EXPECT_EQ(r.json["data"]["sheets"][0]["object_id"], id) << r.body;
  r = HostCall(host.port(), kSheetApi, "get", get, sid);
  EXPECT_EQ(r.json["data"]["title"], "Budget") << r.body;
  r = count();
  EXPECT_EQ(r.json["data"]["total"], 1) << r.body;
  EXPECT_EQ(ChildrenOf(host.pid()), workers) << "the worker was replaced";
}

}  // namespace
}  // namespace zoltsh::testing
