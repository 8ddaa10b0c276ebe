// Deleting a tag, and taking a tag off the requester's spreadsheets (contract in tag/tag.h).
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "tag/tag.h"
#include "tag/tag_private.h"

namespace zoltsh::tag {

// Expects the requester's lock to be held. Lists the requester's own spreadsheets whose metatext
// "tag" holds tagId, then takes the tag off all of them in one batch write (remove_tag, with
// metatext "tag" sent as an empty array). When no spreadsheet carries the tag, it returns true
// without writing.
bool DeleteInSheetLocked(const Requester& requester, const std::string& tagId) {
  Json::Value jDriveListParm(Json::objectValue);
  jDriveListParm["ns"] = kNamespace;
  jDriveListParm["requester"] = requester.json();
  jDriveListParm["filter"]["owner_uid"] = requester.json();
  jDriveListParm["filter"]["category"] = "sheet";
  jDriveListParm["filter"]["metatext"]["tag"].append(tagId);
  jDriveListParm["field"]["metatext"] = true;
  jDriveListParm["field"]["text"] = false;
  ZOLT_DRIVE_OBJECT_LIST list;
  int total = 0;
  if (ZOLTSH_FAIL_SET(0 > list.ListObject(jDriveListParm, total), ZOLTSH_ERR_DRIVE_GET)) {
    return false;
  }
  if (list.empty()) return true;
  Json::Value ids(Json::arrayValue);
  // Only the listed ids are written, so only the requester's own spreadsheets ever change.
  for (const ZOLT_DRIVE_OBJECT& sheet : list) ids.append(sheet.get_ref_id());
  Json::Value jsDriveParam(Json::objectValue);
  jsDriveParam["ns"] = kNamespace;
  jsDriveParam["requester"] = requester.json();
  jsDriveParam["metatext"]["tag"] = Json::Value(Json::arrayValue);
  jsDriveParam["remove_tag"] = tagId;
  jsDriveParam["id"] = ids;
  ZOLT_DRIVE_OBJECT_LIST written;
  Json::Value result;
  bool ok = written.Set(jsDriveParam, result);
  // The batch counts as done only when the call succeeded and every id reports true. An id absent
  // from `result` reads as null, and null's asBool() is false, so it also fails the batch.
  for (const Json::Value& id : ids) ok = ok && result[id.asString()].asBool();
  return !ZOLTSH_FAIL_SET(!ok, ZOLTSH_ERR_DRIVE_SET);
}

}  // namespace zoltsh::tag

using namespace zoltsh::tag;

// Takes the tag off the requester's spreadsheets only. The tag object and its order entry stay.
bool ZOLT_SH_TAG::DeleteInSheet(const Json::Value& jsParam) {
  Requester requester;
  std::string tagId;
  if (!ReadRequester(jsParam, requester) || !ReadId(jsParam, "object_id", tagId)) return false;
  UserLock lock(requester);
  if (!lock.held()) return false;
  return !ZOLTSH_FAIL_APPEND(!DeleteInSheetLocked(requester, tagId));
}

// Steps run in this order: ownership check, spreadsheets, order entry, tag object. A failure stops
// there, so the tag object survives any earlier failure. For example, if the order write fails,
// the spreadsheets have already lost the tag but the tag still exists.
bool ZOLT_SH_TAG::Delete(const Json::Value& jsParam) {
  Requester requester;
  std::string tagId;
  if (!ReadRequester(jsParam, requester) || !ReadId(jsParam, "object_id", tagId)) return false;
  UserLock lock(requester);
  if (!lock.held()) return false;
  // Only the requester's own tag: nothing is touched for any other id.
  ZOLT_DRIVE_OBJECT tag;
  if (ZOLTSH_FAIL_APPEND(!GetOwnTag(requester, tagId, tag))) return false;
  if (ZOLTSH_FAIL_APPEND(!DeleteInSheetLocked(requester, tagId))) return false;
  if (ZOLTSH_FAIL_APPEND(!DeleteOrderLocked(requester, tagId))) return false;
  Json::Value jsDriveParam(Json::objectValue);
  jsDriveParam["requester"] = requester.json();
  jsDriveParam["ns"] = kNamespace;
  jsDriveParam["id"] = tagId;
  return !ZOLTSH_FAIL_SET(!ZOLT_DRIVE_OBJECT::Delete(jsDriveParam), ZOLTSH_ERR_DRIVE_DELETE);
}
