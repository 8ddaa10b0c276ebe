// Listing and counting a user's tags from the catalogue (contract in tag/tag.h).
#include <cstdlib>

#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/drive_util.h"
#include "json/json_text.h"
#include "tag/tag.h"
#include "tag/tag_private.h"

namespace zoltsh::tag {
namespace {

// The requester's tags with, per tag, the spreadsheets carrying it that he may see: a catalogued
// spreadsheet (a sheet row: the permission rows of a deleted one outlive it) granted to him or one
// of his groups at any level, or public. Placeholders: the requester (grants), the requester (his
// tags, inside), the requester (his tags, outside); the group list is the store's escaped list of
// unsigned ids.
std::string ListTemplate(const std::string& groupList) {
  // The LEFT JOIN keeps tags that no visible spreadsheet carries. Their items and total come back
  // NULL. The group list is pasted into the text rather than bound, so it must be the escaped list
  // from ZOLTDriveObjectEscapeUIntArray. Sorting by position and then object_id gives tags with
  // equal positions a fixed order.
  return "SELECT tag.object_id, tag.title, sheets.items, tag.color, sheets.total, tag.position "
         "FROM tag LEFT JOIN (SELECT to_json(array_agg(tag_sheet.sheet_object_id ORDER BY "
         "tag_sheet.sheet_object_id)) AS items, tag_sheet.tag_object_id, COUNT(1) AS total FROM "
         "tag_sheet INNER JOIN (SELECT object_id FROM perm_user WHERE uid=@ZOLT:LLINT UNION "
         "SELECT object_id FROM perm_group WHERE gid IN " +
         groupList +
         " UNION SELECT object_id FROM perm_public) AS permission ON "
         "tag_sheet.sheet_object_id=permission.object_id INNER JOIN sheet ON "
         "sheet.object_id=tag_sheet.sheet_object_id INNER JOIN tag AS mine ON "
         "mine.object_id=tag_sheet.tag_object_id AND mine.owner=@ZOLT:LLINT GROUP BY "
         "tag_sheet.tag_object_id) AS sheets ON tag.object_id=sheets.tag_object_id WHERE "
         "tag.owner=@ZOLT:LLINT ORDER BY tag.position, tag.object_id";
}

// A NULL field, such as items or total of a tag without visible spreadsheets, becomes an empty
// text.
std::string Text(const ZOLTDBResult* result, int row, const char* column) {
  const char* value = ZOLTDBFetchField(result, row, column);
  return value != nullptr ? value : "";
}

}  // namespace
}  // namespace zoltsh::tag

using namespace zoltsh::tag;

// Returns the number of tags appended, or -1 on failure. The new tags are appended to `tags` only
// after every row is read, so on failure `tags` is unchanged. The caller takes ownership of the
// appended pointers.
int ZOLT_SH_TAG::List(std::vector<ZOLT_SH_TAG*>& tags, const Json::Value& jsParam) {
  Requester requester;
  if (!ReadRequester(jsParam, requester)) return -1;
  Json::Value jsGid;
  // The requester's group ids feed the perm_group part of the query. A failure to get them is
  // recorded as a user input error.
  if (ZOLTSH_FAIL_SET(!ZOLTDriveGetAllGID(static_cast<unsigned>(requester.uid), jsGid, true),
                      ZOLTSH_ERR_USER_INPUT)) {
    return -1;
  }
  ZOLTDBConn* pConn = NULL;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return -1;
  const long long owner = static_cast<long long>(requester.uid);
  const std::string tmpl = ListTemplate(ZOLTDriveObjectEscapeUIntArray(jsGid));
  // The three owner values fill the template's three placeholders in their order.
  ZOLTDBSqlPtr szSQLQuery(ZOLTDBTemplateBuild(pConn, tmpl.c_str(), {owner, owner, owner}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szSQLQuery, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    ZOLTSHCloseConn(pConn);
    return -1;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, szSQLQuery.get(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    ZOLTSHCloseConn(pConn);
    return -1;
  }
  std::vector<ZOLT_SH_TAG*> found;
  // ZOLTDBFetchRow yields row indexes until it returns a negative value.
  for (int row = ZOLTDBFetchRow(pResult.get()); row >= 0; row = ZOLTDBFetchRow(pResult.get())) {
    const ZOLTDBResult* r = pResult.get();
    // The guard owns each new tag until release() hands it to `found`.
    ZOLTSHTagPtr tag(Construct(Json::Value()));
    tag->SetObjectId(Text(r, row, "object_id"));
    tag->SetTitle(Text(r, row, "title"));
    tag->SetColor(Text(r, row, "color"));
    Json::Value items;
    // The items are set only when the text parses as a JSON array. A NULL field reads as an empty
    // text, fails the parse, and leaves the items unset.
    if (Json::fromString(items, Text(r, row, "items")) && items.isArray()) tag->SetItems(items);
    // atoi of an empty text gives 0, so a tag without visible spreadsheets has a total of 0.
    tag->SetTotalPerTag(std::atoi(Text(r, row, "total").c_str()));
    // An empty position text also reads as 0.
    tag->SetPosition(std::strtoull(Text(r, row, "position").c_str(), nullptr, 10));
    found.push_back(tag.release());
  }
  ZOLTSHCloseConn(pConn);
  tags.insert(tags.end(), found.begin(), found.end());
  return static_cast<int>(found.size());
}

// Counts the requester's tag rows in the catalogue, whatever spreadsheets carry them. Every
// failure returns 0, the same value as for a user with no tags.
int ZOLT_SH_TAG::GetTotal(const Json::Value& jsParam) {
  Requester requester;
  if (!ReadRequester(jsParam, requester)) return 0;
  ZOLTDBConn* pConn = NULL;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return 0;
  ZOLTDBSqlPtr szSQLQuery(
      ZOLTDBTemplateBuild(pConn, "SELECT COUNT(1) AS total FROM tag WHERE owner=@ZOLT:LLINT ",
                          {static_cast<long long>(requester.uid)}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szSQLQuery, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    ZOLTSHCloseConn(pConn);
    return 0;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, szSQLQuery.get(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    ZOLTSHCloseConn(pConn);
    return 0;
  }
  const int row = ZOLTDBFetchRow(pResult.get());
  // No row also gives 0.
  const int total = row >= 0 ? std::atoi(Text(pResult.get(), row, "total").c_str()) : 0;
  ZOLTSHCloseConn(pConn);
  return total;
}
