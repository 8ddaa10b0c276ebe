// Accounts: expiry and application privileges per client address, through the library's lookups
// (ZOLTUserGetByUID, ZOLTUserIsExpired, ZOLTPrivUserHas) and the zoltuser tool; account files
// written before these existed still load.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>

#include "account/account.h"
#include "account/zolt_user.h"
#include "json/json_text.h"
#include "support/run_program.h"
#include "support/temp_root.h"

namespace {

using zoltsh::testing::RunProgram;
using zoltsh::testing::TempRoot;

constexpr const char* kPriv = "ZOLT.KIVU.Tabvale.Application";

// Prepends the tool's binary and --root so the tool edits the same temporary account files the
// library reads. It returns the exit status: in these tests 0 is done, 1 is refused (unknown user,
// bad address or name) and 2 is a malformed command line.
int Zoltuser(const TempRoot& root, std::vector<std::string> args) {
  args.insert(args.begin(), {ZOLTUSER_BIN, "--root", root.dir()});
  return RunProgram(args, true).status;
}

// Each test starts from a fresh TempRoot holding only alice, uid 1001. root_ is a member, so it is
// constructed before SetUp adds her.
class AccountPrivTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ZOLT::Account::AddUser({"alice", 1001, {}, false}, "pw", &error)) << error;
  }
  // Looks alice up anew on each call, so it sees the tool's latest write. It compares with 1
  // because ZOLTUserIsExpired returns -1 on a null record, which must not count as expired.
  bool Expired() {
    ZOLTUserInfo* raw = nullptr;
    EXPECT_TRUE(ZOLTUserGetByUID(1001, &raw));
    ZOLTUserInfoPtr user(raw);
    return ZOLTUserIsExpired(user.get()) == 1;
  }
  TempRoot root_;
};

// The looked-up record belongs to the caller, and ZOLTUserInfoPtr releases it.
TEST_F(AccountPrivTest, LookupByUidGivesARecordToRelease) {
  ZOLTUserInfo* raw = nullptr;
  ASSERT_TRUE(ZOLTUserGetByUID(1001, &raw));
  ZOLTUserInfoPtr user(raw);
  EXPECT_EQ(user->name, "alice");
  EXPECT_EQ(user->uid, 1001u);
  EXPECT_FALSE(user->expires);

  // A miss leaves the out pointer null and sets the error code that is read right after it.
  ZOLTUserInfo* none = nullptr;
  EXPECT_FALSE(ZOLTUserGetByUID(1002, &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ZOLTErrCodeGet(), ZOLT_ERR_NO_SUCH_USER);
  EXPECT_FALSE(ZOLTUserGetByUID(1001, nullptr));
  EXPECT_EQ(ZOLTUserIsExpired(nullptr), -1);
}

TEST_F(AccountPrivTest, ExpiryIsSetAndClearedWithTheTool) {
  EXPECT_FALSE(Expired()) << "no account expires by default";
  // Times are relative to now: now - 10 is past, so alice is expired; now + 3600 is not. "0" reads
  // as an expired time, while "never" clears the expiry.
  const long long now = static_cast<long long>(::time(nullptr));
  EXPECT_EQ(Zoltuser(root_, {"expire", "alice", "--at", std::to_string(now - 10)}), 0);
  EXPECT_TRUE(Expired());
  EXPECT_EQ(Zoltuser(root_, {"expire", "alice", "--at", std::to_string(now + 3600)}), 0);
  EXPECT_FALSE(Expired()) << "expires later";
  EXPECT_EQ(Zoltuser(root_, {"expire", "alice", "--at", "0"}), 0);
  EXPECT_TRUE(Expired());
  EXPECT_EQ(Zoltuser(root_, {"expire", "alice", "--at", "never"}), 0);
  EXPECT_FALSE(Expired());

  // An unknown user gives 1; an unparsable time or a missing --at gives 2.
  EXPECT_EQ(Zoltuser(root_, {"expire", "nobody", "--at", "never"}), 1);
  for (const char* bad : {"12x", "", "soon"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Zoltuser(root_, {"expire", "alice", "--at", bad}), 2);
  }
  EXPECT_EQ(Zoltuser(root_, {"expire", "alice"}), 2);
}

TEST_F(AccountPrivTest, PrivilegeRulesPerAddressOverrideTheRuleForAll) {
  // The answer is 1 when granted, 0 when denied and -1 for an unknown user or an empty address.
  auto has = [](const char* addr) { return ZOLTPrivUserHas("alice", kPriv, addr); };
  EXPECT_EQ(has("127.0.0.1"), 1) << "every user holds the privilege by default";
  EXPECT_EQ(has("192.0.2.1"), 1);

  // Steps of the tool, then the answer for three addresses.
  struct Step {
    std::vector<std::string> args;
    int local, a, b;  // 127.0.0.1, 192.0.2.1, 192.0.2.2
  } steps[] = {
      {{"--deny", kPriv, "--from", "192.0.2.1"}, 1, 0, 1},
      {{"--deny", kPriv}, 0, 0, 0},
      {{"--allow", kPriv, "--from", "192.0.2.2"}, 0, 0, 1},
      {{"--allow", kPriv}, 1, 1, 1},
      {{"--deny", kPriv}, 0, 0, 0},
      {{"--allow", kPriv, "--from", "127.0.0.1"}, 1, 0, 0},
  };
  // Steps build on one another, so their order is part of each expected row.
  for (const Step& s : steps) {
    std::vector<std::string> args = {"priv", "alice"};
    args.insert(args.end(), s.args.begin(), s.args.end());
    std::string trace;
    for (const std::string& a : args) trace += a + " ";
    SCOPED_TRACE(trace);
    // ASSERT stops the loop, since every later row assumes this step was applied.
    ASSERT_EQ(Zoltuser(root_, args), 0);
    EXPECT_EQ(has("127.0.0.1"), s.local);
    EXPECT_EQ(has("192.0.2.1"), s.a);
    EXPECT_EQ(has("192.0.2.2"), s.b);
  }
  EXPECT_EQ(ZOLTPrivUserHas("alice", "Other.Privilege", "192.0.2.1"), 1)
      << "rules of one privilege leave the others alone";
  EXPECT_EQ(ZOLTPrivUserHas("nobody", kPriv, "127.0.0.1"), -1);
  EXPECT_EQ(ZOLTPrivUserHas("alice", kPriv, ""), -1);

  // The unknown user, the "*" address and a privilege name with a space give 1; an unknown option
  // or flag gives 2.
  EXPECT_EQ(Zoltuser(root_, {"priv", "nobody", "--deny", kPriv}), 1);
  EXPECT_EQ(Zoltuser(root_, {"priv", "alice", "--deny", kPriv, "--from", "*"}), 1);
  EXPECT_EQ(Zoltuser(root_, {"priv", "alice", "--deny", "a b"}), 1);
  EXPECT_EQ(Zoltuser(root_, {"priv", "alice", "--drop", kPriv}), 2);
  EXPECT_EQ(Zoltuser(root_, {"priv", "alice", "--deny", kPriv, "--to", "x"}), 2);
}

// Writes the users file directly. "old" has no expiry or privilege members; "odd" has a string
// expiry, a rule whose value is "yes" and a rule set that is the number 5.
TEST_F(AccountPrivTest, OldAndOddAccountFilesLoad) {
  // A file of the earlier format, one with a malformed expiry and one with malformed rules.
  std::ofstream(ZOLT::Account::UsersPath(), std::ios::trunc)
      << R"({"users": [{"name": "old", "uid": 7, "groups": [], "admin": false},
                       {"name": "odd", "uid": 8, "expire": "tomorrow",
                        "privileges": {")"
      << kPriv << R"(": {"*": "yes"}, "X": 5}}]})";
  // A missing expiry reads as unset, and missing privileges grant by default.
  auto old = ZOLT::Account::GetUserPolicy("old");
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->expire);
  EXPECT_TRUE(ZOLT::Account::UserHasPrivilege(*old, kPriv, "127.0.0.1"));

  ASSERT_TRUE(ZOLT::Account::GetUserByUid(8));
  auto odd = ZOLT::Account::GetUserPolicy("odd");
  ASSERT_TRUE(odd);
  // Even with 1 as the second argument, the unparsable "tomorrow" reads as expired.
  EXPECT_TRUE(ZOLT::Account::IsUserExpired(*odd, 1)) << "a malformed expiry is not 'never'";
  EXPECT_FALSE(ZOLT::Account::UserHasPrivilege(*odd, kPriv, "127.0.0.1"))
      << "a malformed rule does not grant";
  // The malformed value 5 for "X" still leaves X granted.
  EXPECT_TRUE(ZOLT::Account::UserHasPrivilege(*odd, "X", "127.0.0.1"));

  // Changing one user keeps the other's members.
  std::string error;
  // Rewrites the whole file: old gets 5, while odd's malformed "tomorrow" is kept as it was.
  ASSERT_TRUE(ZOLT::Account::SetUserExpire("old", 5, &error)) << error;
  Json::Value doc;
  ASSERT_TRUE(Json::fromFile(doc, ZOLT::Account::UsersPath()));
  EXPECT_EQ(doc["users"][0u]["expire"].asInt64(), 5);
  EXPECT_EQ(doc["users"][1u]["expire"], "tomorrow");
}

}  // namespace
