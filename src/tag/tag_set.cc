// Changing a tag's title, colour or place in the order (contract in tag/tag.h).
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "tag/tag.h"
#include "tag/tag_private.h"

using namespace zoltsh::tag;

// Title, colour and position are each optional, and each one given is checked before the lock is
// taken. The title clash check leaves this tag out, so re-sending its own title is accepted. Only
// a title or colour that differs from the stored one is written. When nothing differs, nothing is
// written and `result` comes from the stored object.
bool ZOLT_SH_TAG::Set(Json::Value& result, const Json::Value& jsParam) {
  Requester requester;
  std::string objectId;
  if (!ReadRequester(jsParam, requester) || !ReadId(jsParam, "object_id", objectId)) return false;
  const bool withTitle = jsParam.isMember("title");
  const bool withColor = jsParam.isMember("color");
  const Json::Value& title = jsParam["title"];
  const Json::Value& color = jsParam["color"];
  const Json::Value& position = jsParam["position"];
  if (ZOLTSH_FAIL_SET(withTitle && (!title.isString() || title.asString().empty()),
                      ZOLTSH_ERR_USER_INPUT) ||
      ZOLTSH_FAIL_SET(withColor && !color.isString(), ZOLTSH_ERR_USER_INPUT) ||
      ZOLTSH_FAIL_SET(jsParam.isMember("position") && !IsPosition(position),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }

  UserLock lock(requester);
  if (!lock.held()) return false;
  // The title is checked before the tag is read, so a clash is reported even for an id the
  // requester does not own.
  if (withTitle && ZOLTSH_FAIL_APPEND(!CheckTitleFree(requester, title.asString(), objectId))) {
    return false;
  }
  ZOLT_DRIVE_OBJECT obj;
  if (ZOLTSH_FAIL_APPEND(!GetOwnTag(requester, objectId, obj))) return false;

  const Json::Value& stored = obj.get_ref_metatext();
  Json::Value metatext(Json::objectValue);
  if (withTitle && stored["title"] != title) metatext["title"] = title;
  if (withColor && stored["color"] != color) metatext["color"] = color;
  if (!metatext.empty()) {
    Json::Value jsDriveParam(Json::objectValue);
    jsDriveParam["ns"] = kNamespace;
    jsDriveParam["id"] = objectId;
    jsDriveParam["requester"] = requester.json();
    jsDriveParam["metatext"].swap(metatext);
    ZOLT_DRIVE_OBJECT written;
    if (ZOLTSH_FAIL_SET(!written.Set(jsDriveParam), ZOLTSH_ERR_DRIVE_SET)) return false;
    // The result reflects the object as written.
    driveObjToJson(written, requester.uid, result);
  } else {
    driveObjToJson(obj, requester.uid, result);
  }
  // The order is moved last. If it fails, the title and colour already written stay changed, but
  // false is returned.
  if (!position.isNull() && ZOLTSH_FAIL_APPEND(!SetOrderLocked(requester, objectId, position))) {
    return false;
  }
  return true;
}
