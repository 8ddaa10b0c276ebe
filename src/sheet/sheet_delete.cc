// Moving spreadsheets to the recycle bin, deleting them for good, and emptying a user's recycle
// bin (contract in sheet/sheet.h).
//
// "recycle" decides between a move that can be undone and a deletion that cannot, so only the
// boolean true moves and only an absent "recycle" or the boolean false deletes: any other value is
// refused (1006).
#include <string>

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "sheet/sheet.h"
#include "sheet/sheet_impl.h"
#include "sheet/sheet_lifecycle.h"

using namespace zoltsh::sheet_internal;
using namespace zoltsh::sheet_lifecycle;

namespace {

bool ToRecycle(const Json::Value& param) {
  return param["recycle"].isBool() && param["recycle"].asBool();
}

// Every id the store reports false for becomes an error item with `code`.
void ResultErrors(const Json::Value& result, int code, Json::Value& response) {
  for (auto it = result.begin(); it != result.end(); ++it) {
    if (it->isBool() && !it->asBool()) AppendError(response, code, it.name());
  }
}

bool PrepareBatchResponse(Json::Value& response) {
  if (!PrepareResponse(response)) return false;
  if (!response["errors"].isArray()) response["errors"] = Json::Value(Json::arrayValue);
  return true;
}

}  // namespace

bool ZOLT_SH_SHEET::Delete(const Json::Value& param) {
  unsigned requester = 0;
  std::string id;
  if (ZOLTSH_FAIL_SET(!ReadRequester(param, requester) || !ReadObjectId(param, id) ||
                          !OptionalBools(param, {"recycle"}),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  Json::Value request(Json::objectValue);
  request["requester"] = requester;
  request["ns"] = kNamespace;
  request["id"] = id;
  request["recursive"] = false;
  if (ToRecycle(param)) {
    request["text"]["recycle"] = true;
    request["reset_parent_id"] = true;
    ZOLT_DRIVE_OBJECT obj;
    return !ZOLTSH_FAIL_SET(!obj.Set(request), ZOLTSH_ERR_DRIVE_SET);
  }
  return !ZOLTSH_FAIL_SET(!ZOLT_DRIVE_OBJECT::Delete(request), ZOLTSH_ERR_DRIVE_DELETE);
}

bool ZOLT_SH_SHEET::BatchDelete(Json::Value& response, const Json::Value& param) {
  unsigned requester = 0;
  Json::Value ids;
  if (ZOLTSH_FAIL_SET(!PrepareBatchResponse(response), ZOLTSH_ERR_BAD_PARAMETER)) return false;
  if (ZOLTSH_FAIL_SET(!ReadRequester(param, requester) || !ReadIdList(param, ids) ||
                          !OptionalBools(param, {"recycle"}),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  Json::Value request(Json::objectValue);
  request["requester"] = requester;
  request["ns"] = kNamespace;
  request["id"].swap(ids);
  request["recursive"] = false;
  ZOLT_DRIVE_OBJECT_LIST list;
  Json::Value result;
  if (ToRecycle(param)) {
    request["text"]["recycle"] = true;
    request["reset_parent_id"] = true;
    if (ZOLTSH_FAIL_SET(!list.Set(request, result), ZOLTSH_ERR_DRIVE_SET)) return false;
    ResultErrors(result, ZOLTSH_ERR_DRIVE_SET, response);
    return true;
  }
  if (ZOLTSH_FAIL_SET(!list.Delete(request, result), ZOLTSH_ERR_DRIVE_DELETE)) return false;
  ResultErrors(result, ZOLTSH_ERR_DRIVE_DELETE, response);
  return true;
}

bool ZOLT_SH_SHEET::Clean(Json::Value& response, const Json::Value& param) {
  unsigned requester = 0;
  if (ZOLTSH_FAIL_SET(!PrepareBatchResponse(response), ZOLTSH_ERR_BAD_PARAMETER)) return false;
  if (ZOLTSH_FAIL_SET(!ReadRequester(param, requester), ZOLTSH_ERR_USER_INPUT)) return false;

  Json::Value request(Json::objectValue);
  request["ns"] = kNamespace;
  request["requester"] = requester;
  request["filter"]["owner_uid"] = requester;
  request["filter"]["category"] = "sheet";
  request["filter"]["text"]["recycle"] = true;
  // Only the ids are needed: the contents stay where they are.
  request["field"]["text"] = false;
  request["field"]["metatext"] = false;
  ZOLT_DRIVE_OBJECT_LIST list;
  int total = 0;
  if (ZOLTSH_FAIL_APPEND(list.ListObject(request, total) < 0)) return false;
  if (total == 0) return true;

  Json::Value ids(Json::arrayValue);
  for (const ZOLT_DRIVE_OBJECT& obj : list) ids.append(obj.get_ref_id());
  list.clear();
  Json::Value remove(Json::objectValue);
  remove["requester"] = requester;
  remove["ns"] = kNamespace;
  remove["recursive"] = false;
  remove["id"].swap(ids);
  Json::Value result;
  if (ZOLTSH_FAIL_SET(!list.Delete(remove, result), ZOLTSH_ERR_DRIVE_DELETE)) return false;
  ResultErrors(result, ZOLTSH_ERR_DRIVE_DELETE, response);
  return true;
}
