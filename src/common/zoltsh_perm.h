// Permissions on spreadsheets: the three words and their levels, and their evaluation from the
// catalogue's permission rows (perm_user, perm_group, perm_public).
//
// A spreadsheet's rights are rows of the catalogue derived from its Drive object's acl: the owner
// always at "owner", users and groups at the word their acl entry names, and at most one public
// row. A higher level includes the lower ones; level 0 is no permission.
//
//   "ro"     100  may read
//   "rw"     200  may read and write
//   "owner"  300  owns the object
//
// Evaluation: a user's effective permission is the highest level among his own row, the rows of
// his groups (ZOLTDriveGetAllGID with the users group) and the public row. A public share counts
// in the list evaluation only while the owner may use the application (ZOLTSHHasTabvalePriv);
// the application privilege is "ZOLT.KIVU.Tabvale.Application", asked of the platform's account
// service for a client address.
//
// Failures: the evaluations return false, log the failed condition and record it on the error
// stack: 1000 a statement (or a failed inner evaluation), 1006 the groups of a user, 1009 a
// statement template that refused its values; a connection that cannot be opened appends to the
// record ZOLTSHOpenConn started (1001). ZOLTSHHasTabvalePriv only logs.
//
// Thread safety: the word and level conversions are pure and may be called from any thread. The
// evaluations use the process's catalogue connection, the error stack and (ZOLTSHHasTabvalePriv)
// a root section of the whole process: one thread at a time.
#pragma once

#include <json/value.h>

#include <map>
#include <string>

#include "common/zoltsh_export.h"

inline constexpr int kZOLTSHPermLevelRead = 100;
inline constexpr int kZOLTSHPermLevelWrite = 200;
inline constexpr int kZOLTSHPermLevelOwner = 300;

// True and the level of "ro", "rw" or "owner"; false for any other word (level untouched).
ZOLTSH_API bool ZOLTSHGetLevelFromPerm(const std::string& perm, int& level);
// True and the word of level 100, 200 or 300; false for any other level (word untouched).
ZOLTSH_API bool ZOLTSHGetPermFromLevel(int level, std::string& perm);

// The application privilege a user needs to use the spreadsheet application.
inline constexpr const char* kZOLTSHAppPrivilege = "ZOLT.KIVU.Tabvale.Application";
// The key of the public entry in the list evaluation: uid -1 as "%u".
inline constexpr const char* kZOLTSHPublicKey = "4294967295";

// The effective word of user `uid` on the spreadsheet: the highest of his own row, his groups'
// rows and the public row; uid 4294967295 (not signed in) reads the public row alone. False when
// the user has no permission (no row, or a level that is not one of the three) or on error.
ZOLTSH_API bool ZOLTSHGetPerm(const std::string& objectId, unsigned uid, std::string& perm);

// Who of `uids` (an array of user ids: unsigned integers or their decimal texts; other elements
// are left out) may read and write the spreadsheet of `owner`: out := {"<uid>": {"readable":
// true, "writable": bool}} for every user with a permission, and the public entry
// kZOLTSHPublicKey when the spreadsheet is shared publicly (and its owner may use the
// application). "writable" is false for "ro" and for everyone when readOnly. A public "rw" share
// gives every listed user the public level without reading user or group rows. False on error
// (out not to be trusted).
ZOLTSH_API bool ZOLTSHGetPerm(const std::string& objectId, unsigned owner, bool readOnly,
                              const Json::Value& uids, Json::Value& out);

// Whether user `uid` may use the application: the account exists, has not expired, and holds
// kZOLTSHAppPrivilege from "127.0.0.1" or, with useClientIp, from the requesting client's address
// (REMOTE_ADDR; none: false). Asked as root.
ZOLTSH_API bool ZOLTSHHasTabvalePriv(unsigned uid, bool useClientIp);

// The public row's level of the spreadsheet into `level` (untouched when there is no row). False
// when the owner may not use the application, or on error.
ZOLTSH_API bool ZOLTSHGetPublicPerm(const std::string& objectId, unsigned owner, int& level);

// levels[gid] := the level of every group row of the spreadsheet.
ZOLTSH_API bool ZOLTSHGetGroupPerm(const std::string& objectId, std::map<unsigned, int>& levels);
