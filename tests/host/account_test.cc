// Accounts: password hashing and checks, the account files, and the zoltuser tool.
#include "account/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "account/share.h"
#include "core/zolt_root.h"
#include "json/json_text.h"
#include "support/run_program.h"
#include "support/temp_root.h"

namespace {

using namespace ZOLT::Account;
using zoltsh::testing::RunProgram;
using zoltsh::testing::TempRoot;

// Reads the file as raw text, used to search for plain passwords and to compare bytes after a
// refused change.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AccountTest, AddedUserIsFoundByNameAndUidAndChecksItsPassword) {
  TempRoot root;
  std::string error;
  ASSERT_TRUE(AddUser({"alice", 1001, {"staff", "sales"}, true}, "s3cret pass", &error)) << error;
  // uid 0 is accepted like any other.
  ASSERT_TRUE(AddUser({"collab", 0, {}, false}, "zero", &error)) << error;

  auto byName = GetUserByName("alice");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->uid, 1001u);
  EXPECT_TRUE(byName->admin);
  EXPECT_EQ(byName->groups, (std::vector<std::string>{"staff", "sales"}));
  auto byUid = GetUserByUid(0);
  ASSERT_TRUE(byUid) << "uid 0 is an ordinary account";
  EXPECT_EQ(byUid->name, "collab");
  // A lookup that finds nobody gives an empty optional.
  EXPECT_FALSE(GetUserByUid(1002));
  EXPECT_FALSE(GetUserByName("bob"));

  // Passwords must match exactly: one character short, a changed case or an empty string fails, as
  // do another user's password and an unknown name.
  struct Case {
    const char* name;
    const char* password;
    bool ok;
  } cases[] = {{"alice", "s3cret pass", true},  {"alice", "s3cret pas", false},
               {"alice", "S3cret pass", false}, {"alice", "", false},
               {"collab", "zero", true},        {"collab", "s3cret pass", false},
               {"nobody", "zero", false}};
  for (const Case& c : cases) {
    auto user = CheckPassword(c.name, c.password);
    EXPECT_EQ(user.has_value(), c.ok) << c.name << " / " << c.password;
    // On success the returned record is the named user's.
    if (user) {
      EXPECT_EQ(user->name, c.name);
    }
  }
}

TEST(AccountTest, FilesAreRootOnlyHoldNoPlainPasswordAndUseFreshSalts) {
  TempRoot root;
  std::string error;
  ASSERT_TRUE(AddUser({"a", 1, {"g"}, false}, "same-password", &error)) << error;
  // Both users get the same password, so any difference in the stored records comes from the salt.
  ASSERT_TRUE(AddUser({"b", 2, {}, false}, "same-password", &error)) << error;
  // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
  for (const std::string& path : {UsersPath(), GroupsPath()}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  std::string text = ReadAll(UsersPath());
  EXPECT_EQ(text.find("same-password"), std::string::npos);
  Json::Value doc;
  ASSERT_TRUE(Json::fromString(doc, text));
  const Json::Value& users = doc["users"];
  ASSERT_EQ(users.size(), 2u);
  // The salts differ, so the hashes of the one password differ too.
  EXPECT_EQ(users[0]["password"]["algo"], "pbkdf2-sha256");
  EXPECT_NE(users[0]["password"]["salt"], users[1]["password"]["salt"]);
  EXPECT_NE(users[0]["password"]["hash"], users[1]["password"]["hash"]);
  // Written through temporary files that are all renamed away.
  for (const auto& entry : std::filesystem::directory_iterator(root.path("etc/zolt"))) {
    // No ".tmp" file is left in etc/zolt after the writes.
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// Refused cases: a duplicate name, a duplicate uid, an empty name, a slash, "..", a space, an
// empty password and a group name with a slash. Each must fail and set an error text.
TEST(AccountTest, RefusesDuplicatesAndBadNames) {
  TempRoot root;
  std::string error;
  ASSERT_TRUE(AddUser({"alice", 1001, {}, false}, "pw", &error));
  struct Case {
    User user;
    std::string password;
  } cases[] = {
      {{"alice", 1002, {}, false}, "pw"}, {{"bob", 1001, {}, false}, "pw"},
      {{"", 1003, {}, false}, "pw"},      {{"a/b", 1003, {}, false}, "pw"},
      {{"..", 1003, {}, false}, "pw"},    {{"a b", 1003, {}, false}, "pw"},
      {{"bob", 1003, {}, false}, ""},     {{"bob", 1003, {"x/y"}, false}, "pw"},
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_FALSE(AddUser(c.user, c.password, &error)) << c.user.name;
    EXPECT_FALSE(error.empty());
  }
  // The refused adds wrote nothing: one user remains and her password still checks.
  EXPECT_EQ(ListUsers().size(), 1u);
  EXPECT_TRUE(CheckPassword("alice", "pw"));
}

// AddGroup takes a gid, or nullopt to have one chosen. A duplicate name or gid is refused.
TEST(AccountTest, GroupsGetGidsAndListPerUser) {
  TempRoot root;
  std::string error;
  ASSERT_TRUE(AddGroup("admins", 101u, &error)) << error;
  EXPECT_FALSE(AddGroup("admins", std::nullopt, &error));
  EXPECT_FALSE(AddGroup("other", 101u, &error));
  // Groups a user names that do not exist yet (staff, ops) are created, with gids of at least 1000
  // that differ from each other.
  ASSERT_TRUE(AddUser({"alice", 1001, {"admins", "staff"}, false}, "pw", &error)) << error;
  ASSERT_TRUE(AddUser({"bob", 1002, {"staff", "ops"}, false}, "pw", &error)) << error;
  auto staff = GetGroupByName("staff");
  auto ops = GetGroupByName("ops");
  ASSERT_TRUE(staff && ops);
  EXPECT_GE(staff->gid, 1000u);
  EXPECT_NE(staff->gid, ops->gid);
  EXPECT_EQ(GetGroupByGid(101)->name, "admins");
  std::vector<std::string> names;
  // Groups are listed in the user's own order; an unknown user gives none.
  for (const Group& g : GetUserGroups("alice")) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"admins", "staff"}));
  EXPECT_TRUE(GetUserGroups("nobody").empty());
}

TEST(AccountTest, SetPasswordReplacesTheOldOne) {
  TempRoot root;
  std::string error;
  ASSERT_TRUE(AddUser({"alice", 1001, {}, false}, "old", &error));
  ASSERT_TRUE(SetPassword("alice", "new", &error)) << error;
  EXPECT_FALSE(CheckPassword("alice", "old"));
  EXPECT_TRUE(CheckPassword("alice", "new"));
  EXPECT_FALSE(SetPassword("bob", "x", &error));
}

// The stamp is a 64-character string taken from the stored password record. GetUserByUid returns
// it through its second argument, and so does a successful CheckPassword.
TEST(AccountTest, PasswordStampChangesWithEveryNewPasswordRecord) {
  TempRoot root;
  std::string error;
  ASSERT_TRUE(AddUser({"alice", 1001, {"staff"}, false}, "pw", &error)) << error;
  ASSERT_TRUE(AddUser({"bob", 1002, {}, false}, "pw", &error)) << error;
  auto stampOf = [](unsigned uid) {
    std::string stamp;
    EXPECT_TRUE(GetUserByUid(uid, &stamp));
    return stamp;
  };
  std::string checked;
  ASSERT_TRUE(CheckPassword("alice", "pw", &checked));
  EXPECT_EQ(checked.size(), 64u);
  EXPECT_EQ(checked, stampOf(1001)) << "the login's stamp is the stored record's";
  // Bob has the same password but another salt, so his stamp differs.
  EXPECT_NE(checked, stampOf(1002)) << "same password, another salt";
  std::string untouched = "untouched";
  // A failed check leaves the out string untouched.
  EXPECT_FALSE(CheckPassword("alice", "wrong", &untouched));
  EXPECT_EQ(untouched, "untouched");

  // Every change gives a new stamp, even setting the same password again or removing and re-adding
  // alice alike, so the stamp follows the record and not the password.
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"same password set again", [&] { ASSERT_TRUE(SetPassword("alice", "pw", &error)); }},
      {"other password", [&] { ASSERT_TRUE(SetPassword("alice", "pw2", &error)); }},
      {"removed and added again alike",
       [&] {
         ASSERT_TRUE(RemoveUser("alice", &error)) << error;
         ASSERT_TRUE(AddUser({"alice", 1001, {"staff"}, false}, "pw", &error)) << error;
       }},
  };
  std::string before = stampOf(1001);
  std::string bob = stampOf(1002);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    std::string after = stampOf(1001);
    EXPECT_EQ(after.size(), 64u);
    EXPECT_NE(after, before);
    // Each change is compared with the stamp just before it, not with the first one.
    before = after;
  }
  // Bob's stamp survives all of alice's changes.
  EXPECT_EQ(stampOf(1002), bob) << "another user's change leaves bob's stamp";
}

TEST(AccountTest, RemoveUserRemovesOnlyThatUser) {
  TempRoot root;
  std::string error;
  ASSERT_TRUE(AddUser({"alice", 1001, {"staff"}, false}, "pw", &error)) << error;
  ASSERT_TRUE(AddUser({"bob", 1002, {"staff"}, false}, "pw", &error)) << error;
  ASSERT_TRUE(RemoveUser("alice", &error)) << error;
  EXPECT_FALSE(GetUserByName("alice"));
  EXPECT_FALSE(GetUserByUid(1001));
  EXPECT_FALSE(CheckPassword("alice", "pw"));
  EXPECT_TRUE(CheckPassword("bob", "pw"));
  // Removing a user leaves the groups that user was in.
  EXPECT_TRUE(GetGroupByName("staff")) << "groups stay";
  error.clear();
  EXPECT_FALSE(RemoveUser("alice", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ListUsers().size(), 1u);
  // The name and uid are free again.
  EXPECT_TRUE(AddUser({"alice", 1001, {}, false}, "new", &error)) << error;
}

// The file is cut off mid-array. Lookups then find nobody and every change is refused, leaving the
// bytes as they were.
TEST(AccountTest, MalformedFileFindsNobodyAndRefusesChanges) {
  TempRoot root;
  std::string error;
  ASSERT_TRUE(AddUser({"alice", 1001, {}, false}, "pw", &error));
  std::ofstream(UsersPath()) << "{\"users\": [";
  EXPECT_FALSE(GetUserByName("alice"));
  EXPECT_FALSE(CheckPassword("alice", "pw"));
  EXPECT_FALSE(AddUser({"bob", 1002, {}, false}, "pw", &error));
  EXPECT_FALSE(RemoveUser("alice", &error));
  EXPECT_EQ(ReadAll(UsersPath()), "{\"users\": [") << "a refused change leaves the file alone";
}

TEST(ZoltuserTest, AddsUsersWithTheStableCommandForm) {
  TempRoot root;
  // The same form as Zoltuser in the privilege tests, returning the whole result so the list
  // output can be read.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {ZOLTUSER_BIN, "--root", root.dir()});
    return RunProgram(args);
  };
  EXPECT_EQ(run({"add", "alice", "--uid", "1001", "--password", "pw", "--admin", "--group", "staff",
                 "--group", "ops"})
                .status,
            0);
  // collab takes uid 0, which makes the later "--uid 0" for bob a duplicate.
  EXPECT_EQ(run({"add", "collab", "--uid", "0", "--password", "zero"}).status, 0);
  auto alice = GetUserByName("alice");
  ASSERT_TRUE(alice);
  EXPECT_TRUE(alice->admin);
  EXPECT_EQ(alice->groups, (std::vector<std::string>{"staff", "ops"}));
  EXPECT_TRUE(CheckPassword("collab", "zero"));

  // Cases run in order on one root, and group-add and passwd change state that is checked after
  // the loop. Exit 1 means refused (duplicate name or uid, unknown user); exit 2 means a bad
  // command line (missing or non-numeric uid, negative uid, missing password, unknown flag or
  // command, extra option to remove).
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"add", "alice", "--uid", "1005", "--password", "pw"}, 1},
      {{"add", "bob", "--uid", "0", "--password", "pw"}, 1},
      {{"add", "bob", "--password", "pw"}, 2},
      {{"add", "bob", "--uid", "-1", "--password", "pw"}, 2},
      {{"add", "bob", "--uid", "x", "--password", "pw"}, 2},
      {{"add", "bob", "--uid", "5"}, 2},
      {{"add", "bob", "--uid", "5", "--password", "pw", "--bogus"}, 2},
      {{"frobnicate"}, 2},
      {{"group-add", "eng", "--gid", "2000"}, 0},
      {{"passwd", "alice", "--password", "pw2"}, 0},
      {{"passwd", "bob", "--password", "pw2"}, 1},
      {{"passwd", "alice"}, 2},
      {{"remove", "bob"}, 1},
      {{"remove"}, 2},
      {{"remove", "collab", "--password", "zero"}, 2},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(run(c.args).status, c.status) << joined;
  }
  EXPECT_FALSE(GetUserByName("bob"));
  EXPECT_EQ(GetGroupByName("eng")->gid, 2000u);
  EXPECT_TRUE(CheckPassword("alice", "pw2"));

  auto list = run({"list"});
  ASSERT_EQ(list.status, 0);
  Json::Value doc;
  // The last character of the output is cut off before parsing.
  ASSERT_TRUE(Json::fromString(doc, list.out.substr(0, list.out.size() - 1)));
  EXPECT_EQ(doc["users"].size(), 2u);
  // The listing carries no password hashes.
  EXPECT_EQ(list.out.find("hash"), std::string::npos);

  // collab is removed only now, because the earlier remove with an extra --password was refused.
  EXPECT_EQ(run({"remove", "collab"}).status, 0);
  EXPECT_FALSE(GetUserByName("collab"));
  EXPECT_TRUE(GetUserByName("alice"));
}

TEST(ShareTest, RightsOfUsersAndGroupsOnShares) {
  TempRoot root;
  std::string e;
  ASSERT_TRUE(AddUser({"alice", 1001, {"staff"}, false}, "pw", &e)) << e;
  ASSERT_TRUE(AddUser({"bob", 1002, {"staff", "ops"}, false}, "pw", &e)) << e;
  ASSERT_TRUE(AddUser({"carol", 1003, {}, true}, "pw", &e)) << e;
  // AddShare creates the directory under the root with mode 0777, while the shares file itself is
  // 0600; masking with 07777 also checks that no special bits are set.
  ASSERT_TRUE(AddShare("docs", "/volume1/docs", &e)) << e;
  struct stat st {};
  ASSERT_EQ(0, ::stat(ZOLTRootPath("/volume1/docs").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(::stat(SharesPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  EXPECT_FALSE(AddShare("docs", "/volume1/other", &e));
  // Refused paths: empty, relative, "/", with ".." or ".", with a double slash or a trailing
  // slash.
  for (const char* bad : {"", "relative", "/", "/a/../b", "/a/./b", "/a//b", "/a/"}) {
    EXPECT_FALSE(AddShare("bad", bad, &e)) << bad;
  }
  EXPECT_FALSE(AddShare("a/b", "/volume1/ab", &e));
  // "write" is not a right word, nobody is unknown and nothing is no share; each is refused.
  EXPECT_FALSE(SetShareRight("docs", false, "alice", "write", &e));
  EXPECT_FALSE(SetShareRight("docs", false, "nobody", "rw", &e));
  EXPECT_FALSE(SetShareRight("nothing", false, "alice", "rw", &e));

  // Nothing given: no access, administrators included.
  EXPECT_EQ(GetUserShareRight("docs", "alice"), kShareRightNA);
  // Even carol, an administrator, gets NA when nothing is given, while an unknown user or share
  // gives an empty optional.
  EXPECT_EQ(GetUserShareRight("docs", "carol"), kShareRightNA);
  EXPECT_FALSE(GetUserShareRight("docs", "nobody"));
  EXPECT_FALSE(GetUserShareRight("nothing", "alice"));
  ASSERT_TRUE(SetShareRight("docs", true, "staff", "ro", &e)) << e;
  EXPECT_EQ(GetUserShareRight("docs", "alice"), kShareRightRO);
  ASSERT_TRUE(SetShareRight("docs", true, "ops", "rw", &e)) << e;
  // Bob is in staff (ro) and ops (rw), so he gets rw.
  EXPECT_EQ(GetUserShareRight("docs", "bob"), kShareRightRW);  // the better of its groups
  ASSERT_TRUE(SetShareRight("docs", false, "bob", "na", &e)) << e;
  EXPECT_EQ(GetUserShareRight("docs", "bob"), kShareRightNA);  // "na" wins
  // An empty right drops bob's own entry, so his groups' best right, rw, applies again.
  ASSERT_TRUE(SetShareRight("docs", false, "bob", "", &e)) << e;
  EXPECT_EQ(GetUserShareRight("docs", "bob"), kShareRightRW);

  // The primary gid is that of the user's first group (staff for bob); carol has no groups and
  // gets 100.
  EXPECT_EQ(GetUserPrimaryGid("bob"), GetGroupByName("staff")->gid);
  EXPECT_EQ(GetUserPrimaryGid("carol"), 100u);
  // There is no home until a "homes" share exists; then it is that share's path plus the user
  // name.
  EXPECT_FALSE(GetUserHome("alice"));
  ASSERT_TRUE(AddShare("homes", "/volume1/homes", &e)) << e;
  EXPECT_EQ(GetUserHome("alice"), "/volume1/homes/alice");
}

TEST(ZoltuserTest, SharesAndRights) {
  TempRoot root;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {ZOLTUSER_BIN, "--root", root.dir()});
    return RunProgram(args);
  };
  ASSERT_EQ(run({"add", "alice", "--uid", "1001", "--password", "pw", "--group", "staff"}).status,
            0);
  // Cases run in order, each on the state the earlier ones left. With the tool, a right of "none"
  // for staff removes the group's entry, as the listing below shows.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"share-add", "docs", "--path", "/volume1/docs"}, 0},
      {{"share-add", "docs", "--path", "/volume1/docs"}, 1},
      {{"share-add", "other", "--path", "/x/../y"}, 1},
      {{"share-add", "other"}, 2},
      {{"share-right", "docs", "--user", "alice", "rw"}, 0},
      {{"share-right", "docs", "--group", "staff", "ro"}, 0},
      {{"share-right", "docs", "--group", "staff", "none"}, 0},
      {{"share-right", "docs", "--user", "nobody", "rw"}, 1},
      {{"share-right", "nothing", "--user", "alice", "rw"}, 1},
      {{"share-right", "docs", "--user", "alice", "write"}, 2},
      {{"share-right", "docs", "alice", "rw"}, 2},
      {{"share-right", "docs", "--user", "alice"}, 2},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(run(c.args).status, c.status) << joined;
  }
  auto list = run({"list"});
  ASSERT_EQ(list.status, 0);
  Json::Value doc;
  ASSERT_TRUE(Json::fromString(doc, list.out));
  // The expected text has its keys sorted, an empty groups object after "none", and alice's rw.
  EXPECT_EQ(Json::toString(doc["shares"]),
            R"([{"groups":{},"name":"docs","path":"/volume1/docs","users":{"alice":"rw"}}])");
}

}  // namespace
