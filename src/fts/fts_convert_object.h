// ZOLT_SH_FTS_CONVERT_OBJECT: the search indexing of spreadsheets. It turns a spreadsheet object
// of the Drive store ("Tabvale", category "sheet") into its search document, permission rows and
// tag rows in the search store (fts/sheet_sqlite.h), object by object as the Drive store's
// indexer hands changes over, and as a full rebuild.
//
// IndexObject(object, parameter): the parameter is not read; the whole object is indexed from
// its current stored fields (so a change is never half applied). Objects of other categories are
// ignored. For a spreadsheet in the recycle bin (text "recycle" true) its rows are deleted: it is
// found by nobody. Otherwise, in this order:
//   1. permission rows: the owner always; while the acl's "enabled" is true, every "vexo_user" and
//      "vexo_group" entry whose key is a decimal id and whose "perm" is "owner", "rw" or "ro", and
//      "public" with such a perm (other entries are logged "jPermission error: entry"); with
//      sharing off only the owner, as in the catalogue;
//   2. the document row: title, files, brief (empty for a protected spreadsheet), thumb, tag,
//      encrypt, times, and fts_token, the words of the title alone for a protected spreadsheet
//      (its content cannot be read), else of zoltsh::fts::Parse, analysed by
//      zoltsh::fts::AnalyzeText. NUL bytes of the stored texts become spaces;
//   3. the tag rows, replaced by metatext "tag" (entries that are not texts are logged and left
//      out): a tag taken off stops finding the spreadsheet at once.
// Unreadable content (a sheet that does not parse, a missing field, bad UTF-8) is logged and the
// rest is indexed; an analyser error is logged ("Failed to process tokens, title: obj_id:") and
// that part is indexed by the token processing alone.
//
// Results: IndexObject and RemoveObject are true when every write of the search store succeeded
// and false (logged, recorded on the error stack) when one failed, so the indexer keeps the change
// and hands it over again; each step is idempotent. IndexAllObjects lists the namespace's
// spreadsheets (as the system), empties the store, makes its schema (user_version 5) and indexes
// every one; it answers how many were processed, -1 when the listing failed (nothing changed
// then), and *pFailed how many of the steps failed (the schema, the emptying, objects).
//
// The store: the process's own TabvaleSheetSQLite, made on first use and made anew when the
// appliance root or the process changed (a forked child never uses its parent's connection). A
// store without tables gets them (without a schema version, so the schema check still asks for
// a full rebuild).
//
// Thread safety: one thread at a time (the store connection and the error stack are
// process-wide); the Drive store's indexer never makes two calls at once.
#pragma once

#include <json/value.h>

#include "common/zoltsh_export.h"

class ZOLT_DRIVE_OBJECT;
class TabvaleSheetSQLite;

class ZOLTSH_API ZOLT_SH_FTS_CONVERT_OBJECT {
 public:
  ZOLT_SH_FTS_CONVERT_OBJECT() = delete;

  static bool IndexObject(const ZOLT_DRIVE_OBJECT* pObj, const Json::Value& jsParam);
  static bool RemoveObject(const ZOLT_DRIVE_OBJECT* pObj, const Json::Value& jsParam);
  static int IndexAllObjects(int* pFailed = nullptr);

  // The "field" member of a Drive Get or list request with everything IndexObject reads besides
  // the sheets: metatext whole, text "title", "files", "brief", "thumb", "recycle".
  static Json::Value Fields();

  // The search permission object of a spreadsheet: {"user": {uid: true}, "group": {gid: true},
  // "public": true} as described above.
  static Json::Value Permission(const ZOLT_DRIVE_OBJECT& obj);

  // The process's search store.
  static TabvaleSheetSQLite& Store();
};
