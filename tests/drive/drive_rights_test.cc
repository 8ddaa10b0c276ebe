// Rights per requester: the system, the owner, users and the public through the acl, and the
// anonymous viewer.
#include "drive_fixture.h"

namespace zoltsh::testing {
namespace {

using DriveRightsTest = DriveTest;

// Public readers get "ro" without inheritance. Users 20, 21 and 22 get rw, ro and owner. Group
// 3000 gets rw. The cases below rely on any other user, such as 99, falling back to the public
// "ro".
constexpr char kShared[] = R"({"enabled": true,
    "public": {"perm": "ro", "inherit": false},
    "vexo_user": {"20": {"perm": "rw", "inherit": true}, "21": {"perm": "ro", "inherit": true},
                  "22": {"perm": "owner", "inherit": true}},
    "vexo_group": {"3000": {"perm": "rw", "inherit": false}}})";

TEST_F(DriveRightsTest, EachRequesterGetsItsOwnRight) {
  // The acl goes in the last argument, wrapped as {"acl": ...}, so "shared" starts out shared.
  // "private" below has no acl, so only the system and its owner 10 reach it.
  Make("shared", 10, R"({"t": 1})", "{}", std::string(R"({"acl": )") + kShared + "}");
  Make("private", 10, R"({"t": 1})");
  // With "enabled" false the grants in this acl count for nothing: user 20 and the anonymous
  // viewer are denied despite their "rw" entries.
  Make("disabled", 10, R"({"t": 1})", "{}",
       R"({"acl": {"enabled": false, "public": {"perm": "rw"},
                   "vexo_user": {"20": {"perm": "rw"}}}})");
  // The public is granted "owner" here, yet the cases expect "rw" with no right to share, so a
  // public grant never reaches the owner level.
  Make("public-rw", 10, R"({"t": 1})", "{}",
       R"({"acl": {"enabled": true, "public": {"perm": "owner", "inherit": false}}})");

  // One requester on one object: the word Get reports as the perm, whether a text write succeeds,
  // and whether setting the acl succeeds.
  struct Case {
    const char* id;
    unsigned requester;
    const char* perm;  // "deny": cannot even read
    bool canSet;
    bool canShare;
  } cases[] = {
      {"shared", 0, "owner", true, true},
      {"shared", 10, "owner", true, true},
      {"shared", 20, "rw", true, false},
      {"shared", 21, "ro", false, false},
      {"shared", 22, "owner", true, true},
      {"shared", 99, "ro", false, false},
      {"shared", kAnonymous, "ro", false, false},
      {"private", 0, "owner", true, true},
      {"private", 10, "owner", true, true},
      {"private", 20, "deny", false, false},
      {"private", kAnonymous, "deny", false, false},
      {"disabled", 20, "deny", false, false},
      {"disabled", kAnonymous, "deny", false, false},
      {"public-rw", 99, "rw", true, false},
      {"public-rw", kAnonymous, "rw", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " as " + std::to_string(c.requester));
    ZOLT_DRIVE_OBJECT obj;
    // "deny" is the only word that makes Get fail; every other word means the object can be read.
    const bool readable = std::string(c.perm) != "deny";
    EXPECT_EQ(obj.Get(Req(c.id, c.requester)), readable);
    if (readable) {
      EXPECT_EQ(obj.get_ref_perm(), c.perm);
    } else {
      EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_PERMISSION);
    }
    // CheckPerm answers what Get and Set will do, before either runs.
    const int kLevels[] = {0, 100, 200, 300};
    const char* const kWords[] = {"deny", "ro", "rw", "owner"};
    // Starts at ro, since asking for level 0 asks nothing. For example, user 21 on "shared" gets
    // level 100: asking 100 succeeds, while asking 200 or 300 fails with a permission error.
    for (int i = 1; i < 4; ++i) {
      int level = -1;
      const bool enough = ZOLT_DRIVE_OBJECT::CheckPerm(Req(c.id, c.requester), kLevels[i], level);
      EXPECT_EQ(kWords[level / 100], std::string(c.perm));
      EXPECT_EQ(enough, level >= kLevels[i]);
      if (!enough) {
        EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_PERMISSION);
      }
    }
    // The current version is noted first, so a refused write can be shown to have left no new
    // version.
    const std::string before = Show(c.id)["version"].asString();
    EXPECT_EQ(Write(c.id, R"({"text": {"t": 2}})", c.requester), c.canSet);
    if (!c.canSet) {
      EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_PERMISSION);
      EXPECT_EQ(Show(c.id)["version"].asString(), before);
    }
    // The object's own acl is sent back unchanged, so only the right to share is tested, not a
    // change of sharing.
    Json::Value acl = Show(c.id)["acl"];
    Json::Value r = Req(c.id, c.requester);
    r["acl"] = acl;
    EXPECT_EQ(obj.Set(r), c.canShare);
  }
}

// An object that does not exist, or whose id could not be stored, has no rights to check.
TEST_F(DriveRightsTest, CheckPermOfAMissingObjectFailsAsGetWould) {
  // Each case pairs an id with the error that both CheckPerm and Get must report.
  struct Case {
    const char* what;
    std::string id;
    int code;
  } cases[] = {
      {"missing", "nothing-here", ZOLT_DRIVE_ERR_NOT_FOUND},
      {"10,000 characters", std::string(10000, 'x'), ZOLT_DRIVE_ERR_BAD_REQUEST},
      {"empty", "", ZOLT_DRIVE_ERR_BAD_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int level = -1;
    EXPECT_FALSE(ZOLT_DRIVE_OBJECT::CheckPerm(Req(c.id, 0), 100, level));
    // A failed lookup still sets the level, to 0, which is deny.
    EXPECT_EQ(level, 0);
    EXPECT_EQ(ZOLTDriveErrCodeGet(), c.code);
    ZOLT_DRIVE_OBJECT obj;
    EXPECT_FALSE(obj.Get(Req(c.id, 0)));
    EXPECT_EQ(ZOLTDriveErrCodeGet(), c.code);
  }
}

TEST_F(DriveRightsTest, TheAnonymousViewerListsOnlyPublicObjects) {
  Make("mine", 10, "{}");
  Make("granted", 11, "{}", "{}",
       R"({"acl": {"enabled": true, "vexo_user": {"10": {"perm": "ro"}}}})");
  Make("public", 12, "{}", "{}", R"({"acl": {"enabled": true, "public": {"perm": "ro"}}})");
  Make("other", 13, "{}");
  struct Case {
    unsigned requester;
    std::vector<std::string> ids;
  } cases[] = {
      {0, {"granted", "mine", "other", "public"}},
      {10, {"granted", "mine", "public"}},
      {13, {"other", "public"}},
      {kAnonymous, {"public"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requester);
    Json::Value r(Json::objectValue);
    r["ns"] = kNs;
    r["requester"] = c.requester;
    ZOLT_DRIVE_OBJECT_LIST list;
    int total = 0;
    ASSERT_GE(list.ListObject(r, total), 0);
    std::vector<std::string> ids;
    for (const ZOLT_DRIVE_OBJECT& obj : list) ids.push_back(obj.get_ref_id());
    EXPECT_EQ(ids, c.ids);
    // The total counts only what this requester may see, not every object in the namespace.
    EXPECT_EQ(total, static_cast<int>(c.ids.size()));
  }
  // "requester" -1 is the anonymous viewer as well.
  ZOLT_DRIVE_OBJECT obj;
  Json::Value r = Req("mine");
  r["requester"] = -1;
  EXPECT_FALSE(obj.Get(r));
  r["id"] = "public";
  EXPECT_TRUE(obj.Get(r));
}

TEST_F(DriveRightsTest, OnlyTheOwnerSharesDeletesAndGivesAway) {
  Make("doc", 10, R"({"t": 1})", "{}",
       R"({"acl": {"enabled": true, "vexo_user": {"20": {"perm": "rw"}}}})");
  // User 20 holds rw. That lets it write text, but not delete, change the owner or replace the
  // acl.
  EXPECT_FALSE(ZOLT_DRIVE_OBJECT::Delete(Req("doc", 20)));
  EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_PERMISSION);
  EXPECT_FALSE(Write("doc", R"({"owner": 20})", 20));
  EXPECT_FALSE(Write("doc", R"({"acl": {}})", 20));

  // Unsharing leaves exactly {}; the former user loses the object.
  ASSERT_TRUE(Write("doc", R"({"acl": {}})", 10));
  EXPECT_EQ(Show("doc")["acl"], J("{}"));
  ZOLT_DRIVE_OBJECT obj;
  EXPECT_FALSE(obj.Get(Req("doc", 20)));

  // Giving the object away leaves 10 with nothing, because the acl was emptied above and 10 is no
  // longer the owner.
  ASSERT_TRUE(Write("doc", R"({"owner": 20})", 10));
  EXPECT_TRUE(obj.Get(Req("doc", 20)));
  EXPECT_EQ(obj.get_ref_perm(), "owner");
  EXPECT_FALSE(obj.Get(Req("doc", 10)));

  // Creating for somebody else is the system's privilege; the anonymous viewer creates nothing.
  Json::Value r = Req("new", 10);
  r["owner"] = 20;
  EXPECT_FALSE(obj.Create(r));
  EXPECT_EQ(ZOLTDriveErrCodeGet(), ZOLT_DRIVE_ERR_PERMISSION);
  // The same request succeeds once it comes from the system, requester 0.
  r["requester"] = 0;
  ASSERT_TRUE(obj.Create(r));
  EXPECT_EQ(obj.get_owner(), 20u);
  EXPECT_FALSE(obj.Create(Req("anon", kAnonymous)));
  // The refused anonymous create leaves no object behind.
  EXPECT_FALSE(ZOLTDriveIDIsExist(kNs, "anon"));
}

}  // namespace
}  // namespace zoltsh::testing
