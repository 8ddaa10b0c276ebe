// The user-home service state per account type (contract in account/user_home.h).
#include "account/user_home.h"

#include <errno.h>
#include <sys/stat.h>

#include "account/account_files.h"
#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "json/json_text.h"

namespace ZOLT::Account {
namespace {

// The file as an object: {} when it is missing; false when it cannot be read or is malformed.
bool ReadState(Json::Value& state) {
  // The state is reset to an empty object first, so the missing-file path returns {} and a failed
  // read never leaves a caller's earlier content in place.
  state = Json::Value(Json::objectValue);
  const std::string path = UserHomePath();
  struct stat st {};
  // lstat does not follow a symlink, so a link at the path fails the S_ISREG test below. ENOENT
  // counts as success with {}, which reads as every type enabled. Any other stat error is a
  // failure.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  Json::Value doc;
  std::string error;
  if (!Json::fromFile(doc, path, &error) || !doc.isObject()) {
    ZOLTSyslog(LOG_ERR, "account/user_home:%d %s is malformed: %s", __LINE__, path.c_str(),
               error.c_str());
    return false;
  }
  state.swap(doc);
  return true;
}

}  // namespace

std::optional<std::string> AccountTypeName(int type) {
  switch (type) {
    case static_cast<int>(AccountType::kLocal):
      return "local";
    case static_cast<int>(AccountType::kDomain):
      return "domain";
    case static_cast<int>(AccountType::kLdap):
      return "ldap";
    default:
      return std::nullopt;
  }
}

std::optional<AccountType> AccountTypeFromName(const std::string& name) {
  if (name == "local") return AccountType::kLocal;
  if (name == "domain") return AccountType::kDomain;
  if (name == "ldap") return AccountType::kLdap;
  return std::nullopt;
}

std::string UserHomePath() { return ZOLTRootPath("/etc/zolt/userhome.json"); }

std::optional<bool> GetUserHomeEnabled(int type) {
  std::optional<std::string> name = AccountTypeName(type);
  if (!name) return std::nullopt;
  Json::Value state;
  if (!ReadState(state)) return std::nullopt;
  // A missing member reads as enabled. For example, the file {"local": false} gives false for type
  // 1 and true for type 2.
  if (!state.isMember(*name)) return true;
  if (!state[*name].isBool()) {
    ZOLTSyslog(LOG_ERR, "account/user_home:%d %s: \"%s\" is not a bool", __LINE__,
               UserHomePath().c_str(), name->c_str());
    return std::nullopt;
  }
  return state[*name].asBool();
}

bool SetUserHomeEnabled(int type, bool enabled, std::string* error) {
  auto fail = [error](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  std::optional<std::string> name = AccountTypeName(type);
  if (!name) return fail("unknown account type: " + std::to_string(type));
  // The lock is taken before the read, so read, update and write form one step against other
  // writers that take the same lock.
  internal::ChangeLock lock;
  if (!lock.ok()) return fail("cannot lock the account files");
  Json::Value state;
  // A read failure stops before any write, so a malformed file is left as it was. A missing file
  // starts from {} and gains only this member.
  if (!ReadState(state)) return fail("cannot read " + UserHomePath());
  // Only this type's member is replaced; the other members parsed from the file are written back
  // unchanged.
  state[*name] = enabled;
  return internal::WriteAtomically(UserHomePath(), Json::toString(state) + "\n", error);
}

}  // namespace ZOLT::Account
