// A user's shortcut rows from his shortcut list object (contract in convert/convert_object.h).
#include <string>

#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "convert/convert_fields.h"
#include "convert/convert_object_private.h"
#include "drive/zolt_drive.h"

using zoltsh::convert::ArrayOf;

namespace {

// A sentinel uid that DeleteShortcutByOwner and AnalyzeShortcut both reject as a bad parameter.
constexpr long long UID_ERR = 4294967295LL;

}  // namespace

// Deletes every shortcut row of one user in a single statement of its own.
bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::DeleteShortcutByOwner(long long uid) {
  if (ZOLTSH_FAIL_SET(UID_ERR == uid, ZOLTSH_ERR_BAD_PARAMETER)) return false;
  const std::string strSQL = Build("DELETE FROM object_shortcut WHERE owner=@ZOLT:LLINT;", {uid});
  if (ZOLTSH_FAIL_SET(strSQL.empty(), ZOLTSH_ERR_ALLOC)) return false;
  return !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(m_conn, strSQL.c_str()), ZOLTSH_ERR_DELETE_DB,
                                 ZOLTDBErrorGet(m_conn));
}

// Adds one (owner, object) row. An existing pair is left as it is, so repeating the call still
// succeeds.
bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::InsertObjectShortcut(const std::string& strObjectId,
                                                          long long uid) {
  if (ZOLTSH_FAIL_SET(strObjectId.empty(), ZOLTSH_ERR_BAD_PARAMETER)) return false;
  const std::string strSQL = Build(
      "INSERT INTO object_shortcut(owner, object_id) VALUES (@ZOLT:LLINT, '@ZOLT:VAR') ON "
      "CONFLICT DO NOTHING",
      {uid, strObjectId});
  if (ZOLTSH_FAIL_SET(strSQL.empty(), ZOLTSH_ERR_ALLOC)) return false;
  return !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(m_conn, strSQL.c_str()), ZOLTSH_ERR_CREATE_DB,
                                 ZOLTDBErrorGet(m_conn));
}

// Replaces the owner's shortcut rows with the metatext "id" list. A non-object metatext is an
// error rather than an empty list, so it returns before any delete is built.
bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::AnalyzeShortcut(const ZOLT_DRIVE_OBJECT* pObj) {
  const std::string& strListId = pObj->get_ref_id();
  const Json::Value& jsMetaText = pObj->get_ref_metatext();
  if (ZOLTSH_FAIL_SET_DETAIL(!jsMetaText.isObject(), ZOLTSH_ERR_BAD_PARAMETER, strListId.c_str())) {
    return false;
  }
  const long long owner = pObj->get_owner();
  if (ZOLTSH_FAIL_SET(UID_ERR == owner, ZOLTSH_ERR_BAD_PARAMETER)) return false;
  // The list replaces the owner's rows as a whole, in one transaction.
  std::string strSQL;
  if (m_incremental) {
    // The lock key is the owner's uid as decimal text, because the rows belong to the user and not
    // to the list object.
    const std::string strLock = RowsLockSQL("shortcut", std::to_string(owner));
    strSQL = Build("DELETE FROM object_shortcut WHERE owner=@ZOLT:LLINT;", {owner});
    if (ZOLTSH_FAIL_SET(strLock.empty() || strSQL.empty(), ZOLTSH_ERR_ALLOC)) return false;
    strSQL = strLock + strSQL;
  }
  std::string strValues;
  // Each string in the id array becomes one tuple; for example, owner 5 with ids ["a","b"] gives
  // (5,'a'),(5,'b'). Entries that are not strings are logged and skipped.
  for (const Json::Value& jsId : ArrayOf(jsMetaText, "id", strListId)) {
    const std::string strObjectId = jsId.isString() ? jsId.asString() : "";
    if (ZOLTSH_FAIL_LOG_DETAIL(strObjectId.empty(), strListId.c_str())) continue;
    const std::string tuple = Build("(@ZOLT:LLINT, '@ZOLT:VAR')", {owner, strObjectId});
    if (tuple.empty()) continue;
    strValues += (strValues.empty() ? "" : ",") + tuple;
  }
  if (!strValues.empty()) {
    strSQL += "INSERT INTO object_shortcut(owner, object_id) VALUES " + strValues +
              " ON CONFLICT DO NOTHING;";
  }
  // In non-incremental mode with an empty list nothing runs, and the call succeeds.
  if (strSQL.empty()) return true;
  return !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecuteTransaction(m_conn, strSQL),
                                 ZOLTSH_ERR_CREATE_DB, ZOLTDBErrorGet(m_conn));
}
