// Changing the descriptive fields of one spreadsheet or of many (contract in sheet/sheet.h).
//
// Both refuse spreadsheets in the recycle bin and let only the owner change tags: the catalogue
// says who owns what, and when it cannot say, the tag change is refused (1006) rather than let
// through unchecked.
#include <string>

#include "common/file.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "common/zoltsh_sheet.h"
#include "drive/zolt_drive.h"
#include "sheet/sheet.h"
#include "sheet/sheet_impl.h"
#include "sheet/sheet_lifecycle.h"

using namespace zoltsh::sheet_internal;
using namespace zoltsh::sheet_lifecycle;

namespace {

// The members Set and BatchSet share, after the owner check: title, brief, protection, commit
// message and the members copied as they are.
void ChangeMembers(const Json::Value& param, Json::Value& request) {
  // Resets text and metatext to empty objects, so anything placed there before this call is lost;
  // callers add the tag afterwards.
  request["ns"] = kNamespace;
  request["category"] = "sheet";
  // "ver" is passed on as "version" only when given.
  if (param.isMember("ver")) request["version"] = param["ver"];
  Json::Value& text = request["text"];
  text = Json::Value(Json::objectValue);
  Json::Value& metatext = request["metatext"];
  metatext = Json::Value(Json::objectValue);
  if (param.isMember("title")) text["title"] = param["title"];
  if (param.isMember("brief")) text["brief"] = param["brief"];
  ProtectionMembers(param, metatext);
}

void CommitMembers(const Json::Value& param, Json::Value& request) {
  // A title or attachment change makes the commit listable unless the commit message built from
  // param already sets listable either way. For example, {"title": "Q3"} with no listable gets
  // listable true.
  Json::Value commitMsg = CommitMsg(param);
  if ((param.isMember("title") || param.isMember("attachment")) &&
      !commitMsg.isMember("listable")) {
    commitMsg["listable"] = true;
  }
  request["commit_msg"].swap(commitMsg);
  CopyMembers(param, {"attachment", "assign_thumb", "mtime", "ctime"}, request);
}

// Whether the decimal owner text names `uid`.
bool OwnedBy(const Json::Value& owner, unsigned uid) {
  // The size limit keeps stoull from throwing on long digit strings, and comparing as unsigned
  // long long means "4294967296" never matches any uid. "1026" names 1026, while "", "12a" or a
  // number value name no one.
  if (!owner.isString()) return false;
  const std::string text = owner.asString();
  return !text.empty() && text.size() <= 10 &&
         text.find_first_not_of("0123456789") == std::string::npos && std::stoull(text) == uid;
}

}  // namespace

bool ZOLT_SH_SHEET::Set(Json::Value& response, const Json::Value& param) {
  ZOLT_SH_CHDIR chdir;
  unsigned requester = 0;
  std::string id;
  if (ZOLTSH_FAIL_SET(!PrepareResponse(response), ZOLTSH_ERR_BAD_PARAMETER)) return false;
  if (ZOLTSH_FAIL_SET(!ReadRequester(param, requester) || !ReadObjectId(param, id) ||
                          !CheckCommonMembers(param),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  // The recycle check comes before any owner lookup or write.
  if (ZOLTSH_FAIL_SET(ZOLTSHIsSheetInRecycle(id), ZOLTSH_ERR_IN_RECYCLE)) return false;

  Json::Value request(Json::objectValue);
  ChangeMembers(param, request);
  request["id"] = id;
  request["requester"] = requester;
  if (param.isMember("tag")) {
    unsigned owner = 0;
    // A tag change needs the owner from the catalogue. If the owner cannot be learned, the change
    // is refused as input (1006); if the owner differs, it is refused as a permission error.
    if (ZOLTSH_FAIL_SET(!ZOLTSHSheetGetOwner(id, owner), ZOLTSH_ERR_USER_INPUT) ||
        ZOLTSH_FAIL_SET(owner != requester, ZOLTSH_ERR_CHANGE_PERMISSION)) {
      return false;
    }
    // Written after ChangeMembers, which resets metatext.
    request["metatext"]["tag"] = param["tag"];
  }
  CommitMembers(param, request);

  ZOLT_DRIVE_OBJECT obj;
  if (ZOLTSH_FAIL_SET(!obj.Set(request), ZOLTSH_ERR_DRIVE_SET)) return false;
  driveObjToGeneratedJson(obj, requester, response);
  return true;
}

bool ZOLT_SH_SHEET::BatchSet(Json::Value& response, const Json::Value& param) {
  ZOLT_SH_CHDIR chdir;
  unsigned requester = 0;
  Json::Value ids;
  if (ZOLTSH_FAIL_SET(!PrepareResponse(response), ZOLTSH_ERR_BAD_PARAMETER)) return false;
  if (ZOLTSH_FAIL_SET(!ReadRequester(param, requester) || !ReadIdList(param, ids) ||
                          !CheckCommonMembers(param) || !OptionalStrings(param, {"token"}),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  // errors and data are made arrays if they are not already, so per-id failures can be appended
  // while the other ids still go ahead.
  if (!response["errors"].isArray()) response["errors"] = Json::Value(Json::arrayValue);
  if (!response["data"].isArray()) response["data"] = Json::Value(Json::arrayValue);

  Json::Value inRecycle;
  // Ids in the bin are dropped with one error each. If none is left, the whole call fails, with
  // the per-id errors already in the response.
  if (ZOLTSHIsSheetInRecycle(ids, inRecycle)) {
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& id : ids) {
      if (inRecycle.isMember(id.asString())) {
        AppendError(response, ZOLTSH_ERR_IN_RECYCLE, id.asString());
      } else {
        kept.append(id);
      }
    }
    ids.swap(kept);
    if (ZOLTSH_FAIL_SET(ids.empty(), ZOLTSH_ERR_IN_RECYCLE)) return false;
  }

  Json::Value request(Json::objectValue);
  ChangeMembers(param, request);
  request["requester"] = requester;
  // Ids not owned by the requester, or whose owner the catalogue did not report, are dropped with
  // one permission error each; only a failed owner lookup fails the whole call.
  if (param.isMember("tag")) {
    Json::Value owners;
    if (ZOLTSH_FAIL_SET(!ZOLTSHSheetGetOwner(ids, owners), ZOLTSH_ERR_USER_INPUT)) return false;
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& id : ids) {
      if (OwnedBy(owners[id.asString()], requester)) {
        kept.append(id);
      } else {
        AppendError(response, ZOLTSH_ERR_CHANGE_PERMISSION, id.asString());
      }
    }
    ids.swap(kept);
    if (ZOLTSH_FAIL_SET(ids.empty(), ZOLTSH_ERR_CHANGE_PERMISSION)) return false;
    // The tag goes in after ChangeMembers has reset metatext, and after filtering, so only owned
    // ids receive it.
    request["metatext"]["tag"] = param["tag"];
  }
  CommitMembers(param, request);
  CopyMembers(param, {"token"}, request);
  // The id list is set last, after both filters have run.
  request["id"] = ids;

  ZOLT_DRIVE_OBJECT_LIST list;
  Json::Value result;
  if (ZOLTSH_FAIL_SET(!list.Set(request, result), ZOLTSH_ERR_DRIVE_SET)) return false;
  for (const ZOLT_DRIVE_OBJECT& obj : list) {
    const std::string& id = obj.get_ref_id();
    const Json::Value& done = result[id];
    // Only an explicit false in the per-id result counts as a failure; an id with no entry in
    // result is reported as done.
    if (done.isBool() && !done.asBool()) {
      AppendError(response, ZOLTSH_ERR_DRIVE_SET, id);
    } else {
      Json::Value item(Json::objectValue);
      driveObjToGeneratedJson(obj, requester, item);
      response["data"].append(item);
    }
  }
  return true;
}
