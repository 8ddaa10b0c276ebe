// The converter's connection, statement building and the dispatch by category (contract in
// convert/convert_object.h; the steps are in convert_sheet, convert_tag, convert_shortcut,
// convert_remove and convert_rebuild).
#include "convert/convert_object_private.h"

#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"

// m_conn stays null when the connection cannot be opened; IsReady then reports false and the
// public layer refuses the call.
ZOLT_SH_CONVERT_OBJECT_PRIVATE::ZOLT_SH_CONVERT_OBJECT_PRIVATE() : m_conn(ZOLTSHOpenConn()) {}

ZOLT_SH_CONVERT_OBJECT_PRIVATE::~ZOLT_SH_CONVERT_OBJECT_PRIVATE() {
  if (m_conn != nullptr) ZOLTSHCloseConn(m_conn);
}

// Assigning into field["text"] makes it an object of seven members set to true; metabinary_info is
// explicitly not requested.
Json::Value ZOLT_SH_CONVERT_OBJECT_PRIVATE::Fields() {
  Json::Value field(Json::objectValue);
  field["metatext"] = true;
  for (const char* key :
       {"title", "brief", "thumb", "recycle", "parent_id", "link_id", "attachment"}) {
    field["text"][key] = true;
  }
  field["metabinary_info"] = false;
  return field;
}

// The built statement is owned by sql and copied into the returned string before sql frees it; on
// refusal the connection's error text is logged and "" is returned.
std::string ZOLT_SH_CONVERT_OBJECT_PRIVATE::Build(const char* tmpl,
                                                  std::initializer_list<ZOLTDBArg> args) {
  ZOLTDBSqlPtr sql(ZOLTDBTemplateBuild(m_conn, tmpl, args));
  if (ZOLTSH_FAIL_LOG_DETAIL(NULL == sql, ZOLTDBErrorGet(m_conn))) return "";
  return sql.get();
}

// kind and key go in as one escaped value, e.g. "perm:abc", so the perm and tag_sheet locks of one
// id differ; the advisory lock is held until the transaction ends.
std::string ZOLT_SH_CONVERT_OBJECT_PRIVATE::RowsLockSQL(const char* kind, const std::string& key) {
  return Build("SELECT pg_advisory_xact_lock(hashtext('@ZOLT:VAR'));",
               {std::string(kind) + ":" + key});
}

bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::IndexObject(const ZOLT_DRIVE_OBJECT* pObj,
                                                 const Json::Value& jsParam) {
  if (ZOLTSH_FAIL_SET(NULL == pObj, ZOLTSH_ERR_BAD_PARAMETER)) return false;
  const std::string& category = pObj->get_ref_category();
  // Each step's own result: a failed step leaves the change to be handed over again.
  if (category == "sheet") return !ZOLTSH_FAIL_APPEND(!AnalyzeSheet(pObj, jsParam));
  if (category == "shortcut") return !ZOLTSH_FAIL_APPEND(!AnalyzeShortcut(pObj));
  if (category == "tag") return !ZOLTSH_FAIL_APPEND(!AnalyzeTag(pObj, jsParam));
  if (category == "tagorder") return !ZOLTSH_FAIL_APPEND(!AnalyzeTagOrder(pObj));
  // An unknown category is recorded as a bad parameter with the category as detail; the list form
  // filters these out before calling here.
  ZOLTSH_FAIL_SET_DETAIL(true, ZOLTSH_ERR_BAD_PARAMETER, category.c_str());
  return false;
}

namespace {

// Must name the same categories as the dispatch in the single IndexObject: one left out here is
// skipped by the list form.
bool KnownCategory(const std::string& category) {
  return category == "sheet" || category == "shortcut" || category == "tag" ||
         category == "tagorder";
}

}  // namespace

bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::IndexObject(const ZOLT_DRIVE_OBJECT_LIST* pList,
                                                 const Json::Value& jsParam) {
  if (ZOLTSH_FAIL_SET(NULL == pList, ZOLTSH_ERR_BAD_PARAMETER)) return false;
  const bool perEntry = jsParam.isArray();
  // A per-entry array must match the list's length: 2 parameters for 3 objects refuses the whole
  // call before anything is converted.
  if (ZOLTSH_FAIL_SET(perEntry && jsParam.size() != pList->size(), ZOLTSH_ERR_BAD_PARAMETER)) {
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < pList->size(); ++i) {
    const ZOLT_DRIVE_OBJECT& obj = (*pList)[i];
    if (!KnownCategory(obj.get_ref_category())) continue;
    const Json::Value& jsEntry = perEntry ? jsParam[static_cast<Json::ArrayIndex>(i)] : jsParam;
    // A wrong entry parameter fails only that entry, recorded with its id, and the loop goes on.
    if (ZOLTSH_FAIL_SET_DETAIL(!jsEntry.isNull() && !jsEntry.isObject(), ZOLTSH_ERR_BAD_PARAMETER,
                               obj.get_ref_id().c_str())) {
      ok = false;
      continue;
    }
    if (!IndexObject(&obj, jsEntry)) ok = false;
  }
  return ok;
}
