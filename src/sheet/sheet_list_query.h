// Internal to sheet/: the one statement behind ZOLT_SH_SHEET::List and GetTotal, and the mapping
// of its rows (and of a plain sheet row) into records.
//
// The statement, for a viewer V with groups G:
//   SELECT page.*, permission.perm [, tags.tag] FROM (
//     SELECT <columns> FROM sheet
//       [LEFT | INNER JOIN object_shortcut ON owner = V AND object_id = sheet.object_id]
//       [INNER JOIN tag_sheet ON sheet_object_id = sheet.object_id AND tag_object_id = <tag>]
//       WHERE <V holds a grant> AND <mode, filter and filter_not conditions>
//         AND <the recycle-bin rule>
//       ORDER BY <sort> [LIMIT n] [OFFSET m]) AS page
//     CROSS JOIN LATERAL (<V's best level on page.object_id>) AS permission
//     [LEFT JOIN LATERAL (<the tags of page.object_id>) AS tags ON true]
//   ORDER BY <sort>
// V's grants are the rows of perm_user (uid V) and perm_group (gid in G), and perm_public unless
// explicit-only; only perm_public for the anonymous viewer and for mode "public". "V holds a
// grant" is an EXISTS per grant table, so the server walks the spreadsheets in the sort order
// (by its index) testing each against the grants, hashed once, and stops at the end of the page;
// the best level and the tags ([{"object_id", "title", "color"}...], in the owner's tag order)
// are then gathered for the rows of the page only. object_shortcut is joined once: INNER when the
// filter asks for shortcuts (the flag column then reads 't'), LEFT when only the field selection
// asks for the flag. The count is "SELECT COUNT(1) AS total FROM sheet" joined with the ids V
// holds a grant on (explicit grants), with the same shortcut and tag joins and the same
// conditions, so it always agrees with the explicit-only list. Ties of the sort are broken by
// mtime (descending) and then by object id, so pages never overlap or skip a row.
//
// Every value enters through the catalogue's template escaping ("@ZOLT:VAR", "@ZOLT:LLINT") or
// the Drive store's id-list formatting; empty id lists give FALSE (IN) or TRUE (NOT IN).
//
// Failures are recorded on the error stack (common/zoltsh_error.h) and logged: 1006 for input of
// the wrong type, 1009 for a value the escaping refused. Nothing is run by this file.
// Thread safety: plain functions; the connection passed in is the caller's.
#pragma once

#include <json/value.h>

#include <string>

#include "db/zolt_db.h"
#include "sheet/sheet.h"

namespace zoltsh::sheet_internal {

// Who lists: the anonymous viewer (requester -1 or 4294967295), or a user with his groups.
struct ListViewer {
  bool anonymous = true;
  unsigned uid = 4294967295u;
  Json::Value
      gids;  // every group of uid (ZOLTDriveGetAllGID with the users group); null if anonymous
};

// Reads param "requester" into viewer (1006 when it is missing or no 32-bit uid or -1) and, for a
// user, his groups.
bool ReadListViewer(const Json::Value& param, ListViewer& viewer);

enum class ListShape { kRecords, kCount };

// The statement for param as seen by viewer (see the file comment); false with the error recorded.
bool BuildListStatement(ZOLTDBConn* pConn, const Json::Value& param, bool explicitOnly,
                        const ListViewer& viewer, ListShape shape, std::string& sql);

// Fills sheet from one result row (of the listing or of "SELECT * FROM sheet"): every column the
// row has, field deciding about "commit_msg", "tag", "shortcut". viewer null: no viewer (the acl
// becomes null); otherwise the acl is reduced to what the viewer may see and the record's viewer
// is set to him.
void FillFromRow(ZOLT_SH_SHEET& sheet, const ZOLTDBResult* result, int row,
                 const Json::Value& field, const ListViewer* viewer);

}  // namespace zoltsh::sheet_internal
