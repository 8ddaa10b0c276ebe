// Shared folders of the appliance and the users' and groups' rights on them.
//
// Storage: ZOLTRootPath("/etc/zolt/shares.json"), root-only (0600), replaced atomically under the
// accounts' change lock like the user and group files (account.h):
//   {"shares": [{"name", "path", "users": {user name: right}, "groups": {group name: right}}]}
// with "path" an appliance path (resolved below the root) and a right one of "ro", "rw", "na".
// The share named "homes" holds the users' home folders: a user's home is its path + "/" + the
// user's name.
//
// A user's right on a share: "na" when the user or any of its groups is given "na"; otherwise "rw"
// when the user or one of its groups is given "rw"; otherwise "ro" when given "ro"; otherwise no
// access ("na"). Administrators get no right they were not given.
//
// Failure: lookups return nullopt / empty when the file is missing, unreadable or malformed;
// changes return false with a message in *error.
// Thread safety: every call reads the file anew; any thread and process.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/zolt_export.h"

namespace ZOLT::Account {

// Rights on a share, as the platform reports them.
enum ShareRight : int {
  kShareRightRO = 1,
  kShareRightRW = 2,
  kShareRightNA = 4,
};

struct Share {
  std::string name;
  std::string path;                           // appliance path, such as "/volume1/docs"
  std::map<std::string, std::string> users;   // user name -> "ro", "rw", "na"
  std::map<std::string, std::string> groups;  // group name -> "ro", "rw", "na"
};

inline constexpr const char* kHomesShare = "homes";

ZOLT_PLATFORM_API std::string SharesPath();

ZOLT_PLATFORM_API std::optional<Share> GetShare(const std::string& name);
ZOLT_PLATFORM_API std::vector<Share> ListShares();

// Adds a share at the appliance path `path` (absolute, without "." or ".." components) and makes
// its folder below the root (mode 0777, as a share's folder is open to the rights above) when it
// is missing. Refused: a bad name (as for users) or path, a name already taken.
ZOLT_PLATFORM_API bool AddShare(const std::string& name, const std::string& path,
                                std::string* error);
// Gives the user (or, with group, the group) `who` the right `right` ("ro", "rw", "na") on the
// share; "" removes the entry. The user or group must exist.
ZOLT_PLATFORM_API bool SetShareRight(const std::string& share, bool group, const std::string& who,
                                     const std::string& right, std::string* error);

// The user's right on the share (see the file comment); nullopt when the share or user does not
// exist.
ZOLT_PLATFORM_API std::optional<ShareRight> GetUserShareRight(const std::string& share,
                                                              const std::string& user);

// The user's primary group: the first of its groups that the group file knows, else the group
// "users" (gid 100 when there is none).
ZOLT_PLATFORM_API unsigned GetUserPrimaryGid(const std::string& user);

// The appliance path of the user's home folder ("homes" share path + "/" + name); nullopt when
// there is no "homes" share.
ZOLT_PLATFORM_API std::optional<std::string> GetUserHome(const std::string& user);

}  // namespace ZOLT::Account
