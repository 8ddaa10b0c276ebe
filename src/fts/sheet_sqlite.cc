// The search store's connection, statement runner, schema and writes.
#include "fts/sheet_sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "common/runas.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "core/zolt_root.h"
#include "core/zolt_volume.h"
#include "fts/sheet_sqlite_check.h"

namespace {

// Free space a volume needs to hold SQLite's temporary files (VACUUM copies the whole store).
constexpr unsigned long long kTmpMinFree = 2147483648ULL;
// Used when no volume has kTmpMinFree (2 GiB) free; the path is resolved under the appliance root
// by ZOLTRootPath.
constexpr const char* kFallbackTmpDir = "/tmp";
// How long a statement waits for another connection's lock before it counts as locked (ms).
constexpr int kBusyWaitMs = 100;
// Longest part of a statement that a log line shows.
constexpr size_t kLoggedStatement = 1024;

// The order of this list must match the value order of makeInsertValueSz. sheetUpdate puts
// "docid," in front of it to line up with the docid subquery of makeVirtualReplaceValueSz.
constexpr const char* kColumnList =
    "object_id, parent_id, owner, tag, fts_token, \t title, files, brief, thumb, encrypt, ctime, "
    "mtime, atime";
// The allowed names for IsColumnName; sheetDeleteByColumn splices a column name into SQL only
// after it has been checked against this list.
constexpr const char* kColumns[] = {"object_id", "parent_id", "owner", "tag",   "fts_token",
                                    "title",     "files",     "brief", "thumb", "encrypt",
                                    "ctime",     "mtime",     "atime"};

constexpr const char* kTablePermPublic = "perm_public";
constexpr const char* kTablePermUser = "perm_user";
constexpr const char* kTablePermGroup = "perm_group";
constexpr const char* kTableTagSheet = "tag_sheet";
// Maps each object_id to its docid in the full-text table, alongside the fields that searches
// filter and sort on. Every write below keeps it in step with the table inside one transaction.
constexpr const char* kTableMeta = "object_meta";
// The columns object_meta copies from the document row.
constexpr const char* kMetaColumns = "parent_id, owner, title, ctime, mtime, atime";

// With fts4's notindexed option, those columns are stored but not tokenised, so only fts_token and
// title are full-text searchable.
constexpr const char* kFtsDefinition =
    "object_id, parent_id, owner, tag, fts_token,  title, files, brief, thumb, encrypt, ctime, "
    "mtime, atime, notindexed=object_id, notindexed=parent_id, notindexed=owner, notindexed=tag, "
    "notindexed=files, notindexed=brief, notindexed=thumb, notindexed=encrypt, notindexed=ctime, "
    "notindexed=mtime, notindexed=atime";

// Text made by sqlite3_mprintf, freed on every path.
struct SqlFree {
  void operator()(char* p) const { sqlite3_free(p); }
};
using SqlText = std::unique_ptr<char, SqlFree>;

// Closes the descriptor on every return path of MakeStoreDir and MakeStoreFile; a negative fd
// means the open failed and there is nothing to close.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Values reach sqlite3_mprintf through c_str(), so a NUL byte would cut the stored text short;
// such values are refused instead.
bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool SheetHasNul(const TABVALE_SHEET& s) {
  return HasNul(s.object_id) || HasNul(s.parent_id) || HasNul(s.owner) || HasNul(s.tag) ||
         HasNul(s.fts_token) || HasNul(s.title) || HasNul(s.files) || HasNul(s.brief) ||
         HasNul(s.thumb) || HasNul(s.encrypt);
}

// Keeps log lines bounded: a 5000-byte statement is logged as its first 1024 bytes followed by
// "...".
std::string LoggedStatement(const char* szSQL) {
  std::string text(szSQL);
  if (text.size() > kLoggedStatement) {
    text.resize(kLoggedStatement);
    text += "...";
  }
  return text;
}

void DefaultSleep(unsigned usec) { ::usleep(usec); }

// A pause of 100000 to 999999 µs (0.1 s to just under 1 s). The randomness spreads out processes
// that retry after meeting the same lock; the generator is seeded once per thread.
unsigned RandomPause() {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(100000, 999999)(gen);
}

// Makes `dir` and its missing parents (0755, root's); the last one is then given to (uid, gid)
// when it belongs to someone else. Nothing is followed through a symbolic link.
bool MakeStoreDir(const std::string& dir, uid_t uid, gid_t gid) {
  // Creates each prefix ending before a '/'. Example: "/a/b/c" gives "/a", then "/a/b", then
  // "/a/b/c" when find returns npos and the loop ends. Starting at pos + 1 = 2 skips the leading
  // '/'.
  for (size_t pos = 1; pos != std::string::npos;) {
    pos = dir.find('/', pos + 1);
    const std::string part = dir.substr(0, pos);
    // An existing part (EEXIST) is accepted as it is; any other mkdir error stops the walk.
    if (::mkdir(part.c_str(), 0755) == 0) {
      // Whatever the umask: the account must pass through to the store.
      if (::chmod(part.c_str(), 0755) != 0) return false;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link, and O_DIRECTORY
  // when it is not a directory. The fstat and fchown that follow act on this descriptor, not on
  // the path again.
  FdCloser fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (fd.fd < 0) return false;
  struct stat st;
  if (::fstat(fd.fd, &st) != 0) return false;
  // Only the last directory is handed to the account; the parents keep the owner mkdir gave them.
  if ((st.st_uid != uid || st.st_gid != gid) && ::fchown(fd.fd, uid, gid) != 0) return false;
  // Clears the EEXIST that mkdir may have left, so it does not show up in a later "%m".
  errno = 0;
  return true;
}

// Makes the database file when missing (0644) and gives it to (uid, gid) when it belongs to
// someone else. Only a regular file is accepted, never through a symbolic link.
bool MakeStoreFile(const std::string& path, uid_t uid, gid_t gid) {
  // O_CREAT without O_EXCL opens an existing file as it is. Read-only access is enough because the
  // descriptor is used only for fstat and fchown.
  FdCloser fd{::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (fd.fd < 0) return false;
  struct stat st;
  // A FIFO, device or directory at the path is refused.
  if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_uid != uid || st.st_gid != gid) && ::fchown(fd.fd, uid, gid) != 0) return false;
  errno = 0;
  return true;
}

// The directory part of a path.
std::string DirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

TabvaleSheetSQLite::TabvaleSheetSQLite() : m_sleep(DefaultSleep) {}

TabvaleSheetSQLite::~TabvaleSheetSQLite() {
  // m_db is null when the store was never opened, and then nothing is closed.
  if (m_db != nullptr) sqlite3_close(m_db);
}

void TabvaleSheetSQLite::SetRetrySleep(std::function<void(unsigned)> sleep) {
  // An empty function falls back to usleep, so Exec can always call m_sleep.
  m_sleep = sleep ? std::move(sleep) : std::function<void(unsigned)>(DefaultSleep);
}

const char* TabvaleSheetSQLite::ColumnList() { return kColumnList; }

bool TabvaleSheetSQLite::IsColumnName(const std::string& name) {
  for (const char* column : kColumns) {
    if (name == column) return true;
  }
  return false;
}

int TabvaleSheetSQLite::initDb() {
  // Once a connection is held, nothing below runs again: TMPDIR, the file checks and WAL happen
  // once per connection.
  if (m_db != nullptr) return SHEETSQLITE_OK;

  // SQLite's temporary files: a volume with room for a copy of the store, or the appliance's /tmp.
  std::string strTmpDir;
  // The temporary directory is set process-wide through TMPDIR before the open; SQLite's unix
  // build reads TMPDIR when it needs a temporary file.
  if (!ZOLTVolumeFindWithFreeSpace(kTmpMinFree, &strTmpDir)) {
    strTmpDir = ZOLTRootPath(kFallbackTmpDir);
  }
  ::setenv("TMPDIR", strTmpDir.c_str(), 1);

  const std::string strDbPath = ZOLTRootPath(kDbPath);
  int ret = SHEETSQLITE_ERR;
  sqlite3* db = nullptr;
  // Every break in the loop jumps to LEAVECriticalSection, so the section is left on every path.
  ENTERCriticalSection;
  do {
    // The account's ids, and the directory and file handed to it.
    uid_t uid = 0;
    gid_t gid = 0;
    if (ZOLTSH_FAIL_SET(!_________::__::getugid(kAccount, &uid, &gid), ZOLTSH_ERR_OPEN_DB)) break;
    if (ZOLTSH_FAIL_SET(!MakeStoreDir(DirOf(strDbPath), uid, gid), ZOLTSH_ERR_OPEN_DB)) break;
    if (ZOLTSH_FAIL_SET(!MakeStoreFile(strDbPath, uid, gid), ZOLTSH_ERR_OPEN_DB)) break;
    // No SQLITE_OPEN_CREATE is needed because MakeStoreFile already made the file; NOFOLLOW
    // refuses a path that ends in a symbolic link.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
    if (ZOLTSH_FAIL_SET(sqlite3_open_v2(strDbPath.c_str(), &db, flags, nullptr) != SQLITE_OK,
                        ZOLTSH_ERR_OPEN_DB)) {
      break;
    }
    // The connection is kept only when this call succeeds; a failure closes it below.
    if (ZOLTSH_FAIL_SET(m_dbFTS.enableSubstrFTS(db) != SQLITE_OK, ZOLTSH_ERR_OPEN_DB)) break;
    // A lock held for a commit is waited out in short steps before a statement counts as
    // locked: the random pauses of the retries alone let a search that meets a stream of
    // indexing writes wait for seconds.
    sqlite3_busy_timeout(db, kBusyWaitMs);
    ret = SHEETSQLITE_OK;
  } while (false);
  LEAVECriticalSection;

  // On failure the handle is closed and m_db stays null, so the next call starts over from the
  // beginning.
  if (ret != SHEETSQLITE_OK) {
    if (db != nullptr) sqlite3_close(db);
    return SHEETSQLITE_ERR;
  }
  // Write-ahead logging: searches read a consistent state while the indexer writes, instead of
  // waiting for its commits (the mode stays with the file). Its files are made by the account.
  // A file that cannot change mode now (another connection uses it) stays as it is this time.
  IF_RUN_AS2(kAccount) {
    char* szErr = nullptr;
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &szErr) != SQLITE_OK) {
      ZOLTSH_LOG_INFO("journal_mode WAL not set now: %s", szErr != nullptr ? szErr : "");
    }
    sqlite3_free(szErr);
  }
  errno = 0;
  // m_db is set only here, once everything has succeeded, so a half-opened connection is never
  // kept.
  m_db = db;
  return SHEETSQLITE_OK;
}

// The same as Exec, but with no callback before retries.
int TabvaleSheetSQLite::SQLiteExec(const char* szSQL, RowCallback callback, void* arg) {
  return Exec(szSQL, callback, arg, nullptr);
}

int TabvaleSheetSQLite::Exec(const char* szSQL, RowCallback callback, void* arg,
                             const std::function<void()>& onRetry) {
  // The connection opens lazily on the first statement; an open failure is appended to the error
  // stack that initDb filled.
  if (ZOLTSH_FAIL_APPEND(initDb() != SHEETSQLITE_OK)) return SHEETSQLITE_ERR;
  if (ZOLTSH_FAIL_SET(szSQL == NULL, ZOLTSH_ERR_BAD_PARAMETER)) return SHEETSQLITE_ERR;

  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    // onRetry runs before each repeated attempt, never before the first.
    if (attempt > 1 && onRetry) onRetry();
    char* szErr = nullptr;
    int rc = SQLITE_OK;
    int execErrno = 0;
    uid_t euid = 0;
    gid_t egid = 0;
    bool switched = false;
    // A transaction that the statements opened themselves (not one a caller opened before).
    const bool wasAutocommit = sqlite3_get_autocommit(m_db) != 0;
    errno = 0;
    // Statements run as the account, so any files SQLite creates belong to it; the effective ids
    // are kept for the log line.
    IF_RUN_AS2(kAccount) {
      switched = true;
      euid = ::geteuid();
      egid = ::getegid();
      rc = sqlite3_exec(m_db, szSQL, callback, arg, &szErr);
      // errno is captured inside the switch, before switching back can change it.
      execErrno = errno;
      // A write that failed half-way leaves its own transaction open: nothing of it may stay,
      // and the next attempt must start afresh.
      if (rc != SQLITE_OK && wasAutocommit && !sqlite3_get_autocommit(m_db)) {
        if (sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
          ZOLTSH_LOG_ERR("Failed to do ROLLBACK");
        }
      }
    }
    // When the switch failed, no statement ran and no retry is made.
    if (!switched) {
      ZOLTSH_LOG_ERR("Permission denied [%u %u %u %u]", ::geteuid(), ::getegid(), ::getuid(),
                     ::getgid());
      return SHEETSQLITE_ERR;
    }
    std::unique_ptr<char, SqlFree> err(szErr);
    if (rc == SQLITE_OK) return SHEETSQLITE_OK;
    const char* message = err ? err.get() : sqlite3_errstr(rc);
    // A lock is recognised either by errno EAGAIN or by SQLite's message text; the message falls
    // back to sqlite3_errstr when SQLite gave no text.
    const bool locked = execErrno == EAGAIN || std::strstr(message, "database is locked") != NULL;
    // The last attempt does not sleep, even when locked; it falls through to the error log.
    if (locked && attempt < kMaxAttempts) {
      m_sleep(RandomPause());
      continue;
    }
    // errno is restored so that "%m" shows the statement's own errno, then cleared again.
    errno = execErrno;
    ZOLTSH_LOG_ERR("Exec sql:[%s] error: %s, Permission denied [%u %u %u %u], %m",
                   LoggedStatement(szSQL).c_str(), message, euid, egid, ::getuid(), ::getgid());
    errno = 0;
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_ERR;
}

namespace {

// The schema's statements; `withVersion` starts them with the user_version.
SqlText SchemaSQL(bool withVersion) {
  // Every statement uses IF NOT EXISTS, so running it on a complete store changes nothing but the
  // version. object_meta is created and filled in one IMMEDIATE transaction so the copy sees a
  // fixed table. INSERT OR IGNORE keeps existing rows and their docids. A null SqlText (no memory)
  // is checked by each caller.
  return SqlText(sqlite3_mprintf(
      "%s"
      "CREATE VIRTUAL TABLE IF NOT EXISTS %q USING fts4(%q);"
      "CREATE TABLE IF NOT EXISTS %q (%s);"
      "CREATE TABLE IF NOT EXISTS %q (%s);"
      "CREATE TABLE IF NOT EXISTS %q (%s);"
      "CREATE TABLE IF NOT EXISTS %q (%s);"
      "CREATE INDEX IF NOT EXISTS idx_perm_pub_on_object_id ON perm_public(object_id);"
      "CREATE INDEX IF NOT EXISTS idx_perm_user_on_object_id_and_user_id ON perm_user(object_id, "
      "user_id);"
      "CREATE INDEX IF NOT EXISTS idx_perm_group_on_object_id_and_group_id ON "
      "perm_group(object_id, group_id);"
      "CREATE INDEX IF NOT EXISTS idx_tag_sheet_on_object_id_and_tag_object_id ON "
      "tag_sheet(object_id, tag_object_id);"
      // Each object's docid and the fields the search filters and sorts on, and the permission
      // rows by user and by group (where the search starts).
      "BEGIN IMMEDIATE;"
      "CREATE TABLE IF NOT EXISTS %q (object_id TEXT PRIMARY KEY NOT NULL, docid INTEGER NOT NULL "
      "UNIQUE, parent_id TEXT, owner TEXT, title TEXT, ctime INTEGER, mtime INTEGER, atime "
      "INTEGER);"
      "INSERT OR IGNORE INTO %q (object_id, docid, %s) SELECT object_id, docid, %s FROM %q "
      "WHERE object_id IS NOT NULL;"
      "COMMIT;"
      "CREATE INDEX IF NOT EXISTS idx_object_meta_on_ctime ON object_meta(ctime);"
      "CREATE INDEX IF NOT EXISTS idx_perm_user_on_user_id ON perm_user(user_id, object_id);"
      "CREATE INDEX IF NOT EXISTS idx_perm_group_on_group_id ON perm_group(group_id, object_id);",
      withVersion ? "PRAGMA user_version=5;" : "", TabvaleSheetSQLite::getTableName(),
      kFtsDefinition, kTablePermPublic, "object_id TEXT, PRIMARY KEY (object_id)", kTablePermUser,
      "object_id TEXT, user_id TEXT, PRIMARY KEY (object_id, user_id)", kTablePermGroup,
      "object_id TEXT, group_id TEXT, PRIMARY KEY (object_id, group_id)", kTableTagSheet,
      "object_id TEXT, tag_object_id TEXT, PRIMARY KEY (object_id, tag_object_id)", kTableMeta,
      kTableMeta, kMetaColumns, kMetaColumns, TabvaleSheetSQLite::getTableName()));
}

int CountTables(void* arg, int nColumns, char** values, char** /*names*/) {
  // Only the first column is read; the count query returns a single row.
  if (nColumns > 0 && values[0] != nullptr) *static_cast<int*>(arg) = std::atoi(values[0]);
  return 0;
}

}  // namespace

int TabvaleSheetSQLite::tableCreate() {
  // The full schema, with user_version 5, as IndexAllObjects makes it.
  SqlText szSQL = SchemaSQL(true);
  if (ZOLTSH_FAIL_SET(szSQL == NULL, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(szSQL.get(), NULL, NULL), ZOLTSH_ERR_CREATE_DB)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::tableEnsure() {
  // Filling object_meta from the table reads every document: only when something is missing.
  int tables = 0;
  SqlText szCount(
      sqlite3_mprintf("SELECT count(*) FROM sqlite_master WHERE type IN ('table') AND name IN "
                      "(%Q, %Q, %Q, %Q, %Q, %Q);",
                      getTableName(), kTablePermPublic, kTablePermUser, kTablePermGroup,
                      kTableTagSheet, kTableMeta));
  if (ZOLTSH_FAIL_SET(szCount == NULL, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(szCount.get(), CountTables, &tables),
                              ZOLTSH_ERR_READ_DB)) {
    return SHEETSQLITE_ERR;
  }
  // There are six names in the query; any smaller count means a table is missing, and the rest of
  // the schema is then made.
  if (tables == 6) return SHEETSQLITE_OK;
  // No version is set here, so a store repaired this way still reports its old user_version.
  SqlText szSQL = SchemaSQL(false);
  if (ZOLTSH_FAIL_SET(szSQL == NULL, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(szSQL.get(), NULL, NULL), ZOLTSH_ERR_CREATE_DB)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::tableClear() {
  // All six tables are emptied in one transaction; the schema and user_version stay.
  SqlText szSQL(sqlite3_mprintf(
      "BEGIN IMMEDIATE;Delete from %s; Delete from %s;Delete from %s;Delete from %s; Delete from "
      "%s; Delete from %s;COMMIT;",
      getTableName(), kTablePermPublic, kTablePermUser, kTablePermGroup, kTableTagSheet,
      kTableMeta));
  if (ZOLTSH_FAIL_SET(szSQL == NULL, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(szSQL.get(), NULL, NULL), ZOLTSH_ERR_DELETE_DB)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::makeInsertValueSz(const TABVALE_SHEET& sheet, std::string& strValues) {
  // %Q quotes each text and doubles its single quotes; c_str() is never null, so an empty field is
  // stored as '' and never as NULL.
  SqlText szValues(sqlite3_mprintf(
      "%Q, %Q, %Q, %Q, %Q, %Q, %Q, %Q, %Q, %Q, %llu, %llu, %llu", sheet.object_id.c_str(),
      sheet.parent_id.c_str(), sheet.owner.c_str(), sheet.tag.c_str(), sheet.fts_token.c_str(),
      sheet.title.c_str(), sheet.files.c_str(), sheet.brief.c_str(), sheet.thumb.c_str(),
      sheet.encrypt.c_str(), static_cast<unsigned long long>(sheet.ctime),
      static_cast<unsigned long long>(sheet.mtime), static_cast<unsigned long long>(sheet.atime)));
  if (ZOLTSH_FAIL_SET(!szValues, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  strValues = szValues.get();
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::makeVirtualReplaceValueSz(const TABVALE_SHEET& sheet,
                                                  std::string& strValues) {
  // The docid subquery comes first, matching the "docid," column in sheetUpdate. It runs when the
  // statement executes, after the INSERT OR IGNORE into object_meta has given the object a docid.
  SqlText szDocid(sqlite3_mprintf("(SELECT docid from %s WHERE object_id=%Q), ", kTableMeta,
                                  sheet.object_id.c_str()));
  if (ZOLTSH_FAIL_SET(!szDocid, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  std::string strFields;
  if (ZOLTSH_FAIL_APPEND(makeInsertValueSz(sheet, strFields) != SHEETSQLITE_OK)) {
    return SHEETSQLITE_ERR;
  }
  strValues = szDocid.get();
  strValues += strFields;
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::sheetUpdate(const TABVALE_SHEET& sheet) {
  // An empty object id is refused along with NUL bytes.
  if (ZOLTSH_FAIL_SET(SheetHasNul(sheet) || sheet.object_id.empty(), ZOLTSH_ERR_USER_INPUT)) {
    return SHEETSQLITE_ERR;
  }
  std::string strValues;
  if (ZOLTSH_FAIL_APPEND(makeVirtualReplaceValueSz(sheet, strValues) != SHEETSQLITE_OK)) {
    return SHEETSQLITE_ERR;
  }
  // A new object id gets the next docid above every docid in use (of object_meta and of the
  // table); a known one keeps its docid, and its row is replaced through it. object_meta takes
  // the document's fields in the same transaction.
  SqlText szSQL(sqlite3_mprintf(
      "BEGIN IMMEDIATE;"
      "INSERT OR IGNORE INTO %s (object_id, docid) VALUES (%Q, 1 + max("
      "coalesce((SELECT max(docid) FROM %s), 0), "
      "coalesce((SELECT docid FROM %s ORDER BY docid DESC LIMIT 1), 0)));"
      "UPDATE %s SET parent_id=%Q, owner=%Q, title=%Q, ctime=%llu, mtime=%llu, atime=%llu "
      "WHERE object_id=%Q;"
      "INSERT OR REPLACE INTO %s (%s) VALUES (%s);"
      "COMMIT;",
      kTableMeta, sheet.object_id.c_str(), kTableMeta, getTableName(), kTableMeta,
      sheet.parent_id.c_str(), sheet.owner.c_str(), sheet.title.c_str(),
      static_cast<unsigned long long>(sheet.ctime), static_cast<unsigned long long>(sheet.mtime),
      static_cast<unsigned long long>(sheet.atime), sheet.object_id.c_str(), getTableName(),
      (std::string("docid,") + kColumnList).c_str(), strValues.c_str()));
  if (ZOLTSH_FAIL_SET(szSQL == NULL, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(szSQL.get(), NULL, NULL), ZOLTSH_ERR_WRITE_DB)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::sheetDelete(const std::string& strObjID) {
  if (ZOLTSH_FAIL_APPEND(sheetDeleteByColumn(strObjID, "object_id") != SHEETSQLITE_OK)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::sheetDeleteByColumn(const std::string& strValue,
                                            const std::string& strColumn) {
  // A column name is spliced into SQL, so only names from kColumns are allowed.
  if (ZOLTSH_FAIL_SET(!IsColumnName(strColumn) || HasNul(strValue), ZOLTSH_ERR_USER_INPUT)) {
    return SHEETSQLITE_ERR;
  }
  SqlText szSQL;
  if (strColumn == "object_id") {
    // Through object_meta: no scan of the table.
    szSQL.reset(sqlite3_mprintf(
        "BEGIN IMMEDIATE;"
        "DELETE FROM %q WHERE docid=(SELECT docid FROM %q WHERE object_id=%Q);"
        "DELETE FROM %q WHERE object_id=%Q;"
        "COMMIT;",
        getTableName(), kTableMeta, strValue.c_str(), kTableMeta, strValue.c_str()));
  } else {
    // The object_meta rows go first because their subquery reads the table rows that the next
    // statement removes.
    szSQL.reset(
        sqlite3_mprintf("BEGIN IMMEDIATE;"
                        "DELETE FROM %q WHERE docid IN (SELECT docid FROM %q WHERE %q=%Q);"
                        "DELETE FROM %q WHERE %q=%Q;"
                        "COMMIT;",
                        kTableMeta, getTableName(), strColumn.c_str(), strValue.c_str(),
                        getTableName(), strColumn.c_str(), strValue.c_str()));
  }
  if (ZOLTSH_FAIL_SET(szSQL == NULL, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(szSQL.get(), NULL, NULL), ZOLTSH_ERR_DELETE_DB)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::sheetDeletePermissionByObjID(const std::string& strObjID) {
  if (ZOLTSH_FAIL_SET(HasNul(strObjID), ZOLTSH_ERR_USER_INPUT)) return SHEETSQLITE_ERR;
  SqlText szSQL(sqlite3_mprintf(
      "BEGIN IMMEDIATE;DELETE FROM %s WHERE object_id=%Q;DELETE FROM %s WHERE object_id=%Q;"
      "DELETE FROM %s WHERE object_id=%Q;COMMIT;",
      kTablePermPublic, strObjID.c_str(), kTablePermUser, strObjID.c_str(), kTablePermGroup,
      strObjID.c_str()));
  if (ZOLTSH_FAIL_SET(szSQL == NULL, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(szSQL.get(), NULL, NULL), ZOLTSH_ERR_DELETE_DB)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::sheetSetPermissionByObjID(const std::string& strObjID,
                                                  const Json::Value& jsPermission) {
  if (ZOLTSH_FAIL_SET(HasNul(strObjID), ZOLTSH_ERR_USER_INPUT)) return SHEETSQLITE_ERR;
  // The deletions and the insertions run in one transaction: a failure rolls back all of them, and
  // the old rows stay.
  std::string strSQL = "BEGIN IMMEDIATE;";
  auto append = [&strSQL](SqlText part) {
    if (!part) return false;
    strSQL += part.get();
    return true;
  };
  if (ZOLTSH_FAIL_SET(!append(SqlText(sqlite3_mprintf(
                          "DELETE FROM %s WHERE object_id=%Q;DELETE FROM %s WHERE object_id=%Q;"
                          "DELETE FROM %s WHERE object_id=%Q;",
                          kTablePermPublic, strObjID.c_str(), kTablePermUser, strObjID.c_str(),
                          kTablePermGroup, strObjID.c_str()))),
                      ZOLTSH_ERR_ALLOC)) {
    return SHEETSQLITE_ERR;
  }
  // A permission value that is not an object only deletes rows, so nobody then finds the object
  // through permission rows.
  const bool isObject = jsPermission.isObject();
  static const Json::Value kNone;
  const Json::Value& jsPublic = isObject ? jsPermission["public"] : kNone;
  // "public" adds a row only when it is the boolean true; values such as 1 or "true" add nothing.
  if (jsPublic.isBool() && jsPublic.asBool()) {
    if (ZOLTSH_FAIL_SET(
            !append(SqlText(sqlite3_mprintf("INSERT OR REPLACE INTO %s(%s) VALUES (%Q);",
                                            kTablePermPublic, "object_id", strObjID.c_str()))),
            ZOLTSH_ERR_ALLOC)) {
      return SHEETSQLITE_ERR;
    }
  }
  struct Kind {
    const char* key;
    const char* table;
    const char* columns;
  };
  for (const Kind& kind : {Kind{"user", kTablePermUser, "object_id, user_id"},
                           Kind{"group", kTablePermGroup, "object_id, group_id"}}) {
    const Json::Value& members = isObject ? jsPermission[kind.key] : kNone;
    if (!members.isObject()) continue;
    // Only member names are read, never their values: {"user": {"1001": true, "1002": false}}
    // gives rows for both 1001 and 1002.
    for (const std::string& name : members.getMemberNames()) {
      // A name with a NUL byte stops the call before any statement has run.
      if (ZOLTSH_FAIL_SET(HasNul(name), ZOLTSH_ERR_USER_INPUT)) return SHEETSQLITE_ERR;
      if (ZOLTSH_FAIL_SET(!append(SqlText(sqlite3_mprintf(
                              "INSERT OR REPLACE INTO %s(%s) VALUES(%Q, %Q);", kind.table,
                              kind.columns, strObjID.c_str(), name.c_str()))),
                          ZOLTSH_ERR_ALLOC)) {
        return SHEETSQLITE_ERR;
      }
    }
  }
  strSQL += "COMMIT;";
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(strSQL.c_str(), NULL, NULL), ZOLTSH_ERR_WRITE_DB)) {
    ZOLTSH_LOG_ERR("sheetSetPermission SQLiteExec failed");
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::sheetDeleteTag(const std::string& strObjID) {
  if (ZOLTSH_FAIL_SET(HasNul(strObjID), ZOLTSH_ERR_USER_INPUT)) return SHEETSQLITE_ERR;
  SqlText szSQL(
      sqlite3_mprintf("DELETE FROM %s WHERE object_id=%Q;", kTableTagSheet, strObjID.c_str()));
  if (ZOLTSH_FAIL_SET(szSQL == NULL, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(szSQL.get(), NULL, NULL), ZOLTSH_ERR_DELETE_DB)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

namespace {

// "INSERT OR REPLACE ..." of one (object, tag) row per tag, appended to strSQL; false (recorded)
// for a tag with a NUL byte or when no memory is left.
bool AppendTagRows(const std::string& strObjID, const std::vector<std::string>& vTagIDs,
                   std::string& strSQL) {
  // INSERT OR REPLACE on the (object_id, tag_object_id) key collapses duplicate tag ids into one
  // row.
  for (const std::string& tag : vTagIDs) {
    if (ZOLTSH_FAIL_SET(HasNul(tag), ZOLTSH_ERR_USER_INPUT)) return false;
    SqlText szSQL(sqlite3_mprintf("INSERT OR REPLACE INTO %s(%s) VALUES(%Q, %Q); ", kTableTagSheet,
                                  "object_id, tag_object_id", strObjID.c_str(), tag.c_str()));
    if (ZOLTSH_FAIL_SET(!szSQL, ZOLTSH_ERR_ALLOC)) return false;
    strSQL += szSQL.get();
  }
  return true;
}

}  // namespace

int TabvaleSheetSQLite::sheetSetTag(const std::string& strObjID,
                                    const std::vector<std::string>& vTagIDs) {
  // An empty list writes nothing and succeeds; existing tag rows are never removed here, only
  // added to.
  if (vTagIDs.empty()) return SHEETSQLITE_OK;
  if (ZOLTSH_FAIL_SET(HasNul(strObjID), ZOLTSH_ERR_USER_INPUT)) return SHEETSQLITE_ERR;
  std::string strSQL = "BEGIN IMMEDIATE;";
  if (!AppendTagRows(strObjID, vTagIDs, strSQL)) return SHEETSQLITE_ERR;
  strSQL += "COMMIT;";
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(strSQL.c_str(), NULL, NULL), ZOLTSH_ERR_WRITE_DB)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::sheetReplaceTag(const std::string& strObjID,
                                        const std::vector<std::string>& vTagIDs) {
  if (ZOLTSH_FAIL_SET(HasNul(strObjID), ZOLTSH_ERR_USER_INPUT)) return SHEETSQLITE_ERR;
  SqlText szDelete(
      sqlite3_mprintf("DELETE FROM %s WHERE object_id=%Q;", kTableTagSheet, strObjID.c_str()));
  if (ZOLTSH_FAIL_SET(!szDelete, ZOLTSH_ERR_ALLOC)) return SHEETSQLITE_ERR;
  // The deletion and the new rows share one transaction, so an empty list removes every tag and a
  // failure leaves the old tags in place.
  std::string strSQL = "BEGIN IMMEDIATE;";
  strSQL += szDelete.get();
  if (!AppendTagRows(strObjID, vTagIDs, strSQL)) return SHEETSQLITE_ERR;
  strSQL += "COMMIT;";
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec(strSQL.c_str(), NULL, NULL), ZOLTSH_ERR_WRITE_DB)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

namespace {

int ReadUserVersion(void* arg, int nColumns, char** values, char** names) {
  // Called for each result row; only the column named user_version is read, and a NULL value gives
  // an empty text.
  for (int i = 0; i < nColumns; ++i) {
    if (names[i] != nullptr && std::strcmp(names[i], "user_version") == 0) {
      *static_cast<std::string*>(arg) = values[i] != nullptr ? values[i] : "";
    }
  }
  return 0;
}

}  // namespace

int TabvaleSheetSQLite::getTableVersion(std::string& strVersion) {
  std::string version;
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec("PRAGMA user_version;", ReadUserVersion, &version),
                              ZOLTSH_ERR_READ_DB)) {
    return SHEETSQLITE_ERR;
  }
  // strVersion changes only on success; on failure it keeps the caller's value.
  strVersion.swap(version);
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::vacuum() {
  // ANALYZE refreshes the planner statistics, then VACUUM rebuilds the file, which needs the
  // temporary space chosen in initDb.
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec("ANALYZE; VACUUM;", NULL, NULL), ZOLTSH_ERR_WRITE_DB)) {
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}

int TabvaleSheetSQLite::Rollback() {
  // This ends a transaction a caller opened; with none open, SQLite reports an error, which is
  // logged and returns SHEETSQLITE_ERR.
  if (SHEETSQLITE_EXEC_FAILED(SQLiteExec("ROLLBACK", NULL, NULL), ZOLTSH_ERR_WRITE_DB)) {
    ZOLTSH_LOG_ERR("Failed to do ROLLBACK");
    return SHEETSQLITE_ERR;
  }
  return SHEETSQLITE_OK;
}
