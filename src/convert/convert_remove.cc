// Deleting the rows derived from removed objects (contract in convert/convert_object.h).
#include <string>

#include "common/db_connect.h"
#include "common/zoltsh_db.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "convert/convert_object_private.h"
#include "drive/zolt_drive.h"

namespace {

// "('a','b')" of the ids, through the template builder; "(NULL)" when none is left.
std::string QuotedList(ZOLTDBConn* conn, const Json::Value& ids) {
  std::string list;
  for (const Json::Value& id : ids) {
    ZOLTDBSqlPtr literal(ZOLTDBTemplateBuild(conn, "'@ZOLT:VAR'", {id.asString()}));
    if (ZOLTSH_FAIL_LOG_DETAIL(NULL == literal, ZOLTDBErrorGet(conn))) continue;
    list += list.empty() ? "(" : ",";
    list += literal.get();
  }
  return list.empty() ? "(NULL)" : list + ")";
}

}  // namespace

std::string ZOLT_SH_CONVERT_OBJECT_PRIVATE::RemoveStatements(const Json::Value& sheetIds,
                                                             const Json::Value& tagIds,
                                                             const Json::Value& owners) {
  std::string strSQL;
  if (!sheetIds.empty()) {
    // A spreadsheet's rights and tag relations go with it; its link row stays.
    const std::string list = QuotedList(m_conn, sheetIds);
    strSQL += "DELETE FROM sheet WHERE " + ZOLTSHSQLInCondition("object_id", list, false) + ";";
    // The same table order as a conversion's replacement of the rights.
    for (const char* table : {"perm_public", "perm_user", "perm_group"}) {
      strSQL += std::string("DELETE FROM ") + table + " WHERE " +
                ZOLTSHSQLInCondition("object_id", list, false) + ";";
    }
    strSQL +=
        "DELETE FROM tag_sheet WHERE " + ZOLTSHSQLInCondition("sheet_object_id", list, false) + ";";
  }
  if (!owners.empty()) {
    strSQL += "DELETE FROM object_shortcut WHERE " +
              ZOLTSHSQLInCondition("owner", ZOLTSHEscapeUIntArray(owners), false) + ";";
  }
  if (!tagIds.empty()) {
    strSQL += "DELETE FROM tag WHERE " +
              ZOLTSHSQLInCondition("object_id", QuotedList(m_conn, tagIds), false) + ";";
  }
  return strSQL;
}

namespace {

// Sorts one object into the id lists of a removal; false for a category that derives nothing.
bool Collect(const ZOLT_DRIVE_OBJECT& obj, Json::Value& sheetIds, Json::Value& tagIds,
             Json::Value& owners) {
  const std::string& category = obj.get_ref_category();
  if (category == "sheet") {
    sheetIds.append(obj.get_ref_id());
  } else if (category == "tag") {
    tagIds.append(obj.get_ref_id());
  } else if (category == "shortcut") {
    const Json::Value owner(static_cast<Json::UInt64>(obj.get_owner()));
    if (obj.get_owner() == 4294967295u) return false;
    for (const Json::Value& known : owners) {
      if (known == owner) return true;
    }
    owners.append(owner);
  } else {
    // A tag order has no row of its own; other categories derive nothing.
    return false;
  }
  return true;
}

}  // namespace

bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::RemoveObject(const ZOLT_DRIVE_OBJECT* pObj) {
  if (ZOLTSH_FAIL_SET(NULL == pObj, ZOLTSH_ERR_BAD_PARAMETER)) return false;
  Json::Value sheetIds(Json::arrayValue), tagIds(Json::arrayValue), owners(Json::arrayValue);
  if (!Collect(*pObj, sheetIds, tagIds, owners)) return true;
  // Waits for a conversion of the same object that is replacing its rows.
  std::string strLocks;
  if (!sheetIds.empty()) {
    strLocks =
        RowsLockSQL("perm", pObj->get_ref_id()) + RowsLockSQL("tag_sheet", pObj->get_ref_id());
  } else if (!owners.empty()) {
    strLocks = RowsLockSQL("shortcut", std::to_string(pObj->get_owner()));
  }
  const std::string strSQL = strLocks + RemoveStatements(sheetIds, tagIds, owners);
  return !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecuteTransaction(m_conn, strSQL),
                                 ZOLTSH_ERR_DELETE_DB, ZOLTDBErrorGet(m_conn));
}

bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::RemoveObject(const ZOLT_DRIVE_OBJECT_LIST* pList) {
  if (ZOLTSH_FAIL_SET(NULL == pList, ZOLTSH_ERR_BAD_PARAMETER)) return false;
  Json::Value sheetIds(Json::arrayValue), tagIds(Json::arrayValue), owners(Json::arrayValue);
  for (const ZOLT_DRIVE_OBJECT& obj : *pList) Collect(obj, sheetIds, tagIds, owners);
  const std::string strSQL = RemoveStatements(sheetIds, tagIds, owners);
  if (strSQL.empty()) return true;
  return !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecuteTransaction(m_conn, strSQL),
                                 ZOLTSH_ERR_DELETE_DB, ZOLTDBErrorGet(m_conn));
}
