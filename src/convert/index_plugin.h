// The entry points of libzoltsheet that the Drive store's indexer loads for the namespace
// "Tabvale" (contract: drive/zolt_drive_index_plugin.h). They keep the catalogue in step through
// the conversion of convert/convert_object.h and, for spreadsheets, the search store through the
// search indexing of fts/fts_convert_object.h: each change is converted for the catalogue first,
// then indexed for search, and a full rebuild rebuilds both, in that order.
//
// Each call loads what it converts itself (requester 0, the fields the conversion reads), passes
// the change parameter on as the conversion's parameter (null: the whole object; "acl": the
// permission rows too; "metatext" with "tag": the tag relations too) and returns 0 only when the
// conversion and the search indexing both succeeded: any failure (the catalogue unreachable, a
// failed statement, a failed write of the search store) returns 1 and the indexer hands the
// change over again (both are idempotent). An object gone by the time of the call, or of a
// category that derives no rows, is done (0). Another namespace is not ours: 0, nothing done,
// logged once per process and namespace.
//
// Each call leaves the caller's process state as it found it: the error stack and the effective
// uid, gid and groups (it works as root inside, for the catalogue's credentials). The catalogue
// connection is the process's (common/db_connect.h) and stays open.
//
// zolt_drive_index_check answers 0 when both stores are at the schema version, 1 when a rebuild is
// wanted (the reindex marker exists, another version), 2 when it cannot tell now; it never
// removes the marker (the indexer removes it once its own rebuild marker is durable, and a
// successful rebuild removes one that is still there).
//
// Thread safety: the indexer never makes two calls for one namespace at once; one thread at a
// time.
#pragma once

#include "common/zoltsh_export.h"

extern "C" {

ZOLTSH_API int zolt_drive_index_object(const char* ns, const char* id, const char* param_json);
ZOLTSH_API int zolt_drive_remove_object(const char* ns, const char* id, const char* object_json);
ZOLTSH_API int zolt_drive_index_all(const char* ns);
ZOLTSH_API int zolt_drive_index_objects(const char* ns, const char* changes_json);
ZOLTSH_API int zolt_drive_remove_objects(const char* ns, const char* objects_json);
ZOLTSH_API int zolt_drive_index_check(const char* ns);
}
