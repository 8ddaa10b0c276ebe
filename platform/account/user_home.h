// The user-home service of the appliance: whether users' home folders are enabled, per account
// type (local accounts, domain accounts, LDAP accounts). Applications that keep files for a user
// (the spreadsheet package creating a spreadsheet) refuse to act for an account type whose home
// service is off.
//
// Storage: ZOLTRootPath("/etc/zolt/userhome.json"), root-only (0600), replaced atomically like the
// other account files (account/account.h) under the same change lock:
//   {"local": bool, "domain": bool, "ldap": bool}
// A missing file, or a missing member, means enabled: an appliance whose operator never touched
// the setting has the service on for every type. A file that does not parse, or a member that is
// not a bool, reads as a failure (the callers then act as if the service were off).
//
// The library asks through ZOLTUserHomeIsEnabled (account/zolt_user.h); operators change it with
// `zoltuser homes --type local|domain|ldap --enable|--disable`.
//
// Failure: GetUserHomeEnabled gives nullopt; SetUserHomeEnabled false with a message in *error.
// Thread safety: every call reads the file anew; calls may come from any thread and process.
#pragma once

#include <optional>
#include <string>

#include "core/zolt_export.h"

namespace ZOLT::Account {

// Account types, as the appliance numbers them.
enum class AccountType : int {
  kNone = 0,    // no account (no login name)
  kLocal = 1,   // a local account
  kDomain = 2,  // a domain account ("DOMAIN\user")
  kLdap = 8,    // an LDAP account ("user@directory")
};

// The file's name of a type: "local", "domain" or "ldap"; nullopt for kNone and unknown numbers.
ZOLT_PLATFORM_API std::optional<std::string> AccountTypeName(int type);
// The type of a name of the file ("local", "domain", "ldap"); nullopt for any other text.
ZOLT_PLATFORM_API std::optional<AccountType> AccountTypeFromName(const std::string& name);

// Path of the state file below the current appliance root.
ZOLT_PLATFORM_API std::string UserHomePath();

// Whether the user-home service is enabled for account type `type` (1, 2 or 8); nullopt for
// another type or an unreadable or malformed file.
ZOLT_PLATFORM_API std::optional<bool> GetUserHomeEnabled(int type);

// Switches the service for one account type (1, 2 or 8) on or off; the other types keep their
// state. Refused: another type; a malformed existing file (it is left as it was).
ZOLT_PLATFORM_API bool SetUserHomeEnabled(int type, bool enabled, std::string* error);

}  // namespace ZOLT::Account
