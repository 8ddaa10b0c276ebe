// The account, group, share and ACL services (contract in account/zolt_user.h).
#include "account/zolt_user.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>

#include "account/account.h"
#include "account/share.h"
#include "account/user_home.h"
#include "core/zolt_root.h"

namespace {

struct LastError {
  int code = ZOLT_ERR_NONE;
  const char* file = "";
  int line = 0;
};
// thread_local gives each thread its own record, so one thread's failure never shows in another's
// ZOLTErrCodeGet.
thread_local LastError tLast;

// Fail returns false so bool functions can write `return Fail(...)`. The int functions use
// `Fail(...), -1`, where the comma operator yields -1.
bool Fail(int code, int line) {
  tLast = {code, "account/zolt_user", line};
  return false;
}
// Each successful call clears the record, so a code seen after a call always belongs to that call.
void Succeed() { tLast = {}; }

}  // namespace

int ZOLTErrCodeGet() { return tLast.code; }
const char* ZOLTErrFileGet() { return tLast.file; }
int ZOLTErrLineGet() { return tLast.line; }

int ZOLTUserHomeIsEnabled(int type) {
  // The type is checked before the file is read, so an unknown type reports ZOLT_ERR_BAD_PARAMETER
  // rather than ZOLT_ERR_IO. For example, type 0 gives -1 with code 0x0100.
  if (!ZOLT::Account::AccountTypeName(type)) {
    Fail(ZOLT_ERR_BAD_PARAMETER, __LINE__);
    return -1;
  }
  std::optional<bool> enabled = ZOLT::Account::GetUserHomeEnabled(type);
  if (!enabled) {
    Fail(ZOLT_ERR_IO, __LINE__);
    return -1;
  }
  Succeed();
  return *enabled ? 1 : 0;
}

bool ZOLTUserGet(const std::string& name, ZOLTUserInfo* info) {
  if (name.empty() || info == nullptr) return Fail(ZOLT_ERR_BAD_PARAMETER, __LINE__);
  std::optional<ZOLT::Account::User> user = ZOLT::Account::GetUserByName(name);
  if (!user) return Fail(ZOLT_ERR_NO_SUCH_USER, __LINE__);
  info->name = user->name;
  info->uid = static_cast<uid_t>(user->uid);
  info->gid = static_cast<gid_t>(ZOLT::Account::GetUserPrimaryGid(name));
  info->admin = user->admin;
  std::optional<std::string> home = ZOLT::Account::GetUserHome(name);
  // The stored home is turned into a path below the appliance root; a user without a home gets "".
  info->home = home ? ZOLTRootPath(*home) : "";
  Succeed();
  return true;
}

bool ZOLTUserGetByUID(uid_t uid, ZOLTUserInfo** info) {
  if (info == nullptr) return Fail(ZOLT_ERR_BAD_PARAMETER, __LINE__);
  std::optional<ZOLT::Account::User> user = ZOLT::Account::GetUserByUid(uid);
  if (!user) return Fail(ZOLT_ERR_NO_SUCH_USER, __LINE__);
  // The record is held by a unique_ptr until every lookup has succeeded. An early return frees it
  // and leaves *info untouched.
  auto record = std::make_unique<ZOLTUserInfo>();
  // ZOLTUserGet has already set the last error, so it is passed on unchanged.
  if (!ZOLTUserGet(user->name, record.get())) return false;
  std::optional<ZOLT::Account::UserPolicy> policy = ZOLT::Account::GetUserPolicy(user->name);
  if (!policy) return Fail(ZOLT_ERR_NO_SUCH_USER, __LINE__);
  record->expires = policy->expire.has_value();
  // Without an expiry time, expires is false and expireAt is 0.
  record->expireAt = policy->expire.value_or(0);
  *info = record.release();
  Succeed();
  return true;
}

void ZOLTUserFree(ZOLTUserInfo* info) { delete info; }

int ZOLTUserIsExpired(const ZOLTUserInfo* info) {
  if (info == nullptr) return Fail(ZOLT_ERR_BAD_PARAMETER, __LINE__), -1;
  Succeed();
  // The account is expired once the time is reached. With expireAt 100 and now 100 the result is
  // 1; without an expiry it is always 0.
  return info->expires && info->expireAt <= static_cast<long long>(::time(nullptr)) ? 1 : 0;
}

int ZOLTPrivUserHas(const std::string& user, const std::string& privilege,
                    const std::string& address) {
  if (user.empty() || privilege.empty() || address.empty()) {
    return Fail(ZOLT_ERR_BAD_PARAMETER, __LINE__), -1;
  }
  std::optional<ZOLT::Account::UserPolicy> policy = ZOLT::Account::GetUserPolicy(user);
  if (!policy) return Fail(ZOLT_ERR_NO_SUCH_USER, __LINE__), -1;
  Succeed();
  return ZOLT::Account::UserHasPrivilege(*policy, privilege, address) ? 1 : 0;
}

bool ZOLTUserGetUGID(const std::string& name, uid_t* uid, gid_t* gid) {
  ZOLTUserInfo info;
  // The last error comes from ZOLTUserGet, on success as well as failure. A null uid or gid
  // pointer just skips that output.
  if (!ZOLTUserGet(name, &info)) return false;
  if (uid != nullptr) *uid = info.uid;
  if (gid != nullptr) *gid = info.gid;
  return true;
}

bool ZOLTGroupGetGID(const std::string& name, gid_t* gid) {
  if (name.empty() || gid == nullptr) return Fail(ZOLT_ERR_BAD_PARAMETER, __LINE__);
  std::optional<ZOLT::Account::Group> group = ZOLT::Account::GetGroupByName(name);
  if (!group) return Fail(ZOLT_ERR_NO_SUCH_GROUP, __LINE__);
  *gid = static_cast<gid_t>(group->gid);
  Succeed();
  return true;
}

bool ZOLTShareGet(const std::string& name, ZOLTShareInfo* info) {
  if (name.empty() || info == nullptr) return Fail(ZOLT_ERR_BAD_PARAMETER, __LINE__);
  std::optional<ZOLT::Account::Share> share = ZOLT::Account::GetShare(name);
  if (!share) return Fail(ZOLT_ERR_NO_SUCH_SHARE, __LINE__);
  info->name = share->name;
  info->path = ZOLTRootPath(share->path);
  Succeed();
  return true;
}

int ZOLTShareUserRightGet(const std::string& user, const std::string& share) {
  // The share is checked first, so a missing share and a user without a right report distinct
  // codes.
  if (!ZOLT::Account::GetShare(share)) return Fail(ZOLT_ERR_NO_SUCH_SHARE, __LINE__), -1;
  std::optional<ZOLT::Account::ShareRight> right = ZOLT::Account::GetUserShareRight(share, user);
  if (!right) return Fail(ZOLT_ERR_NO_SUCH_USER, __LINE__), -1;
  Succeed();
  return *right;
}

bool ZOLTAclPrivilegeGet(const std::string& path, unsigned* privilege) {
  if (path.empty() || privilege == nullptr) return Fail(ZOLT_ERR_BAD_PARAMETER, __LINE__);
  // errno is saved and restored so these probes leave the caller's errno as it was.
  const int savedErrno = errno;
  // Only ENOENT counts as a missing path. Other failures, such as EACCES on a parent folder, fall
  // through to the tests below, and each failing test adds no bit.
  if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_EACCESS) != 0 && errno == ENOENT) {
    errno = savedErrno;
    return Fail(ZOLT_ERR_NO_SUCH_FILE, __LINE__);
  }
  unsigned p = 0;
  // Each probe is independent. For example, an owner on a mode-0640 file gets READ|WRITE, which is
  // 0x3.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) p |= ZOLT_ACL_READ;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) p |= ZOLT_ACL_WRITE;
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) p |= ZOLT_ACL_EXECUTE;
  errno = savedErrno;
  *privilege = p;
  Succeed();
  return true;
}
