// Accounts and shares as the library needs them: display names of users and groups, ids of
// accounts by name, a user's primary group, the real file path behind a path inside a shared
// folder (checked against the user's rights), and the package's interface strings by language.
//
// Account data is the platform's (the account, group, share and ACL services); these functions
// only ask and use the answers. The account files are root's: lookups run in root sections.
//
// Failures are reported by the result and logged; none writes the error stack.
//
// Thread safety: the uid-to-gid cache is process-wide and unguarded, and ZOLTSHGetFullSharePath
// switches the effective identity of the whole process: call these from one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/zoltsh_export.h"

// The display name of uid / gid -1.
inline constexpr const char* kZOLTSHAnonymous = "Anonymous";
// The interface strings: this path with the language code, and the fall-back language.
inline constexpr const char* kZOLTSHStringsPath =
    "/var/packages/Tabvale/target/ui//texts/%s/strings";
inline constexpr const char* kZOLTSHDefaultLanguage = "enu";
inline constexpr size_t kZOLTSHMaxStringBytes = 63;

// The user's name: "Anonymous" for uid 4294967295 (-1), else what the Drive store's account
// lookup gives ("" for an unknown uid).
ZOLTSH_API std::string ZOLTSHGetUsername(uid_t uid);
// The group's name, in the same way.
ZOLTSH_API std::string ZOLTSHGetGroupName(gid_t gid);

// The uid of the user named `name`; -1 for "" or an unknown user (logged "ZOLTUserGet(%s)
// failed. [0x%04X %s:%d]" with the platform's error).
ZOLTSH_API uid_t ZOLTSHGetUID(const std::string& name);
// The gid of the group named `name`; -1 for "" or an unknown group.
ZOLTSH_API gid_t ZOLTSHGetGID(const std::string& name);
// The primary gid of user `user` (whose uid is `uid`), remembered per uid for the life of the
// process. False for uid -1 and when the platform does not know the user (logged
// "ZOLTUserGetUGID(%s) failed. [0x%04X %s:%d]").
ZOLTSH_API bool ZOLTSHGetGID(const std::string& user, uid_t uid, gid_t& gid);

// The real path of `src`, a path inside a shared folder: "/" + share name + an optional rest
// starting with "/"; the share "home" is the user's home folder. True and the path in strPath
// when the share exists, the user's right on it allows the access (write: read-write; read:
// anything but no access), the path exists and is exactly the real path built (so it neither
// climbs out with ".." nor passes through a link), and, unless `admin`, the user itself may read
// it (and write it, with `write`). Each refusal is logged ("requester is invalid", "The file path
// is illegal[...]", "Failed to ZOLTShareGet", "No permission to access", "The file path is illegal
// [...] <> [...]", "can't get gid from", "Failed to get the ACL Privilege"). The effective uid,
// gid and supplementary groups of the caller are the same afterwards, on every path.
ZOLTSH_API bool ZOLTSHGetFullSharePath(std::string& strPath, const std::string& strUser, bool admin,
                                       uid_t uid, const std::string& src, bool write);

// The interface string `key` of `section` in the language `language` (null: "enu"): read from the
// strings file of that language, or of "enu" when that file cannot be read; "" when neither can,
// or the key is missing (logged "Failed to get text"). A language code of anything but letters is
// not used (it could name a file outside the strings folder): the "enu" file is read instead. At
// most 63 bytes (never a partial UTF-8 character).
ZOLTSH_API std::string ZOLTSHGetString(const char* language, const char* section, const char* key);
