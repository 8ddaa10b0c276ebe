// Test support: the package account "SpreadSheet" in a test's appliance root, as the run command
// makes it: a user of the accounts stand-in whose uid equals its gid (a group of the same name and
// number), so that the search store's files can belong to it and its statements run as it.
//
// The account's number is the machine's own "SpreadSheet" user's when the machine has one (the
// identity switch asks the machine first), else kSpreadSheetUid. The root directory is opened to
// others (0755) and its /tmp made like the appliance's (1777): the account must reach the store
// below the root and write SQLite's temporary files.
#pragma once

#include <pwd.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "account/account.h"

namespace zoltsh::testing {

inline constexpr unsigned kSpreadSheetUid = 1030;

// The uid (and gid) the account gets.
inline unsigned SpreadSheetUid() {
  if (const struct passwd* pw = ::getpwnam("SpreadSheet")) return pw->pw_uid;
  return kSpreadSheetUid;
}

// Adds the account to the current root (ZOLT_ROOT, e.g. a TempRoot at `rootDir`). True on
// success; *error says why not.
inline bool AddSpreadSheetAccount(const std::string& rootDir, std::string* error = nullptr) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  if (::chmod(rootDir.c_str(), 0755) != 0) {
    why = "chmod of the root failed";
    return false;
  }
  const std::string tmp = rootDir + "/tmp";
  ::mkdir(tmp.c_str(), 01777);
  if (::chmod(tmp.c_str(), 01777) != 0) {
    why = "cannot make the root's /tmp";
    return false;
  }
  const unsigned uid = SpreadSheetUid();
  if (!ZOLT::Account::AddGroup("SpreadSheet", uid, &why)) return false;
  ZOLT::Account::User user;
  user.name = "SpreadSheet";
  user.uid = uid;
  user.groups = {"SpreadSheet"};
  // Nobody logs in as the package account: a password that no one knows.
  std::random_device random;
  std::string password;
  for (int i = 0; i < 4; ++i) password += std::to_string(random());
  return ZOLT::Account::AddUser(user, password, &why);
}

}  // namespace zoltsh::testing
