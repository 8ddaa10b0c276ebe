// The account, group, share and ACL services as the library calls them: lookups by name that
// report failures through the platform's last error (a code with the source file and line where
// it was set), as the appliance's services do.
//
// Backed by the account files (account/account.h) and the shares (account/share.h) under the
// appliance root, which are root's: call these as root (a root section).
//
// ACL privileges: the stand-in's volumes carry no ACL of their own, so the privilege of a path is
// what the effective identity (uid, gid and supplementary groups) may do to it by its mode bits
// (faccessat with AT_EACCESS), as an ACL evaluation would answer.
//
// Thread safety: the last error is per thread; lookups read the files anew on every call.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/zolt_export.h"

// Codes of the platform's last error.
enum : int {
  ZOLT_ERR_NONE = 0,
  ZOLT_ERR_BAD_PARAMETER = 0x0100,
  ZOLT_ERR_NO_MEMORY = 0x0200,
  ZOLT_ERR_NOT_SUPPORTED = 0x0300,  // e.g. a file system without ACL
  ZOLT_ERR_IO = 0x0400,             // the account files cannot be read
  ZOLT_ERR_NO_SUCH_FILE = 0x0500,   // the path does not exist
  ZOLT_ERR_NO_SUCH_USER = 0x1400,
  ZOLT_ERR_NO_SUCH_GROUP = 0x1500,
  ZOLT_ERR_NO_SUCH_SHARE = 0x1600,
  ZOLT_ERR_ACL_NOT_SUPPORTED = 0xD800,  // the volume's file system has no ACL
};

// The last error of this thread: its code (0 when none), and where it was set.
ZOLT_PLATFORM_API int ZOLTErrCodeGet();
ZOLT_PLATFORM_API const char* ZOLTErrFileGet();
ZOLT_PLATFORM_API int ZOLTErrLineGet();

struct ZOLTUserInfo {
  std::string name;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);  // primary group
  std::string home;                    // real path of the home folder ("" without a "homes" share)
  bool admin = false;
  bool expires = false;    // whether the account has an expiry time
  long long expireAt = 0;  // that time, in seconds since the epoch
};

// The user with uid `uid`, as a new record in *info that the caller releases with ZOLTUserFree
// (ZOLTUserInfoPtr owns one). False with ZOLT_ERR_NO_SUCH_USER (*info untouched), or
// ZOLT_ERR_BAD_PARAMETER for a null info.
ZOLT_PLATFORM_API bool ZOLTUserGetByUID(uid_t uid, ZOLTUserInfo** info);
// Releases a record of ZOLTUserGetByUID; null is ignored.
ZOLT_PLATFORM_API void ZOLTUserFree(ZOLTUserInfo* info);
struct ZOLTUserInfoFree {
  void operator()(ZOLTUserInfo* info) const { ZOLTUserFree(info); }
};
using ZOLTUserInfoPtr = std::unique_ptr<ZOLTUserInfo, ZOLTUserInfoFree>;

// Whether the account of the record has expired now: 1 expired, 0 not, -1 for a null record
// (ZOLT_ERR_BAD_PARAMETER). Accounts never expire unless an operator set a time (zoltuser expire).
ZOLT_PLATFORM_API int ZOLTUserIsExpired(const ZOLTUserInfo* info);

// Whether user `user` holds application privilege `privilege` when coming from client address
// `address`: 1 yes, 0 no, -1 on failure (ZOLT_ERR_NO_SUCH_USER, or ZOLT_ERR_BAD_PARAMETER for an
// empty name, privilege or address). Every user holds every privilege from every address unless
// an operator denied it (zoltuser priv).
ZOLT_PLATFORM_API int ZOLTPrivUserHas(const std::string& user, const std::string& privilege,
                                      const std::string& address);

// Account types of the user-home service (account/user_home.h).
enum : int {
  ZOLT_USER_TYPE_NONE = 0,
  ZOLT_USER_TYPE_LOCAL = 1,
  ZOLT_USER_TYPE_DOMAIN = 2,
  ZOLT_USER_TYPE_LDAP = 8,
};
// Whether the user-home service is enabled for account type `type` (ZOLT_USER_TYPE_*): 1 yes,
// 0 no, -1 on failure (ZOLT_ERR_BAD_PARAMETER for ZOLT_USER_TYPE_NONE or an unknown type,
// ZOLT_ERR_IO for a state file that cannot be read). Enabled for every type unless an operator
// switched it off (zoltuser homes).
ZOLT_PLATFORM_API int ZOLTUserHomeIsEnabled(int type);

// The user named `name`. False with ZOLT_ERR_NO_SUCH_USER (or ZOLT_ERR_BAD_PARAMETER for "").
ZOLT_PLATFORM_API bool ZOLTUserGet(const std::string& name, ZOLTUserInfo* info);
// The user's uid and primary gid.
ZOLT_PLATFORM_API bool ZOLTUserGetUGID(const std::string& name, uid_t* uid, gid_t* gid);
// The gid of the group named `name`. False with ZOLT_ERR_NO_SUCH_GROUP.
ZOLT_PLATFORM_API bool ZOLTGroupGetGID(const std::string& name, gid_t* gid);

struct ZOLTShareInfo {
  std::string name;
  std::string path;  // real path of the share's folder (below the root)
};

// The share named `name`. False with ZOLT_ERR_NO_SUCH_SHARE.
ZOLT_PLATFORM_API bool ZOLTShareGet(const std::string& name, ZOLTShareInfo* info);

// Rights a user holds on a share.
enum : int {
  ZOLT_SHARE_RIGHT_RO = 1,
  ZOLT_SHARE_RIGHT_RW = 2,
  ZOLT_SHARE_RIGHT_NA = 4,
};
// The user's right on the share (ZOLT_SHARE_RIGHT_*), or -1 with the last error set.
ZOLT_PLATFORM_API int ZOLTShareUserRightGet(const std::string& user, const std::string& share);

// Privileges of a path.
enum : unsigned {
  ZOLT_ACL_READ = 0x1,
  ZOLT_ACL_WRITE = 0x2,
  ZOLT_ACL_EXECUTE = 0x4,
};
// The privileges (ZOLT_ACL_*) of the current effective identity on `path`. False with
// ZOLT_ERR_NO_SUCH_FILE when the path does not exist.
ZOLT_PLATFORM_API bool ZOLTAclPrivilegeGet(const std::string& path, unsigned* privilege);
