// The catalogue's statement lists, schema check and namespace settings (contract in
// common/zoltsh_db.h; the maintenance job is common/db_vacuum).
#include "common/zoltsh_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/db_connect.h"
#include "common/runas.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "core/zolt_root.h"
#include "drive/drive_util.h"
#include "fts/sheet_sqlite.h"

// Names the same 27 indexes that kZOLTSHCreateIndexSQL creates, all in one statement; IF EXISTS
// covers indexes that are absent.
const char* const kZOLTSHDropIndexSQL =
    "DROP INDEX IF EXISTS idx_sheet_object_id, idx_sheet_upper_title, idx_sheet_title, "
    "idx_sheet_owner, idx_sheet_ctime, idx_sheet_mtime, idx_sheet_atime, idx_sheet_parent_id, "
    "idx_sheet_recycle_and_owner, idx_link_id, idx_link_object_id, idx_perm_public_object_id, "
    "idx_perm_user_object_id, idx_perm_group_object_id, idx_tag_sheet_object_id, "
    "idx_tag_sheet_tag_object_id, idx_object_shortcut_object_id, idx_tag_upper_title, "
    "idx_tag_title, idx_tag_owner, idx_tag_owner_and_upper_title, idx_tag_owner_and_title, "
    "idx_tag_owner_and_upper_title_color, idx_tag_owner_and_title_color, idx_tag_position, "
    "idx_perm_user_uid_object_id_perm, idx_perm_group_gid_object_id_perm";

// Holds 27 statements in one text, each ending in ";". The UPPER(title) indexes are expression
// indexes for queries that compare UPPER(title).
const char* const kZOLTSHCreateIndexSQL =
    "CREATE INDEX idx_sheet_object_id ON sheet(object_id);"
    "CREATE INDEX idx_sheet_upper_title ON sheet(UPPER(title));"
    "CREATE INDEX idx_sheet_title ON sheet(title);"
    "CREATE INDEX idx_sheet_owner ON sheet(owner);"
    "CREATE INDEX idx_sheet_ctime ON sheet(ctime);"
    "CREATE INDEX idx_sheet_mtime ON sheet(mtime);"
    "CREATE INDEX idx_sheet_atime ON sheet(atime);"
    "CREATE INDEX idx_sheet_parent_id ON sheet(parent_id);"
    "CREATE INDEX idx_sheet_recycle_and_owner ON sheet(recycle, owner);"
    "CREATE INDEX idx_link_id ON link(id);"
    "CREATE INDEX idx_link_object_id ON link(object_id);"
    "CREATE INDEX idx_perm_public_object_id ON perm_public(object_id);"
    "CREATE INDEX idx_perm_user_object_id ON perm_user(object_id);"
    "CREATE INDEX idx_perm_group_object_id ON perm_group(object_id);"
    "CREATE INDEX idx_perm_user_uid_object_id_perm ON perm_user(uid, object_id, perm);"
    "CREATE INDEX idx_perm_group_gid_object_id_perm ON perm_group(gid, object_id, perm);"
    "CREATE INDEX idx_tag_sheet_object_id ON tag_sheet(sheet_object_id);"
    "CREATE INDEX idx_tag_sheet_tag_object_id ON tag_sheet(tag_object_id);"
    "CREATE INDEX idx_tag_upper_title ON tag(UPPER(title));"
    "CREATE INDEX idx_tag_title ON tag(title);"
    "CREATE INDEX idx_tag_owner ON tag(owner);"
    "CREATE INDEX idx_tag_owner_and_upper_title ON tag(owner, UPPER(title));"
    "CREATE INDEX idx_tag_owner_and_title ON tag(owner, title);"
    "CREATE INDEX idx_tag_owner_and_upper_title_color ON tag(owner, UPPER(title), color);"
    "CREATE INDEX idx_tag_owner_and_title_color ON tag(owner, title, color);"
    "CREATE INDEX idx_tag_position ON tag(position);"
    "CREATE INDEX idx_object_shortcut_object_id ON object_shortcut(object_id);";

namespace {

// The empty-list text: ZOLTSHEscapeUIntArray returns it and ZOLTSHSQLInCondition recognises it.
constexpr const char* kEmptyList = "(NULL)";

}  // namespace

std::string ZOLTSHEscapeUIntArray(const Json::Value& jsArray) {
  if (ZOLTSH_FAIL_LOG(!jsArray.isArray())) return kEmptyList;
  std::string list;
  for (const Json::Value& jsElement : jsArray) {
    if (ZOLTSH_FAIL_LOG(!jsElement.isUInt64())) continue;
    // Each number is rendered by the database template builder as a 64-bit integer literal, and a
    // null result skips that element. For example, [1, "x", 3] gives "(1,3)".
    ZOLTDBSqlPtr number(ZOLTDBTemplateBuild(
        nullptr, "@ZOLT:LLINT", {static_cast<unsigned long long>(jsElement.asUInt64())}));
    if (ZOLTSH_FAIL_LOG(NULL == number)) continue;
    // An opening parenthesis goes before the first element and a comma before each later one; the
    // closing parenthesis is added once, after the loop.
    list += list.empty() ? "(" : ",";
    list += number.get();
  }
  if (list.empty()) return kEmptyList;
  return list + ")";
}

std::string ZOLTSHSQLInCondition(const std::string& column, const std::string& list, bool negate) {
  // For example, column "uid" with list "(4,9)" and negate gives "uid NOT IN (4,9)", and list
  // "(NULL)" with negate gives "TRUE".
  if (list == kEmptyList || list == "()") return negate ? "TRUE" : "FALSE";
  return column + (negate ? " NOT IN " : " IN ") + list;
}

namespace {

// What db_version holds: kCurrent for "5", kRebuild for no row or another version, kUnreachable
// when it could not be read (logged and recorded).
ZOLTSHSchemaState catalogueState() {
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) {
    return ZOLTSHSchemaState::kUnreachable;
  }
  ZOLTDBResultPtr pResult;
  // A failed statement records ZOLTSH_ERR_OPERATION_FAILED with the connection's error text. Once
  // the connection is open, it is closed on every return.
  if (ZOLTSH_FAIL_SET_DETAIL(
          0 != ZOLTSHDBExecute(pConn, "SELECT version from db_version", &pResult),
          ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    ZOLTSHCloseConn(pConn);
    return ZOLTSHSchemaState::kUnreachable;
  }
  ZOLTSHSchemaState state = ZOLTSHSchemaState::kRebuild;
  // Only the first row is read. No row leaves kRebuild, and a null version field counts as a read
  // error rather than a version mismatch.
  const int row = ZOLTDBFetchRow(pResult.get());
  if (row >= 0) {
    const char* szVersion = ZOLTDBFetchField(pResult.get(), row, "version");
    if (ZOLTSH_FAIL_SET(NULL == szVersion, ZOLTSH_ERR_READ_DB)) {
      state = ZOLTSHSchemaState::kUnreachable;
    } else if (std::string(szVersion) == kZOLTSHSchemaVersion) {
      state = ZOLTSHSchemaState::kCurrent;
    }
  }
  ZOLTSHCloseConn(pConn);
  return state;
}

// Why the last check below failed (one thread at a time, as the catalogue connection).
ZOLTSHSchemaState g_lastState = ZOLTSHSchemaState::kCurrent;

bool checkTabvale() {
  // The state is kept in g_lastState so that ZOLTSHCheckTabvaleSchemaState can return why the
  // check failed.
  g_lastState = catalogueState();
  return g_lastState == ZOLTSHSchemaState::kCurrent;
}

// Whether the search store's user_version is "5"; state says why not.
bool checkFTS() {
  TabvaleSheetSQLite store;
  std::string version;
  // If the search store's version cannot be read, the state is kUnreachable, not kRebuild, so the
  // caller asks again instead of rebuilding.
  if (store.getTableVersion(version) != SHEETSQLITE_OK) {
    g_lastState = ZOLTSHSchemaState::kUnreachable;
    return false;
  }
  g_lastState =
      version == kZOLTSHSchemaVersion ? ZOLTSHSchemaState::kCurrent : ZOLTSHSchemaState::kRebuild;
  return g_lastState == ZOLTSHSchemaState::kCurrent;
}

}  // namespace

bool ZOLTSHReindexRequested() {
  const std::string marker = ZOLTRootPath(kZOLTSHReindexMarker);
  struct stat st {};
  int rc = -1;
  ENTERCriticalSection;
  // lstat is used, so a link at the marker path counts as present even when it dangles. errno is
  // cleared afterwards so that a missing marker leaves no ENOENT behind.
  rc = ::lstat(marker.c_str(), &st);
  LEAVECriticalSection;
  errno = 0;
  return rc == 0;
}

ZOLTSHSchemaState ZOLTSHCheckTabvaleSchemaState() {
  // The marker is checked first and decides before either store is opened.
  if (ZOLTSHReindexRequested()) {
    ZOLTSH_LOG_ERR("Force reindex %s file exists.", ZOLTRootPath(kZOLTSHReindexMarker).c_str());
    return ZOLTSHSchemaState::kRebuild;
  }
  // The catalogue is checked before the search store, and a failure returns the state that the
  // failed check stored.
  if (ZOLTSH_FAIL_APPEND(!checkTabvale())) return g_lastState;
  if (ZOLTSH_FAIL_APPEND(!checkFTS())) return g_lastState;
  return ZOLTSHSchemaState::kCurrent;
}

bool ZOLTSHCheckTabvaleSchema() {
  return ZOLTSHCheckTabvaleSchemaState() == ZOLTSHSchemaState::kCurrent;
}

bool ZOLTSHSetupNameSpaceSetting() {
  Json::Value jsFilter(Json::objectValue);
  // Assigning through nested operator[] creates the intermediate "text", "key" and "prefix"
  // objects.
  jsFilter["text"]["key"]["index"] = false;
  jsFilter["text"]["prefix"]["sh_"] = false;
  return !ZOLTSH_FAIL_APPEND(!ZOLTDriveSettingsIndexSet(SZK_TABVALE_NAMESPACE, jsFilter));
}
