// Accounts of the appliance: users and groups.
//
// Storage: ZOLTRootPath("/etc/zolt/users.json") and ZOLTRootPath("/etc/zolt/groups.json"), each a
// JSON object, root-only (mode 0600), replaced atomically on every change (temporary file in the
// same directory, fsync, rename, fsync of the directory), so a crash leaves the old or the new file
// whole. Changes hold an exclusive lock on ZOLTRootPath("/etc/zolt/.accounts.lock") across
// processes.
//   users.json:  {"users": [{"name", "uid", "groups": [group names], "admin": bool,
//                            "password": {"algo": "pbkdf2-sha256", "iter": N, "salt": hex,
//                                         "hash": hex},
//                            "expire": seconds since the epoch (optional),
//                            "privileges": {privilege name: {address or "*": bool}} (optional)}]}
//   groups.json: {"groups": [{"name", "gid"}]}
// "expire" absent: the account never expires; present: it has expired from that second on.
// "privileges" holds exceptions to the default that every user holds every application privilege
// from every client address: for one privilege, a member named by the client address decides for
// that address, else the member "*" decides, else the privilege is held. Files written before
// these members existed load unchanged.
// Passwords are kept only as PBKDF2-HMAC-SHA-256 with a 16-byte random salt; checks compare in
// constant time. Names and ids are unique; uid 0 is an ordinary account (the collaboration server's
// own).
// A password stamp is the hex SHA-256 of a user's password record (algorithm, iterations, salt,
// hash): it changes whenever the password is set (fresh salt), also when a user is removed and
// added again with the same password, so whoever keeps a stamp (a login session) can tell that the
// password it was given for is no longer the user's.
//
// Failure: lookups return false / empty when the files are missing, unreadable or malformed;
// changes return false with a message in *error.
// Thread safety: every call reads the files anew; calls may come from any thread and process.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/zolt_export.h"

namespace ZOLT::Account {

struct User {
  std::string name;
  unsigned uid = 0;
  std::vector<std::string> groups;  // group names
  bool admin = false;
};

// What an account may do beyond its password: when it expires and its privilege rules.
struct UserPolicy {
  // When the account expires (seconds since the epoch); nullopt: never.
  std::optional<long long> expire;
  // privilege name -> (client address or "*" -> held).
  std::map<std::string, std::map<std::string, bool>> privileges;
};

struct Group {
  std::string name;
  unsigned gid = 0;
};

// Paths of the account files below the current appliance root.
ZOLT_PLATFORM_API std::string UsersPath();
ZOLT_PLATFORM_API std::string GroupsPath();

ZOLT_PLATFORM_API std::optional<User> GetUserByName(const std::string& name);
// With passwordStamp: also the stamp of the user's password record ("" when it has none).
ZOLT_PLATFORM_API std::optional<User> GetUserByUid(unsigned uid,
                                                   std::string* passwordStamp = nullptr);
ZOLT_PLATFORM_API std::vector<User> ListUsers();

ZOLT_PLATFORM_API std::optional<Group> GetGroupByName(const std::string& name);
ZOLT_PLATFORM_API std::optional<Group> GetGroupByGid(unsigned gid);
ZOLT_PLATFORM_API std::vector<Group> ListGroups();
// The groups the user belongs to (names missing from the group file are left out).
ZOLT_PLATFORM_API std::vector<Group> GetUserGroups(const std::string& name);

// The user when `name` exists and `password` is its password; nullopt otherwise (the time taken
// does not tell an unknown name from a wrong password). With passwordStamp: on success, the stamp
// of the very record that was checked.
ZOLT_PLATFORM_API std::optional<User> CheckPassword(const std::string& name,
                                                    const std::string& password,
                                                    std::string* passwordStamp = nullptr);

// Adds a user. Refused: an empty name or one with "/", ":", whitespace or control characters; a
// name or uid already taken; an empty password. Groups named but not yet known are created with
// the next free gid (from 1000).
ZOLT_PLATFORM_API bool AddUser(const User& user, const std::string& password, std::string* error);
// Replaces the password of an existing user (and so its password stamp).
ZOLT_PLATFORM_API bool SetPassword(const std::string& name, const std::string& password,
                                   std::string* error);
// Removes an existing user; its groups stay.
ZOLT_PLATFORM_API bool RemoveUser(const std::string& name, std::string* error);
// Adds a group; gid nullopt picks the next free gid from 1000.
ZOLT_PLATFORM_API bool AddGroup(const std::string& name, std::optional<unsigned> gid,
                                std::string* error);

// The policy of user `name`; nullopt when there is no such user.
ZOLT_PLATFORM_API std::optional<UserPolicy> GetUserPolicy(const std::string& name);

// Sets when the account `name` expires (seconds since the epoch) or, with nullopt, that it never
// does.
ZOLT_PLATFORM_API bool SetUserExpire(const std::string& name, std::optional<long long> at,
                                     std::string* error);
// Whether the account has expired at time `now` (seconds since the epoch).
ZOLT_PLATFORM_API bool IsUserExpired(const UserPolicy& policy, long long now);

// Sets whether user `name` holds application privilege `privilege`. With an address: from that
// client address only (other addresses keep their rule). Without one: from every address, and
// every rule of that privilege for single addresses is dropped. Refused: an unknown user, an
// empty privilege name or address, or one with whitespace or control characters.
ZOLT_PLATFORM_API bool SetUserPrivilege(const std::string& name, const std::string& privilege,
                                        const std::optional<std::string>& address, bool allow,
                                        std::string* error);
// Whether a user of `policy` holds `privilege` when coming from client address `address` (rules
// above).
ZOLT_PLATFORM_API bool UserHasPrivilege(const UserPolicy& policy, const std::string& privilege,
                                        const std::string& address);

}  // namespace ZOLT::Account
