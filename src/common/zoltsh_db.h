// The catalogue database's schema and upkeep: the id-list text of statements, the schema check
// that decides on a full reindex, the Drive store's index settings of the namespace, and the
// maintenance job that vacuums the catalogue and the search store now and then.
//
// Statement lists: no statement is ever built with an empty "IN ()" (invalid SQL): an empty list
// is written "(NULL)", with which "x IN (NULL)" is never true, and ZOLTSHSQLInCondition turns a
// list into a whole condition that is FALSE for IN and TRUE for NOT IN when the list is empty.
//
// The maintenance job (ZOLTSHDBCheckVaccum) is a response callback: the web-API modules register
// it after every successful request. It forks twice and returns at once, the parent reaping the
// first child before it returns, so no zombie is left in a long-lived worker; the grandchild does
// the work and ends with _exit(0). It counts its runs in ZOLTRootPath("/tmp/tabvale.tmp")
// ({"vacuum_cnt": n}) under the lock ZOLTRootPath("/tmp/tabvale.tmp.lock") (waited for at most 2
// s); a count of at most 10000 is increased, a larger one runs "VACUUM ANALYZE" on the catalogue
// and the search store's vacuum and is reset to 0 (so one vacuum in 10002 runs). Both files are
// opened as root and never through a link: the lock file must be root's own regular file, and the
// count is read only from a regular file and written by replacing the file (a new file renamed over
// it), so a link or a file planted at either path never makes root write anywhere else.
//
// Failures are logged and recorded on the error stack as each function says.
// Thread safety: one thread at a time (the catalogue connection is process-wide).
#pragma once

#include <json/value.h>

#include <string>

#include "common/zoltsh_export.h"

inline constexpr const char* SZK_TABVALE_NAMESPACE = "Tabvale";
inline constexpr const char* kZOLTSHSchemaVersion = "5";
inline constexpr const char* kZOLTSHReindexMarker = "/var/packages/Tabvale/etc/reindex";
inline constexpr const char* kZOLTSHVacuumFile = "/tmp/tabvale.tmp";
inline constexpr const char* kZOLTSHVacuumLockFile = "/tmp/tabvale.tmp.lock";
inline constexpr long long kZOLTSHVacuumThreshold = 10000;
// How long the job waits for another job's lock before it gives up (microseconds).
inline constexpr long long kZOLTSHVacuumLockWaitUs = 2000000;

// The catalogue's indexes: one statement dropping them all, and one text creating them (each
// "CREATE INDEX ...;"), in the catalogue's order. A full reindex drops them before and creates
// them after.
ZOLTSH_API extern const char* const kZOLTSHDropIndexSQL;
ZOLTSH_API extern const char* const kZOLTSHCreateIndexSQL;

// "(" + the elements of jsArray as unsigned 64-bit decimal numbers (each written through
// "@ZOLT:LLINT"), separated by "," + ")": [1, 22, 333] gives "(1,22,333)". An element that is not
// an unsigned integer is left out (logged "Failed [!jsElement.isUInt64()]"); a value that is not an
// array logs "Failed [!jsArray.isArray()]". When nothing is left the list is "(NULL)", never "()".
ZOLTSH_API std::string ZOLTSHEscapeUIntArray(const Json::Value& jsArray);

// "column IN list" (or "column NOT IN list" with negate) for a list text made by
// ZOLTSHEscapeUIntArray or ZOLTDriveObjectEscape*Array; for an empty list ("(NULL)" or "()") the
// condition is "FALSE" (IN) or "TRUE" (NOT IN).
ZOLTSH_API std::string ZOLTSHSQLInCondition(const std::string& column, const std::string& list,
                                            bool negate);

// What the schema check found.
enum class ZOLTSHSchemaState {
  kCurrent,      // both stores at version "5", no reindex asked for
  kRebuild,      // a reindex marker exists, or a store is at another version (or has none)
  kUnreachable,  // a store could not be read now (no connection, a failed statement): ask again
};

// Whether the reindex marker ZOLTRootPath("/var/packages/Tabvale/etc/reindex") exists. Nothing
// here removes it: it stays until a full rebuild has succeeded (convert/convert_object.h), so a
// rebuild that crashes or fails is asked for again.
ZOLTSH_API bool ZOLTSHReindexRequested();

// The schema check: the marker ("Force reindex %s file exists.", kRebuild), then the catalogue's
// db_version and the search store's user_version. Failures log their condition and append to the
// error stack: "!checkTabvale()" (no connection or a failed statement with 1000: kUnreachable; no
// row or another version: kRebuild; the search store is then not opened), "!checkFTS()".
ZOLTSH_API ZOLTSHSchemaState ZOLTSHCheckTabvaleSchemaState();

// True when ZOLTSHCheckTabvaleSchemaState finds kCurrent. The marker is not consumed.
ZOLTSH_API bool ZOLTSHCheckTabvaleSchema();

// Tells the Drive store that it must not index the text keys "key" and "sh_*" of the namespace
// "Tabvale" itself: {"text": {"key": {"index": false}, "prefix": {"sh_": false}}}. False (logged,
// appended) when the store refuses.
ZOLTSH_API bool ZOLTSHSetupNameSpaceSetting();

// The maintenance job (see the file comment); the argument is ignored (modules pass null).
ZOLTSH_API void ZOLTSHDBCheckVaccum(void* arg);
