// TabvaleSheetSQLite: the search store, an SQLite database with an FTS4 table of spreadsheets.
//
// The store keeps one search document per spreadsheet and its own small copies of the permission
// and tag relations, so that one statement finds which of the spreadsheets a user may see match a
// search text. Database file: ZOLTRootPath("/var/packages/Tabvale/target/db/fts.db"); schema
// version 5 in SQLite's user_version. Tables:
//
//   tabvale       FTS4: object_id, parent_id, owner, tag, fts_token, title, files, brief, thumb,
//                 encrypt, ctime, mtime, atime; only fts_token and title are indexed (FTS4's
//                 default tokenizer, which splits at the spaces the token processing put in).
//   perm_public   (object_id)                   perm_user (object_id, user_id)
//   perm_group    (object_id, group_id)         tag_sheet (object_id, tag_object_id)
//   object_meta   (object_id PRIMARY KEY, docid UNIQUE, parent_id, owner, title, ctime, mtime,
//                 atime): each spreadsheet's docid and the fields the search filters and sorts
//                 on, written in the same transaction as its row. Replacing or deleting a
//                 document finds its row through it instead of scanning the FTS table, and the
//                 search takes only docids from the FTS table, so it never reads the documents'
//                 text (but to sort by a column kept only there); a document row without its
//                 object_meta row is not found. A store made without the table gets it filled
//                 from the table's rows by tableCreate.
//
// Identity: the database file and its directory belong to the account "SpreadSheet" (uid equal
// to gid), made by initDb when missing. The file is opened as root; every statement runs as
// "SpreadSheet" (IF_RUN_AS2), so whatever SQLite creates beside it (journals) belongs to that
// account too. SQLite's temporary files go to TMPDIR, set by initDb to the mount path of a volume
// with at least 2 GiB available, or to the appliance's /tmp; SQLite reads TMPDIR when it starts in
// the process, so the choice counts when initDb is the process's first use of SQLite. TMPDIR
// belongs to the whole process: whatever else runs in it sees the change too.
//
// Failure style: every operation returns SHEETSQLITE_OK (0) or SHEETSQLITE_ERR (-1); failures are
// logged ("Failed [condition]" and the lines named below) and recorded on the error stack. Search
// parameters that do not pass the checks are refused before any statement is built; no text of a
// caller ever reaches a statement but as a quoted literal, and no SQLite error of a statement built
// from a caller's search reaches the caller as anything but the failure above.
//
// Locking: the file is in write-ahead-log mode (set by initDb), so reading never waits for a
// writer. Several processes may write the file at once. A statement first waits up to 100 ms for
// another connection's lock (SQLite's busy wait, in steps of a few ms: a commit is short); a
// statement text that still finds the database locked is run again, up to 101 times in all, after
// a random pause of 0.1 to 1 second; a write of several statements is one transaction, rolled back
// before it is tried again.
//
// Ownership and threads: the object owns its connection (opened on first use, closed by the
// destructor). It is not synchronised: one thread at a time may use an object. Identity switches
// apply to the whole process (common/runas.h).
#pragma once

#include <json/value.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/zoltsh_export.h"
#include "fts/sqlite_substrfts_module.h"

enum : int {
  SHEETSQLITE_OK = 0,
  SHEETSQLITE_ERR = -1,
};

// One search document.
struct ZOLTSH_API TABVALE_SHEET {
  std::string object_id;  // Drive object id of the spreadsheet
  std::string parent_id;  // parent folder id
  std::string owner;      // owner's uid in decimal
  std::string tag;        // tag ids
  std::string fts_token;  // the processed, space-separated searchable text
  std::string title;
  std::string files;  // file names
  std::string brief;  // short description
  std::string thumb;  // thumbnail reference
  std::string encrypt;
  uint64_t ctime = 0;
  uint64_t mtime = 0;
  uint64_t atime = 0;
};

class ZOLTSH_API TabvaleSheetSQLite {
 public:
  // Row callback of SQLiteExec, as sqlite3_exec calls it: non-zero aborts the statement.
  using RowCallback = int (*)(void* arg, int nColumns, char** values, char** names);

  static constexpr const char* kDbPath = "/var/packages/Tabvale/target/db/fts.db";
  static constexpr const char* kSchemaVersion = "5";
  static constexpr const char* kAccount = "SpreadSheet";
  static constexpr int kMaxAttempts = 101;
  // Most search words: FTS4 refuses deeper query trees, so longer searches are refused.
  static constexpr size_t kMaxQueryWords = 1024;

  TabvaleSheetSQLite();
  ~TabvaleSheetSQLite();
  TabvaleSheetSQLite(const TabvaleSheetSQLite&) = delete;
  TabvaleSheetSQLite& operator=(const TabvaleSheetSQLite&) = delete;

  // Opens the database once: chooses TMPDIR, makes the directory and the file (owned by
  // "SpreadSheet") when missing, opens it as root and registers the "character" tokenizer.
  int initDb();

  // Runs the statements of `szSQL` as "SpreadSheet" with the lock retries; rows go to
  // `callback`. A failure logs "Exec sql:[statement] error: message, Permission denied [euid egid
  // ruid rgid], %m" (the statement cut to its first 1024 bytes), or "Permission denied [...]"
  // when the switch to "SpreadSheet" failed (not retried).
  int SQLiteExec(const char* szSQL, RowCallback callback = nullptr, void* arg = nullptr);

  // The schema above (user_version 5). Also fills object_meta from the rows of a store made
  // without it.
  int tableCreate();
  // The tables of the schema above when some are missing, leaving user_version as it is: a store
  // made this way (version 0) still asks the schema check for a full rebuild, while the writes of
  // the meantime have somewhere to go. Tables already there are not touched.
  int tableEnsure();
  // Deletes every document, permission and tag row.
  int tableClear();

  // Inserts the document, or replaces the row of its object id keeping its docid. Texts holding
  // a NUL byte are refused.
  int sheetUpdate(const TABVALE_SHEET& sheet);
  int sheetDelete(const std::string& strObjID);
  // Deletes the documents whose column `strColumn` (a column of the table) equals `strValue`.
  int sheetDeleteByColumn(const std::string& strValue, const std::string& strColumn);

  int sheetDeletePermissionByObjID(const std::string& strObjID);
  // Replaces the object's permission rows: {"public": bool, "user": {uid: ...}, "group":
  // {gid: ...}} gives a perm_public row when public is true and one row per member name.
  int sheetSetPermissionByObjID(const std::string& strObjID, const Json::Value& jsPermission);
  int sheetDeleteTag(const std::string& strObjID);
  // Adds one tag_sheet row per tag id (an empty list changes nothing).
  int sheetSetTag(const std::string& strObjID, const std::vector<std::string>& vTagIDs);
  // Replaces the object's tag_sheet rows by one per tag id, in one transaction (an empty list
  // leaves none).
  int sheetReplaceTag(const std::string& strObjID, const std::vector<std::string>& vTagIDs);

  // The search. `strQuery` is the user's search text ("" lists everything visible); `strWhere`
  // the column searched ("" for the whole table); `strUserID` limits the result to the documents
  // shared with that user or one of its groups ("" for no limit); `vParentIDs` and `vTagIDs`
  // keep documents with one of those parents / tags; a time range applies when both its bounds
  // are non-zero; `strOrderBy` ("" for ctime) and `strCompare` ("ASC"/"DESC" in any case, "" for
  // DESC) order the result, ties by ctime descending; `strOwner` "self" / "other" keeps the
  // user's own / others' documents. `vResult` gets the object ids of one page. A search text
  // made only of double quotes, or of nothing but symbols, finds nothing.
  int sheetFTS(const std::string& strQuery, std::vector<TABVALE_SHEET>& vResult,
               const std::string& strWhere, const std::string& strUserID,
               const std::vector<std::string>& vParentIDs, const std::vector<std::string>& vTagIDs,
               uint64_t ctimeFrom, uint64_t ctimeTo, uint64_t mtimeFrom, uint64_t mtimeTo,
               const std::string& strOrderBy, const std::string& strCompare, int offset, int limit,
               const std::string& strOwner);
  // The search with the match operator ("MATCH" or "=") after the where-column.
  int sheetGetPrivate(const std::string& strQuery, std::vector<TABVALE_SHEET>& vResult,
                      const std::string& strWhere, const std::string& strMatchType,
                      const std::string& strUserID, const std::vector<std::string>& vParentIDs,
                      const std::vector<std::string>& vTagIDs, uint64_t ctimeFrom, uint64_t ctimeTo,
                      uint64_t mtimeFrom, uint64_t mtimeTo, const std::string& strOrderBy,
                      const std::string& strCompare, int offset, int limit,
                      const std::string& strOwner);

  // The user_version of the database as text.
  int getTableVersion(std::string& strVersion);
  static const char* getTableName() { return "tabvale"; }
  // "ANALYZE; VACUUM;".
  int vacuum();
  // "ROLLBACK"; a failure is logged "Failed to do ROLLBACK".
  int Rollback();

  // The value parts of the insert statements: the thirteen fields, quoted; the replacing form
  // starts with the docid kept for the object id.
  static int makeInsertValueSz(const TABVALE_SHEET& sheet, std::string& strValues);
  static int makeVirtualReplaceValueSz(const TABVALE_SHEET& sheet, std::string& strValues);

  // The column list used for writing and for checking column names (it holds a tab).
  static const char* ColumnList();
  // Whether `name` is one of the columns of the table (exactly).
  static bool IsColumnName(const std::string& name);

  // The pause between two attempts of a locked statement (microseconds). Tests replace it.
  void SetRetrySleep(std::function<void(unsigned)> sleep);

 private:
  // SQLiteExec with `onRetry` called before every attempt after the first (to drop rows a failed
  // attempt delivered).
  int Exec(const char* szSQL, RowCallback callback, void* arg,
           const std::function<void()>& onRetry);

  sqlite3* m_db = nullptr;
  SQLiteSubstrFTSModule m_dbFTS;
  std::function<void(unsigned)> m_sleep;
};

namespace zoltsh::fts {

// The FTS4 query for a processed search text: every word that holds something FTS4's tokenizer
// keeps (an ASCII letter or digit, or a byte of a non-ASCII character) as a quoted phrase, with
// "^" and "*" made separators, so that no word acts as an operator (OR, AND, NOT, NEAR, -, ^, *,
// column filters); the last word ends in "*" (prefix). "" when no word is left. Words must not
// hold a double quote.
ZOLTSH_API std::string BuildMatchQuery(const std::string& strProcessed, size_t* pnWords);

// The group id list of the permission join, "('1','2')"; "(NULL)" (a valid list that matches
// nothing) when there is no group.
ZOLTSH_API std::string GroupIdList(const Json::Value& jsGid);

}  // namespace zoltsh::fts
