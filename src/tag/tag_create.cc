// Creating a tag, optionally on some of the requester's spreadsheets (contract in tag/tag.h).
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "tag/tag.h"
#include "tag/tag_private.h"

namespace zoltsh::tag {
namespace {

// param "sheet_object_id": a text or an array of texts (integers read as their decimal text),
// none empty, each kept once in the given order, at most kMaxSheetIds. False with 1006.
bool ReadSheetIds(const Json::Value& value, Json::Value& ids) {
  ids = Json::Value(Json::arrayValue);
  Json::Value given(Json::arrayValue);
  if (value.isArray()) {
    given = value;
  } else {
    given.append(value);
  }
  if (ZOLTSH_FAIL_SET(given.size() > ZOLT_SH_TAG::kMaxSheetIds, ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  for (const Json::Value& v : given) {
    const bool usable = v.isString() || (v.isIntegral() && !v.isBool());
    if (ZOLTSH_FAIL_SET(!usable || v.asString().empty(), ZOLTSH_ERR_USER_INPUT)) return false;
    const Json::Value id(v.asString());
    if (Json::searchArrayIndex(ids, id) == Json::kNotFound) ids.append(id);
  }
  return true;
}

// Whether every spreadsheet of `ids` exists and is the requester's own. False with 1020.
bool OwnsSheets(const Requester& requester, const Json::Value& ids) {
  for (const Json::Value& id : ids) {
    Json::Value req(Json::objectValue);
    req["ns"] = kNamespace;
    req["id"] = id;
    req["requester"] = requester.json();
    req["field"]["text"] = false;
    req["field"]["metatext"] = false;
    req["field"]["metabinary_info"] = false;
    ZOLT_DRIVE_OBJECT sheet;
    const bool own =
        sheet.Get(req) && sheet.get_ref_category() == "sheet" && sheet.get_owner() == requester.uid;
    if (ZOLTSH_FAIL_SET_DETAIL(!own, ZOLTSH_ERR_CHANGE_PERMISSION, id.asCString())) return false;
  }
  return true;
}

// Puts tag `tagId` on the spreadsheets `ids` (the store appends it to their metatext "tag" while
// each is locked). On failure takes it off them again. False with 1015.
bool TagSheets(const Requester& requester, const std::string& tagId, const Json::Value& ids) {
  Json::Value req(Json::objectValue);
  req["ns"] = kNamespace;
  req["requester"] = requester.json();
  req["id"] = ids;
  req["add_tag"] = tagId;
  ZOLT_DRIVE_OBJECT_LIST list;
  Json::Value result;
  bool ok = list.Set(req, result);
  for (const Json::Value& id : ids) ok = ok && result[id.asString()].asBool();
  if (!ZOLTSH_FAIL_SET(!ok, ZOLTSH_ERR_DRIVE_SET)) return true;
  req.removeMember("add_tag");
  req["metatext"]["tag"] = Json::Value(Json::arrayValue);
  req["remove_tag"] = tagId;
  ZOLTSH_FAIL_LOG(!list.Set(req, result));
  return false;
}

}  // namespace
}  // namespace zoltsh::tag

using namespace zoltsh::tag;

bool ZOLT_SH_TAG::Create(Json::Value& result, const Json::Value& jsParam) {
  Requester requester;
  if (!ReadRequester(jsParam, requester)) return false;
  const Json::Value& title = jsParam["title"];
  const Json::Value& color = jsParam["color"];
  if (ZOLTSH_FAIL_SET(!title.isString() || title.asString().empty(), ZOLTSH_ERR_USER_INPUT) ||
      ZOLTSH_FAIL_SET(!color.isNull() && !color.isString(), ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  Json::Value sheetIds(Json::arrayValue);
  const bool withSheets = jsParam.isMember("sheet_object_id");
  if (withSheets && !ReadSheetIds(jsParam["sheet_object_id"], sheetIds)) return false;

  UserLock lock(requester);
  if (!lock.held()) return false;
  if (ZOLTSH_FAIL_APPEND(!CheckTitleFree(requester, title.asString(), ""))) return false;
  if (ZOLTSH_FAIL_APPEND(!OwnsSheets(requester, sheetIds))) return false;

  Json::Value jsCreateDriveParam(Json::objectValue);
  jsCreateDriveParam["ns"] = kNamespace;
  jsCreateDriveParam["category"] = "tag";
  jsCreateDriveParam["metatext"]["title"] = title.asString();
  jsCreateDriveParam["metatext"]["color"] = color.isString() ? color.asString() : std::string();
  if (withSheets) jsCreateDriveParam["metatext"]["id"] = sheetIds;
  jsCreateDriveParam["requester"] = requester.json();
  jsCreateDriveParam["owner"] = requester.json();
  ZOLT_DRIVE_OBJECT obj;
  if (ZOLTSH_FAIL_SET(!obj.Create(jsCreateDriveParam), ZOLTSH_ERR_DRIVE_CREATE)) return false;
  const std::string tagId = obj.get_ref_id();

  if (!sheetIds.empty() && ZOLTSH_FAIL_APPEND(!TagSheets(requester, tagId, sheetIds))) {
    // Nothing of the failed creation stays.
    Json::Value jsDriveParam(Json::objectValue);
    jsDriveParam["requester"] = requester.json();
    jsDriveParam["ns"] = kNamespace;
    jsDriveParam["id"] = tagId;
    ZOLTSH_FAIL_LOG(!ZOLT_DRIVE_OBJECT::Delete(jsDriveParam));
    return false;
  }
  driveObjToJson(obj, requester.uid, result);
  // The tag exists: a lost order entry comes back at the next SetOrder.
  ZOLTSH_FAIL_LOG(!SetOrderLocked(requester, tagId, Json::Value()));
  return true;
}
