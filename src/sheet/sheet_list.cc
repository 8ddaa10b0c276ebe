// Listing and counting spreadsheets, and one record read from the catalogue (contract in
// sheet/sheet.h; the statement in sheet/sheet_list_query.h).
#include <cstdlib>
#include <string>
#include <vector>

#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "sheet/sheet.h"
#include "sheet/sheet_list_query.h"

using zoltsh::sheet_internal::BuildListStatement;
using zoltsh::sheet_internal::FillFromRow;
using zoltsh::sheet_internal::ListShape;
using zoltsh::sheet_internal::ListViewer;
using zoltsh::sheet_internal::ReadListViewer;

namespace {

// Hands the process's connection back on every path.
struct ConnReturn {
  ZOLTDBConn* pConn;
  // It is built only after the connection opened, so its destructor returns that connection on
  // each later return path of the function.
  ~ConnReturn() { ZOLTSHCloseConn(pConn); }
};

// Gives one sheet row plus "tag", a JSON array of the sheet's tags ordered by position and then
// id. LEFT JOIN LATERAL ... ON true keeps a sheet with no tags, whose tag is then null, and
// '@ZOLT:VAR' is filled with the escaped object_id.
const char* kTagsOfOneSheet =
    "SELECT sheet.*, tags.tag FROM sheet LEFT JOIN LATERAL (SELECT json_agg(json_build_object("
    "'object_id', tag.object_id, 'title', tag.title, 'color', tag.color) ORDER BY tag.position, "
    "tag.object_id) AS tag FROM tag_sheet INNER JOIN tag ON tag.object_id = "
    "tag_sheet.tag_object_id WHERE tag_sheet.sheet_object_id = sheet.object_id) AS tags ON true "
    "WHERE sheet.object_id='@ZOLT:VAR' LIMIT 1";

}  // namespace

// Appends the viewer's page of spreadsheets to out and returns how many it appended, or -1 with
// out untouched. records collects the rows and reaches out only after every row succeeded.
int ZOLT_SH_SHEET::List(std::vector<ZOLT_SH_SHEET*>& out, const Json::Value& param,
                        bool explicitOnly) {
  ListViewer viewer;
  if (ZOLTSH_FAIL_APPEND(!ReadListViewer(param, viewer))) return -1;
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return -1;
  ConnReturn connReturn{pConn};
  std::string sql;
  if (ZOLTSH_FAIL_APPEND(
          !BuildListStatement(pConn, param, explicitOnly, viewer, ListShape::kRecords, sql))) {
    return -1;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, sql.c_str(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return -1;
  }
  const Json::Value field = param["field"].isObject() ? param["field"] : Json::Value();
  std::vector<ZOLT_SH_SHEET*> records;
  records.reserve(static_cast<size_t>(ZOLTDBNumRows(pResult.get())));
  for (int row = ZOLTDBFetchRow(pResult.get()); row >= 0; row = ZOLTDBFetchRow(pResult.get())) {
    // record owns the new sheet until release hands it to records; on an allocation failure,
    // Destruct frees the sheets already built.
    ZOLTSHSheetPtr record(Construct(Json::Value()));
    if (ZOLTSH_FAIL_SET(NULL == record, ZOLTSH_ERR_ALLOC)) {
      Destruct(records);
      return -1;
    }
    FillFromRow(*record, pResult.get(), row, field, &viewer);
    records.push_back(record.release());
  }
  out.insert(out.end(), records.begin(), records.end());
  return static_cast<int>(records.size());
}

// Counts with explicitOnly always true, so public grants count only in public mode or for an
// anonymous viewer (see GrantSources). Failures also return 0, so only the error stack tells them
// apart from an empty count.
int ZOLT_SH_SHEET::GetTotal(const Json::Value& param) {
  ListViewer viewer;
  if (ZOLTSH_FAIL_APPEND(!ReadListViewer(param, viewer))) return 0;
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return 0;
  ConnReturn connReturn{pConn};
  std::string sql;
  if (ZOLTSH_FAIL_APPEND(!BuildListStatement(pConn, param, true, viewer, ListShape::kCount, sql))) {
    return 0;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, sql.c_str(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return 0;
  }
  const int row = ZOLTDBFetchRow(pResult.get());
  const char* total = row >= 0 ? ZOLTDBFetchField(pResult.get(), row, "total") : nullptr;
  // The count arrives as text in the "total" column; a missing row or field gives 0.
  return total != nullptr ? static_cast<int>(std::strtol(total, nullptr, 10)) : 0;
}

// Fills this sheet from the catalogue row with param "object_id". field {"tag": true} selects the
// statement that also gathers the tags.
bool ZOLT_SH_SHEET::GetFromDB(const Json::Value& param) {
  if (ZOLTSH_FAIL_SET(!param.isObject() || !param["object_id"].isString(), ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  const Json::Value field = param["field"].isObject() ? param["field"] : Json::Value();
  const bool withTags = field["tag"].isBool() && field["tag"].asBool();
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_SET(NULL == (pConn = ZOLTSHOpenConn()), ZOLTSH_ERR_OPEN_DB)) return false;
  ConnReturn connReturn{pConn};
  ZOLTDBSqlPtr szSQLQuery(ZOLTDBTemplateBuild(
      pConn, withTags ? kTagsOfOneSheet : "SELECT * FROM sheet where object_id='@ZOLT:VAR' LIMIT 1",
      {param["object_id"].asString()}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szSQLQuery, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, szSQLQuery.get(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  const int row = ZOLTDBFetchRow(pResult.get());
  // When no row matches, it returns false without setting an error, unlike the failures above.
  if (row < 0) return false;
  // The viewer is null here, since no requester is read.
  FillFromRow(*this, pResult.get(), row, field, nullptr);
  return true;
}
