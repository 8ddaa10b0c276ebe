// The credential service stand-in: the database password of a package account.
//
// The password of account NAME is the first line of ZOLTRootPath("/etc/zolt/db/NAME.password"),
// a root-only file (regular, owned by root, no rights for group or others) in the root-only
// directory "/etc/zolt/db", made by whoever creates the database role (scripts/pgcluster.sh).
// The file is opened without following a link and read as the caller: only a root caller (a
// root section) gets a password.
//
// Thread safety: no state; any thread.
#pragma once

#include <string>

#include "core/zolt_export.h"

// The appliance path of the directory of the password files.
inline constexpr const char* kZOLTDBCredentialDir = "/etc/zolt/db";

// Stores the password of `account` in *password. `reset` asks for the stored value anew rather
// than a remembered one; the stand-in remembers nothing, so it reads the file either way. False
// (and a log line) when the account name is not a plain name ([A-Za-z0-9_-]), the file is missing,
// not root-only, or empty.
ZOLT_PLATFORM_API bool ZOLTDBCredentialGet(const std::string& account, bool reset,
                                           std::string* password);
