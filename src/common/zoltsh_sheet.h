// Small questions about spreadsheets that the lifecycle operations ask: whether an object exists in
// the Drive store, and, from the catalogue, who owns spreadsheets and which are in the recycle bin
// or password protected.
//
// Ids enter the statements only through the catalogue's escaping (one id: the "@ZOLT:VAR"
// template; an id array: the Drive store's quoted list), so any text is a safe id; an id the
// escaping refuses (a NUL byte, invalid UTF-8) fails with 1009.
//
// Failures: false, logged with the failed condition and recorded on the error stack: 1001 the
// connection (ZOLTSHSheetGetOwner for one id appends to the connection's record instead), 1006
// an id array that is not an array, 1009 the escaping, 1000 a statement. A question whose answer
// is "no" (no row) is false too and records nothing.
//
// Thread safety: one thread at a time (the catalogue connection and the error stack are
// process-wide).
#pragma once

#include <json/value.h>

#include <string>

#include "common/zoltsh_export.h"

// Whether object `objectId` exists in the namespace "Tabvale" (ZOLTDriveIDIsExist).
ZOLTSH_API bool ZOLTSHIsObjectIdExist(const std::string& objectId);

// True and the owner when the catalogue has the spreadsheet; false (owner untouched) when not.
ZOLTSH_API bool ZOLTSHSheetGetOwner(const std::string& objectId, unsigned& owner);
// out := {object id: owner as decimal text} for the spreadsheets of `objectIds` that the catalogue
// has; true when there is at least one. Without any: false, out untouched.
ZOLTSH_API bool ZOLTSHSheetGetOwner(const Json::Value& objectIds, Json::Value& out);

// Whether the spreadsheet is in the recycle bin.
ZOLTSH_API bool ZOLTSHIsSheetInRecycle(const std::string& objectId);
// out := {object id: true} for the spreadsheets of `objectIds` in the recycle bin; true when there
// is at least one. Without any: false, out untouched.
ZOLTSH_API bool ZOLTSHIsSheetInRecycle(const Json::Value& objectIds, Json::Value& out);

// Whether the spreadsheet is password protected.
ZOLTSH_API bool ZOLTSHIsSheetInEncrypt(const std::string& objectId);

// The current version of each of `objectIds` (one id as a string, or an array of ids) as the
// catalogue has it: out := {object id: version name}, one member per spreadsheet the catalogue
// has. False, out untouched: 1010 ids that are neither a string nor an array of strings (recorded
// with "object_id format is invalid.", not logged as a check) or an empty id or array, 1016 none
// of them in the catalogue, 1001 / 1009 / 1000 as above.
ZOLTSH_API bool ZOLTSHGetSheetLatestVersion(Json::Value& out, const Json::Value& objectIds);
