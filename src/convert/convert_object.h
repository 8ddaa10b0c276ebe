// The catalogue conversion: the rows of the catalogue database derived from the Drive objects of
// the namespace "Tabvale", kept in step object by object and rebuilt as a whole.
//
// Categories and the rows they produce (nothing is ever written back to the store):
//   "sheet"     one sheet row; its perm_user, perm_group and perm_public rows (the owner always
//               at 300, also with the acl disabled); its tag_sheet rows; its link row
//   "tag"       one tag row (its position is left to the tag order)
//   "tagorder"  the positions of the owner's tag rows, in the order of metatext "id"
//   "shortcut"  one object_shortcut row per id of metatext "id"
// Objects of any other category derive nothing: the single IndexObject refuses them, the list form
// skips them.
//
// The parameter of IndexObject says what changed (the indexer's change parameter,
// drive/zolt_drive_index_plugin.h): null or {} for the whole object; otherwise the permission rows
// are rewritten only when it has "acl", the tag relations only when its "metatext" has "tag"; the
// sheet row and a missing link row are always written.
//
// Every statement is idempotent: rows are written with the catalogue's unique keys (an upsert for
// sheet and tag rows, ON CONFLICT DO NOTHING for the others), so two conversions of one object
// that overlap, or one that runs twice, leave the same rows as one. Link rows are only ever added
// (an existing id keeps its row); link_reserved is not touched.
//
// Bad input is logged and never crashes or writes a wrong row: a text or metatext field of the
// wrong type counts as absent (a title that is not a text is ""), an acl entry with an unknown
// perm word is skipped (the others are written), a "tag" or "id" that is not an array counts as
// empty. Ids reach statements only through the template placeholders.
//
// Results: true when every statement of the step succeeded. A failure is logged with its
// condition and the server's message and recorded on the error stack (1002 read, 1003 create,
// 1004 write, 1005 delete, 1000 otherwise); a multi-statement step runs in one transaction and
// leaves nothing of itself behind. A failed object does not stop a list or a rebuild, but makes
// their result false, so the caller tries again.
//
// Full rebuild (IndexAllObjects): lists every object of the namespace (as the system), empties the
// tables (not link, not link_reserved), drops the catalogue's indexes, converts every object and
// creates the indexes again. It is true only when all of it succeeded; then, and only then, it
// removes a reindex marker (common/zoltsh_db.h) that was there when it started.
//
// Thread safety: one thread at a time (the catalogue connection and the error stack are
// process-wide). Callers own the objects and lists they pass; nothing is kept after a call.
#pragma once

#include <json/value.h>

#include <memory>

#include "common/zoltsh_export.h"

class ZOLT_DRIVE_OBJECT;
class ZOLT_DRIVE_OBJECT_LIST;
class ZOLT_SH_CONVERT_OBJECT_PRIVATE;

class ZOLTSH_API ZOLT_SH_CONVERT_OBJECT {
 public:
  // One object; jsParam null or an object (anything else is refused).
  static bool IndexObject(const ZOLT_DRIVE_OBJECT* pObj, const Json::Value& jsParam);
  // Every object of the list. jsParam is null or an object for every entry, or an array holding
  // one parameter (null or an object) per entry of the list, in its order. True when every entry
  // of a known category was converted.
  static bool IndexObject(const ZOLT_DRIVE_OBJECT_LIST* pList, const Json::Value& jsParam);
  // Deletes the rows derived from the object (a sheet's permission and tag rows with it; its link
  // row stays).
  static bool RemoveObject(const ZOLT_DRIVE_OBJECT* pObj);
  // The same for every object of the list, in one transaction.
  static bool RemoveObject(const ZOLT_DRIVE_OBJECT_LIST* pList);
  // The full rebuild (file comment).
  static bool IndexAllObjects();

  // The "field" member of a Drive Get or list request that fetches everything a conversion reads:
  // metatext whole and the text keys "title", "brief", "thumb", "recycle", "parent_id",
  // "link_id" and "attachment" (never a document's sheets).
  static Json::Value Fields();

 private:
  ZOLT_SH_CONVERT_OBJECT();
  ~ZOLT_SH_CONVERT_OBJECT();
  ZOLT_SH_CONVERT_OBJECT(const ZOLT_SH_CONVERT_OBJECT&) = delete;
  ZOLT_SH_CONVERT_OBJECT& operator=(const ZOLT_SH_CONVERT_OBJECT&) = delete;

  std::unique_ptr<ZOLT_SH_CONVERT_OBJECT_PRIVATE> m_impl;
};
