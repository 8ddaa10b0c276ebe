// Tag rows and their positions from tag and tag-order objects (contract in
// convert/convert_object.h).
#include <string>

#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "convert/convert_fields.h"
#include "convert/convert_object_private.h"
#include "drive/zolt_drive.h"

using zoltsh::convert::ArrayOf;
using zoltsh::convert::TextOf;

// Upserts the tag row from the metatext title and color. jsParam is ignored, so every change
// rewrites all three columns, and position is left untouched.
bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::AnalyzeTag(const ZOLT_DRIVE_OBJECT* pObj,
                                                const Json::Value& /*jsParam*/) {
  const std::string& strObjectId = pObj->get_ref_id();
  const Json::Value& jsMetaText = pObj->get_ref_metatext();
  // Written whether or not the row exists; its position belongs to the tag order.
  const std::string strSQL = Build(
      "INSERT INTO tag(object_id, owner, title, color)VALUES('@ZOLT:VAR', @ZOLT:LLINT, "
      "'@ZOLT:VAR', '@ZOLT:VAR') ON CONFLICT (object_id) DO UPDATE SET owner=EXCLUDED.owner, "
      "title=EXCLUDED.title, color=EXCLUDED.color",
      {strObjectId, static_cast<long long>(pObj->get_owner()),
       TextOf(jsMetaText, "title", strObjectId), TextOf(jsMetaText, "color", strObjectId)});
  if (ZOLTSH_FAIL_SET(strSQL.empty(), ZOLTSH_ERR_ALLOC)) return false;
  return !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(m_conn, strSQL.c_str()), ZOLTSH_ERR_READ_DB,
                                 ZOLTDBErrorGet(m_conn));
}

// Sets each listed tag's position to its index in the metatext "id" array, with all the updates
// run in one transaction. A non-object metatext is an error.
bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::AnalyzeTagOrder(const ZOLT_DRIVE_OBJECT* pObj) {
  const std::string& strOrderId = pObj->get_ref_id();
  const Json::Value& jsMetaText = pObj->get_ref_metatext();
  if (ZOLTSH_FAIL_SET_DETAIL(!jsMetaText.isObject(), ZOLTSH_ERR_BAD_PARAMETER,
                             strOrderId.c_str())) {
    return false;
  }
  const Json::Value jsIds = ArrayOf(jsMetaText, "id", strOrderId);
  const long long owner = pObj->get_owner();
  std::string strSQL;
  long long position = 0;
  for (const Json::Value& jsId : jsIds) {
    // The position advances for every entry, including skipped ones, so each tag keeps its array
    // index. For example, ids ["a", 3, "c"] give a=0 and c=2.
    const long long i = position++;
    const std::string strObjectId = jsId.isString() ? jsId.asString() : "";
    if (ZOLTSH_FAIL_LOG_DETAIL(strObjectId.empty(), strOrderId.c_str())) continue;
    // Only the order's owner's own tags move.
    const std::string one = Build(
        "UPDATE tag SET position=@ZOLT:LLINT WHERE object_id='@ZOLT:VAR' AND "
        "owner=@ZOLT:LLINT;",
        {i, strObjectId, owner});
    if (one.empty()) continue;
    strSQL += one;
  }
  // An order with no usable ids runs nothing and succeeds. Tags that are not listed keep whatever
  // position they had.
  if (strSQL.empty()) return true;
  return !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecuteTransaction(m_conn, strSQL),
                                 ZOLTSH_ERR_WRITE_DB, ZOLTDBErrorGet(m_conn));
}
