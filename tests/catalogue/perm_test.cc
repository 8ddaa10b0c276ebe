// Permission evaluation on the real catalogue: a user's word on a spreadsheet from his own, his
// groups' and the public rows; who of a list may read and write; the public share that counts only
// while the owner may use the application; the application privilege itself. The rows are written
// here as the conversion writes them.
#include "common/zoltsh_perm.h"

#include <climits>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_fixture.h"
#include "json/json_text.h"

namespace zoltsh::testing {
namespace {

constexpr unsigned kDave = 2004;  // groups "sales" and "dev"
// The uid the anonymous viewer is asked as, the largest 32-bit unsigned value.
constexpr unsigned kAnon = 4294967295u;

// Parses JSON test data; a parse error fails the test and names the text.
Json::Value J(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::fromString(v, text)) << text;
  return v;
}

// SQL literal of a text: ' doubled (the test cluster keeps standard_conforming_strings on).
std::string Q(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // The quote is doubled after the character, which gives the same literal as doubling it
    // before.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Fixture writing permission rows straight into the catalogue. Levels are written as raw numbers,
// so values other than 100, 200 and 300 can be planted.
class PermTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // Stops when the base SetUp failed fatally, since the catalogue may then be unusable.
    if (HasFatalFailure()) return;
    AddUser("dave", kDave, {"sales", "dev"});
  }
  void User(const std::string& id, unsigned uid, int level) {
    ASSERT_EQ("", db_.Exec("INSERT INTO perm_user (object_id, uid, perm) VALUES (" + Q(id) + ", " +
                           std::to_string(uid) + ", " + std::to_string(level) + ")"));
  }
  void Group(const std::string& id, unsigned gid, int level) {
    ASSERT_EQ("", db_.Exec("INSERT INTO perm_group (object_id, gid, perm) VALUES (" + Q(id) + ", " +
                           std::to_string(gid) + ", " + std::to_string(level) + ")"));
  }
  void Public(const std::string& id, int level) {
    ASSERT_EQ("", db_.Exec("INSERT INTO perm_public (object_id, perm) VALUES (" + Q(id) + ", " +
                           std::to_string(level) + ")"));
  }
  // Falls back to 100 when the account lookup finds no users group.
  static unsigned UsersGid() {
    auto group = ZOLT::Account::GetGroupByName("users");
    return group ? group->gid : 100;
  }
  // The word of the single-user form, "-" for false.
  static std::string Word(const std::string& id, unsigned uid) {
    // Prefilled so that a word handed back untouched would show up; it is returned only when the
    // call succeeds.
    std::string perm = "untouched";
    return ZOLTSHGetPerm(id, uid, perm) ? perm : "-";
  }
  // The list form as {"uid": "rw" | "ro"} ("rw": writable); "ERROR" when it fails.
  static std::map<std::string, std::string> Who(const std::string& id, unsigned owner,
                                                bool readOnly, const Json::Value& uids) {
    // Seeded with a member the call must drop. A surviving stale key would appear in the map and
    // fail the readable check.
    Json::Value out = J(R"({"stale": 1})");
    std::map<std::string, std::string> who;
    if (!ZOLTSHGetPerm(id, owner, readOnly, uids, out)) return {{"ERROR", ""}};
    for (const std::string& key : out.getMemberNames()) {
      const Json::Value& e = out[key];
      // Every listed entry must be readable; writable alone splits rw from ro.
      EXPECT_TRUE(e["readable"].asBool()) << key;
      who[key] = e["writable"].asBool() ? "rw" : "ro";
    }
    return who;
  }
  // The four uids the list tests ask about, dave being the last.
  static Json::Value Everyone() { return J("[2001, 2002, 2003, 2004]"); }
};

TEST_F(PermTest, WordsAndLevels) {
  struct Case {
    std::string word;
    int level;  // 0: refused
  } cases[] = {{"ro", 100}, {"rw", 200}, {"owner", 300}, {"deny", 0}, {"", 0},
               {"RW", 0},   {"rw ", 0},  {"200", 0},     {"admin", 0}};
  // Only the exact lower-case words count: a change of case, a trailing space or a number is
  // refused. Each accepted word must come back from its level unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    int level = -7;
    EXPECT_EQ(ZOLTSHGetLevelFromPerm(c.word, level), c.level != 0);
    EXPECT_EQ(level, c.level != 0 ? c.level : -7) << "a refused word leaves the level";
    if (c.level != 0) {
      std::string back;
      EXPECT_TRUE(ZOLTSHGetPermFromLevel(c.level, back));
      EXPECT_EQ(back, c.word);
    }
  }
  // Only 100, 200 and 300 have a word; any level between, below or above them leaves the word as
  // it was.
  for (int level : {0, -100, 99, 101, 150, 250, 301, INT_MAX}) {
    SCOPED_TRACE(level);
    std::string word = "kept";
    EXPECT_FALSE(ZOLTSHGetPermFromLevel(level, word));
    EXPECT_EQ(word, "kept");
  }
}

TEST_F(PermTest, OneUsersWordIsTheBestOfOwnGroupAndPublicRows) {
  User("owned", kAlice, 300);  // the acl may be disabled: the owner row stays
  Group("groups", kSalesGid, 100);
  // As the cases expect, dave, in both groups, gets the better 200 and so rw, while alice reads
  // only, through the sales row.
  Group("groups", kDevGid, 200);
  User("mixed", kBob, 100);
  Group("mixed", kDevGid, 200);
  Public("public", 100);
  User("public", kAlice, 200);
  // The users group reaches any signed-in uid, even 4242 in the cases below.
  Group("everyone", UsersGid(), 100);
  User("odd", kCarol, 150);  // a level that is not one of the three grants nothing
  User("odd", kBob, 999);
  Group("odd", kDevGid, 100);

  struct Case {
    const char* id;
    unsigned uid;
    const char* word;
  } cases[] = {
      {"owned", kAlice, "owner"}, {"owned", kBob, "-"},       {"owned", kAnon, "-"},
      {"groups", kDave, "rw"},    {"groups", kAlice, "ro"},   {"groups", kBob, "rw"},
      {"groups", kCarol, "-"},    {"mixed", kBob, "rw"},      {"mixed", kDave, "rw"},
      {"mixed", kAlice, "-"},     {"public", kCarol, "ro"},   {"public", kAlice, "rw"},
      {"public", kAnon, "ro"},    {"everyone", kCarol, "ro"}, {"everyone", 4242, "ro"},
      {"odd", kCarol, "-"},       {"nothing", kAlice, "-"},   {"nothing", kAnon, "-"},
  };
  // Trace: on mixed, bob has a user row of 100 and, through dev, a group row of 200; the best of
  // them, 200, gives rw.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " as " + std::to_string(c.uid));
    EXPECT_EQ(Word(c.id, c.uid), c.word) << AllLines();
  }
}

TEST_F(PermTest, TheAnonymousViewerSeesOnlyThePublicRow) {
  // Rows for uid 4294967295 itself and for the group every account belongs to do not apply.
  User("hidden", kAnon, 300);
  // Neither a row for the anonymous uid itself nor the users-group row applies to kAnon, so only a
  // public row can give it anything.
  Group("hidden", UsersGid(), 200);
  EXPECT_EQ(Word("hidden", kAnon), "-");
  EXPECT_EQ(Word("hidden", kCarol), "rw") << "a signed-in user has the users group";
  Public("hidden", 100);
  EXPECT_EQ(Word("hidden", kAnon), "ro");
}

// Writers are those with 200 or more from their own or their groups' rows. Bob's user 100 is
// lifted by dev's 200, and 2003, with no row of its own or its groups, is left out.
TEST_F(PermTest, ListGivesReadersAndWritersFromUserAndGroupRows) {
  User("doc", kAlice, 300);
  User("doc", kBob, 100);
  Group("doc", kDevGid, 200);  // bob and dave
  Group("doc", kSalesGid, 100);
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(Who("doc", kAlice, false, Everyone()),
            (Map{{"2001", "rw"}, {"2002", "rw"}, {"2004", "rw"}}));
  // readOnly caps every entry at ro.
  EXPECT_EQ(Who("doc", kAlice, true, Everyone()),
            (Map{{"2001", "ro"}, {"2002", "ro"}, {"2004", "ro"}}));
  // Only the users asked about, each once; anything that is not a uid is left out.
  EXPECT_EQ(Who("doc", kAlice, false, J(R"(["2002", 2002, "x", -5, 4294967295, {}, 2.5, true])")),
            (Map{{"2002", "rw"}}));
  EXPECT_EQ(Who("doc", kAlice, false, J("[]")), Map{});
  EXPECT_EQ(Who("doc", kAlice, false, J("null")), Map{});
}

// A public 100 gives 2003, who has no row, ro and adds the public marker, while an rw from user or
// group rows is kept.
TEST_F(PermTest, PublicReadAddsTheMarkerAndKeepsBetterGrants) {
  User("doc", kAlice, 300);
  Group("doc", kDevGid, 200);
  Public("doc", 100);
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(Who("doc", kAlice, false, Everyone()), (Map{{"2001", "rw"},
                                                        {"2002", "rw"},
                                                        {"2003", "ro"},
                                                        {"2004", "rw"},
                                                        {kZOLTSHPublicKey, "ro"}}));
}

TEST_F(PermTest, PublicWriteGivesEveryoneWriteWithoutReadingUserOrGroupRows) {
  User("doc", kAlice, 300);
  Public("doc", 200);
  // Were the user or group rows read, the statement would fail.
  ASSERT_EQ("", db_.Exec("ALTER TABLE perm_user RENAME TO perm_user_away"));
  ASSERT_EQ("", db_.Exec("ALTER TABLE perm_group RENAME TO perm_group_away"));
  using Map = std::map<std::string, std::string>;
  // Uid 7 gets rw too: with public write, every listed uid is a writer.
  EXPECT_EQ(Who("doc", kAlice, false, J("[2002, 2003, 7]")),
            (Map{{"2002", "rw"}, {"2003", "rw"}, {"7", "rw"}, {kZOLTSHPublicKey, "rw"}}))
      << AllLines();
  EXPECT_EQ(Who("doc", kAlice, true, J("[2002]")), (Map{{"2002", "ro"}, {kZOLTSHPublicKey, "ro"}}));
}

// The public share counts only while the owner may use the application. Each case takes that away,
// checks the results, and restores it.
TEST_F(PermTest, AnOwnerWhoMayNotUseTheApplicationHasNoPublicShareInTheList) {
  User("doc", kAlice, 300);
  User("doc", kBob, 200);
  Public("doc", 200);
  std::string error;
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::function<bool()> change;
    std::function<bool()> undo;
  } cases[] = {
      {"expired", [&] { return ZOLT::Account::SetUserExpire("alice", 1, &error); },
       [&] { return ZOLT::Account::SetUserExpire("alice", std::nullopt, &error); }},
      {"denied",
       [&] {
         return ZOLT::Account::SetUserPrivilege("alice", kZOLTSHAppPrivilege, "127.0.0.1", false,
                                                &error);
       },
       [&] {
         return ZOLT::Account::SetUserPrivilege("alice", kZOLTSHAppPrivilege, std::nullopt, true,
                                                &error);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.change()) << error;
    // Without the share only the user rows count: alice as owner and bob with 200, both rw, and no
    // marker.
    EXPECT_EQ(Who("doc", kAlice, false, Everyone()), (Map{{"2001", "rw"}, {"2002", "rw"}}))
        << AllLines();
    int level = -1;
    // The public level is refused too, and the output is left unchanged.
    EXPECT_FALSE(ZOLTSHGetPublicPerm("doc", kAlice, level));
    EXPECT_EQ(level, -1);
    // The single-user form does not ask about the owner.
    EXPECT_EQ(Word("doc", kCarol), "rw");
    ASSERT_TRUE(c.undo()) << error;
    // Once the owner may use the application again, the share gives 2003 rw and the marker
    // returns.
    EXPECT_EQ(Who("doc", kAlice, false, J("[2003]")),
              (Map{{"2003", "rw"}, {kZOLTSHPublicKey, "rw"}}));
  }
  // An owner the accounts do not know.
  EXPECT_EQ(Who("doc", 9999, false, J("[2003]")), Map{});
  // The unknown owner 9999 above gives an empty list, not a failure, and the failed account lookup
  // is logged.
  EXPECT_TRUE(Logged("ZOLTUserGetByUID(9999) failed. [0x1400")) << AllLines();
}

TEST_F(PermTest, PublicAndGroupLevels) {
  Public("doc", 100);
  Group("doc", kSalesGid, 100);
  Group("doc", kDevGid, 200);
  Group("doc", 77, 150);  // not a level
  int level = 0;
  EXPECT_TRUE(ZOLTSHGetPublicPerm("doc", kAlice, level));
  EXPECT_EQ(level, 100);
  level = -1;
  // A missing public row still succeeds and leaves the level unchanged.
  EXPECT_TRUE(ZOLTSHGetPublicPerm("other", kAlice, level));
  EXPECT_EQ(level, -1) << "no row leaves the level";
  std::map<unsigned, int> levels;
  // Only rows with a real level are collected, so gid 77 with 150 is left out.
  EXPECT_TRUE(ZOLTSHGetGroupPerm("doc", levels));
  EXPECT_EQ(levels, (std::map<unsigned, int>{{kSalesGid, 100}, {kDevGid, 200}}));
}

TEST_F(PermTest, IdsWithQuotesAndBackslashesAreJustIds) {
  // One id combining quotes, backslashes and a statement tail. The rows go in through Q, so the
  // catalogue holds the id exactly as given.
  const std::string id = "it's a \\'; DROP TABLE perm_user; --\\";
  User(id, kAlice, 300);
  Group(id, kDevGid, 100);
  Public(id, 100);
  User("it", kBob, 300);  // what a broken quoting could reach
  EXPECT_EQ(Word(id, kAlice), "owner");
  // Bob's 300 on "it" must not reach this id: he gets only ro, from dev's 100.
  EXPECT_EQ(Word(id, kBob), "ro");
  EXPECT_EQ(Word(id, kAnon), "ro");
  std::map<unsigned, int> levels;
  EXPECT_TRUE(ZOLTSHGetGroupPerm(id, levels));
  EXPECT_EQ(levels, (std::map<unsigned, int>{{kDevGid, 100}}));
  int level = 0;
  EXPECT_TRUE(ZOLTSHGetPublicPerm(id, kAlice, level));
  EXPECT_EQ(level, 100);
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(Who(id, kAlice, false, J("[2001, 2002, 2003]")),
            (Map{{"2001", "rw"}, {"2002", "ro"}, {"2003", "ro"}, {kZOLTSHPublicKey, "ro"}}));
  // Two user rows remain, so the table exists and nothing was dropped.
  EXPECT_EQ(db_.Value("SELECT count(*) FROM perm_user"), "2");
  // A text the escaping refuses fails with 1009 before any statement runs.
  EXPECT_EQ(Word(std::string("a\xff", 2), kAlice), "-");
  EXPECT_EQ(ZOLTSHErrCodeGet(), 1009);
}

TEST_F(PermTest, ApplicationPrivilegeFromTheClientsAddress) {
  std::string error;
  ASSERT_TRUE(ZOLT::Account::SetUserPrivilege("alice", kZOLTSHAppPrivilege,
                                              std::string("192.0.2.9"), false, &error))
      << error;
  {
    ScopedEnv remote("REMOTE_ADDR", "192.0.2.9");
    EXPECT_TRUE(ZOLTSHHasTabvalePriv(kAlice, false)) << "asked for 127.0.0.1";
    EXPECT_FALSE(ZOLTSHHasTabvalePriv(kAlice, true));
    EXPECT_TRUE(ZOLTSHHasTabvalePriv(kBob, true));
  }
  {
    ScopedEnv remote("REMOTE_ADDR", "192.0.2.10");
    EXPECT_TRUE(ZOLTSHHasTabvalePriv(kAlice, true));
  }
  {
    // With REMOTE_ADDR removed, the remote form fails and logs, while the local form still
    // answers.
    ScopedEnv remote("REMOTE_ADDR", "");
    ::unsetenv("REMOTE_ADDR");
    EXPECT_FALSE(ZOLTSHHasTabvalePriv(kBob, true));
    EXPECT_TRUE(Logged("Failed to get Client IP")) << AllLines();
    EXPECT_TRUE(ZOLTSHHasTabvalePriv(kBob, false));
  }
  // Neither the anonymous uid nor an expired bob has the privilege.
  EXPECT_FALSE(ZOLTSHHasTabvalePriv(kAnon, false));
  ASSERT_TRUE(ZOLT::Account::SetUserExpire("bob", 1, &error)) << error;
  EXPECT_FALSE(ZOLTSHHasTabvalePriv(kBob, false));
  EXPECT_EQ(::geteuid(), 0u) << "the root section gave the identity back";
}

}  // namespace
}  // namespace zoltsh::testing
