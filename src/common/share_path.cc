// The real path behind a path inside a shared folder, checked against the user's rights
// (contract in common/zoltsh_common.h).
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "account/zolt_user.h"
#include "common/runas.h"
#include "common/zoltsh_common.h"
#include "common/zoltsh_log.h"

namespace {

// The first path component that selects the user's home folder instead of a share looked up by
// name.
constexpr const char* kHomeShare = "home";

// realpath(3) into a string; false (errno set) when it fails.
bool RealPath(const std::string& path, std::string& real) {
  // realpath with a null buffer allocates the result itself; the unique_ptr passes it to std::free
  // on every return, and a null result means failure with errno set by realpath.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return false;
  real = resolved.get();
  return true;
}

// Whether the current effective identity may read (and, with write, write) `path`.
bool UserMayAccess(const std::string& path, bool write) {
  unsigned privilege = 0;
  // The ACL service's privilege bits decide first. Only when the file system has no ACL support
  // does the code fall back to access(2), which tests the mode bits against the effective ids that
  // are in force.
  if (!ZOLTAclPrivilegeGet(path, &privilege)) {
    const int code = ZOLTErrCodeGet();
    if (code == ZOLT_ERR_NOT_SUPPORTED || code == ZOLT_ERR_ACL_NOT_SUPPORTED) {
      // No ACL on this file system: the mode bits decide.
      const bool ok = ::access(path.c_str(), write ? (R_OK | W_OK) : R_OK) == 0;
      // access(2) leaves errno set when it refuses; clearing it leaves the refusal to be reported
      // only by the result.
      errno = 0;
      return ok;
    }
    ZOLTSH_LOG_ERR("Failed to get the ACL Privilege: file = %s, reason=[%X]", path.c_str(), code);
    return false;
  }
  // Read needs ZOLT_ACL_READ; write needs both ZOLT_ACL_READ and ZOLT_ACL_WRITE.
  return (privilege & ZOLT_ACL_READ) != 0 && (!write || (privilege & ZOLT_ACL_WRITE) != 0);
}

}  // namespace

bool ZOLTSHGetFullSharePath(std::string& strPath, const std::string& strUser, bool admin, uid_t uid,
                            const std::string& src, bool write) {
  if (strUser.empty()) {
    ZOLTSH_LOG_ERR("requester is invalid %u", uid);
    return false;
  }
  // Refused: an empty or relative path, the bare root, and any path with an embedded NUL, which
  // c_str() would cut short.
  if (src.empty() || src[0] != '/' || src == "/" || src.find('\0') != std::string::npos) {
    ZOLTSH_LOG_ERR("The file path is illegal[%s]", src.c_str());
    return false;
  }
  // The first component is the share and the remainder keeps its leading slash:
  // "/photos/2020/a.jpg" gives share "photos" and rest "/2020/a.jpg", while "/photos" gives rest
  // "".
  const size_t slash = src.find('/', 1);
  const std::string share =
      src.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? "" : src.substr(slash);

  // Root for the lookups; the caller's identity (uid, gid, groups) comes back on every path.
  zoltsh::internal::RootSection identity(ZOLTSH_FILE, __LINE__);
  std::string base;
  // The home share is resolved from the account's home folder, and no share right is asked for.
  if (share == kHomeShare) {
    ZOLTUserInfo user;
    if (!ZOLTUserGet(strUser, &user) || user.home.empty()) {
      ZOLTSH_LOG_ERR("Failed to ZOLTShareGet [%s][%X]", share.c_str(), ZOLTErrCodeGet());
      return false;
    }
    if (!RealPath(user.home, base)) {
      ZOLTSH_LOG_ERR("Cannot get realpath %s[%m]", user.home.c_str());
      errno = 0;
      return false;
    }
  } else {
    ZOLTShareInfo info;
    if (!ZOLTShareGet(share, &info)) {
      ZOLTSH_LOG_ERR("Failed to ZOLTShareGet [%s][%X]", share.c_str(), ZOLTErrCodeGet());
      return false;
    }
    const int right = ZOLTShareUserRightGet(strUser, share);
    // A negative right is a lookup failure. Writing needs read-write, while reading is refused
    // only for no access.
    if (right < 0 || (write && right != ZOLT_SHARE_RIGHT_RW) ||
        (!write && right == ZOLT_SHARE_RIGHT_NA)) {
      ZOLTSH_LOG_ERR("No permission to access %s", src.c_str());
      return false;
    }
    if (!RealPath(info.path, base)) {
      ZOLTSH_LOG_ERR("Failed to get the path of share [%s]: %m", share.c_str());
      errno = 0;
      return false;
    }
  }

  const std::string built = base + rest;
  std::string real;
  if (!RealPath(built, real)) {
    char text[256];
    ZOLTSH_LOG_ERR("Failed to get the real path. err = %s", strerror_r(errno, text, sizeof(text)));
    errno = 0;
    return false;
  }
  // base is already a real path, so any "..", ".", doubled or trailing slash, or link in rest
  // makes the two differ. For example, base "/vol/photos" with rest "/../etc" resolves to
  // "/vol/etc" and is refused.
  if (real != built) {
    ZOLTSH_LOG_ERR("The file path is illegal [%s] <> [%s]", built.c_str(), real.c_str());
    return false;
  }
  // Administrators skip the per-user check below and get the resolved path.
  if (admin) {
    strPath = real;
    return true;
  }

  gid_t gid = static_cast<gid_t>(-1);
  if (!ZOLTSHGetGID(strUser, uid, gid)) {
    ZOLTSH_LOG_ERR("can't get gid from  %s", strUser.c_str());
    return false;
  }
  // The user's effective uid and gid are switched in before the check, so the ACL query and
  // access(2) judge the path as that user.
  if (!ZOLTSHSetEUGID(strUser, uid, gid)) {
    ZOLTSH_LOG_ERR("can't set uid %u and gid %u by  %s", uid, gid, strUser.c_str());
    return false;
  }
  const bool ok = UserMayAccess(real, write);
  if (!ok) ZOLTSH_LOG_ERR("No permission to access %s", src.c_str());
  if (ok) strPath = real;
  return ok;
}
