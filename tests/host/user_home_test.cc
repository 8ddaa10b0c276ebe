// The user-home service state per account type: the default when nothing was set, the zoltuser
// command that switches it, the root-only file, and a damaged file read as "off".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/user_home.h"
#include "account/zolt_user.h"
#include "json/json_text.h"
#include "support/run_program.h"
#include "support/temp_root.h"

namespace {

using zoltsh::testing::RunProgram;
using zoltsh::testing::TempRoot;

// Runs the zoltuser program against the test's own root by putting the binary and "--root <dir>"
// before the arguments, and returns its exit status.
int Zoltuser(const TempRoot& root, std::vector<std::string> args) {
  args.insert(args.begin(), {ZOLTUSER_BIN, "--root", root.dir()});
  return RunProgram(args, true).status;
}

// Each test gets a fresh TempRoot, so no test sees another's user-home file.
class UserHomeTest : public ::testing::Test {
 protected:
  // States in the order local, domain, ldap, matching the order of every expected vector below.
  std::vector<int> States() {
    return {ZOLTUserHomeIsEnabled(ZOLT_USER_TYPE_LOCAL),
            ZOLTUserHomeIsEnabled(ZOLT_USER_TYPE_DOMAIN),
            ZOLTUserHomeIsEnabled(ZOLT_USER_TYPE_LDAP)};
  }
  TempRoot root_;
};

TEST_F(UserHomeTest, EnabledForEveryTypeUntilSwitchedOff) {
  EXPECT_EQ(States(), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(ZOLTErrCodeGet(), ZOLT_ERR_NONE);
  // No account type, or one the appliance does not know, has no home service.
  for (int type : {static_cast<int>(ZOLT_USER_TYPE_NONE), 3, 4, -1}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(ZOLTUserHomeIsEnabled(type), -1);
    EXPECT_EQ(ZOLTErrCodeGet(), ZOLT_ERR_BAD_PARAMETER);
  }
}

TEST_F(UserHomeTest, ToolSwitchesOneTypeAndKeepsTheOthers) {
  const struct {
    std::vector<std::string> args;
    std::vector<int> after;
  } rows[] = {
      {{"homes", "--type", "domain", "--disable"}, {1, 0, 1}},
      {{"homes", "--type", "ldap", "--disable"}, {1, 0, 0}},
      {{"homes", "--type", "local", "--disable"}, {0, 0, 0}},
      {{"homes", "--type", "domain", "--enable"}, {0, 1, 0}},
      {{"homes", "--type", "domain", "--enable"}, {0, 1, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[2] + " " + row.args[3]);
    EXPECT_EQ(Zoltuser(root_, row.args), 0);
    EXPECT_EQ(States(), row.after);
  }
  // The written file must be mode 0600 and owned by uid 0.
  struct stat st {};
  ASSERT_EQ(::stat(ZOLT::Account::UserHomePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);

  Json::Value list;
  ASSERT_TRUE(
      Json::fromString(list, RunProgram({ZOLTUSER_BIN, "--root", root_.dir(), "list"}).out));
  // The final states (local 0, domain 1, ldap 0) appear as booleans in the tool's "list" output,
  // with keys in alphabetical order.
  EXPECT_EQ(Json::toString(list["homes"]), R"({"domain":true,"ldap":false,"local":false})");
}

TEST_F(UserHomeTest, ToolRefusesBadUsage) {
  // These cases lack a type, name an unknown or empty type, lack an action, give an unknown action
  // or an extra argument, or omit "--type". Each must exit 2.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"homes"},
                                             {"homes", "--type", "admin", "--disable"},
                                             {"homes", "--type", "", "--enable"},
                                             {"homes", "--type", "local"},
                                             {"homes", "--type", "local", "--off"},
                                             {"homes", "--type", "local", "--enable", "x"},
                                             {"homes", "local", "--enable"}}) {
    SCOPED_TRACE(args.size() > 2 ? args[2] : args[0]);
    EXPECT_EQ(Zoltuser(root_, args), 2);
  }
  // The states are still the defaults, so no refused call wrote the file.
  EXPECT_EQ(States(), (std::vector<int>{1, 1, 1}));
}

TEST_F(UserHomeTest, DamagedFileReadsAsFailureAndIsNotOverwritten) {
  const struct {
    const char* text;
    std::vector<int> states;
  } rows[] = {
      {"not json", {-1, -1, -1}},
      {"[true]", {-1, -1, -1}},
      // One member of the wrong type fails that type only; missing members are on.
      {R"({"domain": "no"})", {1, -1, 1}},
      {R"({"ldap": 0})", {1, 1, -1}},
  };
  // Only the first two rows make every type fail; only those reach the branch that checks
  // ZOLT_ERR_IO and the refused change.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::filesystem::path path = ZOLT::Account::UserHomePath();
    std::filesystem::create_directories(path.parent_path());
    {
      std::ofstream out(path);
      ASSERT_TRUE(out << row.text);
    }
    EXPECT_EQ(States(), row.states);
    if (row.states[0] == -1) {
      EXPECT_EQ(ZOLTErrCodeGet(), ZOLT_ERR_IO);
      // A change is refused rather than replacing what the operator wrote.
      EXPECT_EQ(Zoltuser(root_, {"homes", "--type", "local", "--enable"}), 1);
      std::ifstream in(ZOLT::Account::UserHomePath());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, row.text);
    }
  }
}

TEST_F(UserHomeTest, NamesOfDomainAndLdapAccountsAreAccepted) {
  std::string error;
  unsigned uid = 2001;
  // A name with a backslash and one with "@" are each added with the next uid (2001, then 2002).
  // Each must log in with its name unchanged.
  for (const char* name : {"CORP\\dave", "erin@example.org"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ZOLT::Account::AddUser({name, uid++, {}, false}, "pw", &error)) << error;
    std::optional<ZOLT::Account::User> user = ZOLT::Account::CheckPassword(name, "pw");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->name, name);
  }
}

}  // namespace
