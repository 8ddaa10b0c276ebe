// Permissions on spreadsheets: the three words and their levels.
//
// A spreadsheet's rights are rows of the catalogue derived from its Drive object's acl: the owner
// always at "owner", users and groups at the word their acl entry names, and at most one public
// row. A higher level includes the lower ones; level 0 is no permission.
//
//   "ro"     100  may read
//   "rw"     200  may read and write
//   "owner"  300  owns the object
//
// Thread safety: these conversions are pure and may be called from any thread.
#pragma once

#include <string>

#include "common/zoltsh_export.h"

inline constexpr int kZOLTSHPermLevelRead = 100;
inline constexpr int kZOLTSHPermLevelWrite = 200;
inline constexpr int kZOLTSHPermLevelOwner = 300;

// True and the level of "ro", "rw" or "owner"; false for any other word (level untouched).
ZOLTSH_API bool ZOLTSHGetLevelFromPerm(const std::string& perm, int& level);
// True and the word of level 100, 200 or 300; false for any other level (word untouched).
ZOLTSH_API bool ZOLTSHGetPermFromLevel(int level, std::string& perm);
