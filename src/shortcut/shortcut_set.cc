// Pinning and unpinning: the user's shortcut list object in the Drive store (contract in
// shortcut/shortcut.h).
#include "common/requester.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "json/json_text.h"
#include "shortcut/shortcut.h"

namespace {

// Every shortcut list lives in this Drive namespace; Set, Delete and
// ZOLTSHRemoveObjectIdFromShortcut all check for the list, read it and write it here.
constexpr const char* kNamespace = "Tabvale";

// The Drive request for the list object of `requester` (its decimal text).
Json::Value ListRequest(const Json::Value& requester, const std::string& requesterText) {
  // The object id is the requester's decimal text followed by kZOLTSHShortcutSuffix; "field" asks
  // Get for the metatext, and each caller removes it before the request is reused for Create or
  // Set.
  Json::Value req(Json::objectValue);
  req["ns"] = kNamespace;
  req["id"] = requesterText + kZOLTSHShortcutSuffix;
  req["requester"] = requester;
  req["field"]["metatext"] = true;
  return req;
}

// The elements of param "object_id" as texts, in order: a text alone, or the elements of an array
// that read as texts (numbers in decimal; anything else is left out).
std::vector<std::string> ObjectIds(const Json::Value& value) {
  // Example: ["a", 12, null, [1]] gives {"a", "12"}. Null is excluded even though it converts to
  // text, and a boolean passes the check and becomes its text.
  std::vector<std::string> ids;
  if (value.isString()) {
    ids.push_back(value.asString());
  } else if (value.isArray()) {
    for (const Json::Value& v : value) {
      if (v.isConvertibleTo(Json::stringValue) && !v.isNull()) ids.push_back(v.asString());
    }
  }
  return ids;
}

// metatext "id" as an array (anything else becomes an empty one).
Json::Value& IdArray(Json::Value& metatext) {
  // Repairs the shape in place so callers can append to the returned reference: a non-object
  // metatext becomes an empty object and a non-array id an empty array, and whatever was there is
  // dropped.
  if (!metatext.isObject()) metatext = Json::Value(Json::objectValue);
  Json::Value& id = metatext["id"];
  if (!id.isArray()) id = Json::Value(Json::arrayValue);
  return id;
}

}  // namespace

bool ZOLT_SH_SHORTCUT::Set(const Json::Value& param) {
  unsigned long long requester = 0;
  std::string requesterText;
  if (ZOLTSH_FAIL_SET(!ZOLTSHGetRequester(param, requester, requesterText),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  Json::Value jsDriveParam =
      ListRequest(Json::Value(static_cast<Json::UInt64>(requester)), requesterText);
  ZOLT_DRIVE_OBJECT obj;
  bool create = false;
  // An existing list is read so the new ids join the stored ones and the stored version goes back
  // with Set; otherwise a new shortcut object owned by the requester is prepared for Create.
  if (ZOLTDriveIDIsExist(kNamespace, jsDriveParam["id"].asString())) {
    if (ZOLTSH_FAIL_SET(!obj.Get(jsDriveParam), ZOLTSH_ERR_DRIVE_GET)) return false;
    jsDriveParam["metatext"] = obj.get_ref_metatext();
    jsDriveParam["version"] = obj.get_ref_version();
  } else {
    jsDriveParam["category"] = "shortcut";
    jsDriveParam["metatext"]["id"] = Json::Value(Json::arrayValue);
    jsDriveParam["owner"] = static_cast<Json::UInt64>(requester);
    create = true;
  }
  jsDriveParam.removeMember("field");
  // Without object_id nothing is written, so a missing list is not created either; the call still
  // succeeds.
  if (!param.isMember("object_id")) return true;

  Json::Value& ids = IdArray(jsDriveParam["metatext"]);
  for (const std::string& id : ObjectIds(param["object_id"])) {
    const Json::Value element(id);
    // Ids already in the list, or repeated within the param, are appended only once, in the order
    // of their first appearance.
    if (Json::searchArrayIndex(ids, element) == Json::kNotFound) ids.append(element);
  }
  if (create) {
    if (ZOLTSH_FAIL_SET(!obj.Create(jsDriveParam), ZOLTSH_ERR_DRIVE_CREATE)) return false;
  } else {
    if (ZOLTSH_FAIL_SET(!obj.Set(jsDriveParam), ZOLTSH_ERR_DRIVE_SET)) return false;
  }
  return true;
}

bool ZOLT_SH_SHORTCUT::Delete(const Json::Value& param) {
  unsigned long long requester = 0;
  std::string requesterText;
  if (ZOLTSH_FAIL_SET(!ZOLTSHGetRequester(param, requester, requesterText),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  Json::Value jsDriveParam =
      ListRequest(Json::Value(static_cast<Json::UInt64>(requester)), requesterText);
  // No list means nothing to unpin, which counts as success.
  if (!ZOLTDriveIDIsExist(kNamespace, jsDriveParam["id"].asString())) return true;
  ZOLT_DRIVE_OBJECT obj;
  if (ZOLTSH_FAIL_SET(!obj.Get(jsDriveParam), ZOLTSH_ERR_DRIVE_GET)) return false;
  jsDriveParam.removeMember("field");
  jsDriveParam["version"] = obj.get_ref_version();
  jsDriveParam["metatext"] = obj.get_ref_metatext();

  Json::Value& ids = IdArray(jsDriveParam["metatext"]);
  // Each id removes every equal element. A missing object_id yields no ids, and the unchanged list
  // is still written back.
  for (const std::string& id : ObjectIds(param["object_id"])) {
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& element : ids) {
      if (element != Json::Value(id)) kept.append(element);
    }
    ids.swap(kept);
  }
  if (ZOLTSH_FAIL_APPEND(!obj.Set(jsDriveParam))) return false;
  return true;
}

bool ZOLTSHRemoveObjectIdFromShortcut(const Json::Value& ids, unsigned uid) {
  // Empty or non-array ids and uid 4294967295 return at once. Every path here returns true; a
  // failed Get or Set only records its error.
  if (!ids.isArray() || ids.empty() || uid == 4294967295u) return true;
  const std::string uidText = std::to_string(uid);
  Json::Value jsDrive = ListRequest(Json::Value(uid), uidText);
  if (!ZOLTDriveIDIsExist(kNamespace, jsDrive["id"].asString())) return true;
  ZOLT_DRIVE_OBJECT obj;
  if (ZOLTSH_FAIL_SET(!obj.Get(jsDrive), ZOLTSH_ERR_DRIVE_GET)) return true;
  jsDrive.removeMember("field");
  jsDrive["metatext"] = Json::Value(Json::objectValue);
  Json::Value& kept = jsDrive["metatext"]["id"];
  kept = Json::Value(Json::arrayValue);
  bool dropped = false;
  // The list is rebuilt from the stored elements that are not in ids, and Set runs only if at
  // least one was dropped; example: stored ["1","2","3"] with ids ["2"] writes ["1","3"].
  const Json::Value& stored = obj.get_ref_metatext().get("id", Json::Value(Json::arrayValue));
  if (stored.isArray()) {
    for (const Json::Value& element : stored) {
      if (Json::searchArrayIndex(ids, element) != Json::kNotFound) {
        dropped = true;
      } else {
        kept.append(element);
      }
    }
  }
  if (dropped) ZOLTSH_FAIL_SET(!obj.Set(jsDrive), ZOLTSH_ERR_DRIVE_SET);
  return true;
}
