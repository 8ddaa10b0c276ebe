// A user's tag order: the object "<uid>_Tabvale_in_tag" whose metatext "id" lists his tag ids in
// display order (contract in tag/tag.h).
#include <algorithm>

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "tag/tag.h"
#include "tag/tag_private.h"

namespace zoltsh::tag {
namespace {

// Both SetOrderLocked and DeleteOrderLocked read with this request and then reuse it for the
// write, after dropping its "field" member.
Json::Value OrderRequest(const Requester& requester) {
  Json::Value req(Json::objectValue);
  req["ns"] = kNamespace;
  req["id"] = requester.text + kZOLTSHTagOrderSuffix;
  req["requester"] = requester.json();
  req["field"]["metatext"] = true;
  return req;
}

// The ids of a stored order: metatext "id" as an array of texts (a single text is an order of
// one; anything else, and elements that are not texts, count as nothing).
std::vector<std::string> StoredOrder(const Json::Value& metatext) {
  // For example, {"id": ["a", 3, "b"]} gives [a, b], {"id": "a"} gives [a], and {"id": 5} gives
  // nothing.
  std::vector<std::string> ids;
  const Json::Value& id = metatext.isObject() ? metatext["id"] : Json::Value::nullSingleton();
  if (id.isString()) {
    ids.push_back(id.asString());
  } else if (id.isArray()) {
    for (const Json::Value& v : id) {
      if (v.isString()) ids.push_back(v.asString());
    }
  }
  return ids;
}

// This is a linear search, so the repair loops in SetOrderLocked grow with the square of the
// number of tags.
bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Json::Value ToArray(const std::vector<std::string>& ids) {
  Json::Value out(Json::arrayValue);
  for (const std::string& id : ids) out.append(id);
  return out;
}

}  // namespace

// The read succeeding is not enough: the object must also have category "tag" and be owned by the
// requester. Otherwise the same 1016 error is set, with the id as detail.
bool GetOwnTag(const Requester& requester, const std::string& id, ZOLT_DRIVE_OBJECT& obj) {
  Json::Value req(Json::objectValue);
  req["ns"] = kNamespace;
  req["id"] = id;
  req["requester"] = requester.json();
  req["field"]["metatext"] = true;
  if (ZOLTSH_FAIL_SET(!obj.Get(req), ZOLTSH_ERR_DRIVE_GET)) return false;
  // Not a tag (a spreadsheet, an order) or another user's: not the requester's tag.
  return !ZOLTSH_FAIL_SET_DETAIL(
      obj.get_ref_category() != "tag" || obj.get_owner() != requester.uid, ZOLTSH_ERR_DRIVE_GET,
      id.c_str());
}

// A failed listing is only logged, with no error code set, and `ids` is left as it was.
// SetOrderLocked relies on this to go on without repair.
bool ListOwnTagIds(const Requester& requester, std::vector<std::string>& ids) {
  Json::Value jsListParam(Json::objectValue);
  jsListParam["requester"] = requester.json();
  jsListParam["ns"] = kNamespace;
  jsListParam["filter"]["category"] = "tag";
  jsListParam["filter"]["owner_uid"] = requester.json();
  jsListParam["field"]["metatext"] = false;
  jsListParam["field"]["text"] = false;
  ZOLT_DRIVE_OBJECT_LIST list;
  int uTotal = 0;
  if (ZOLTSH_FAIL_LOG(0 > list.ListObject(jsListParam, uTotal))) return false;
  ids.clear();
  for (const ZOLT_DRIVE_OBJECT& obj : list) ids.push_back(obj.get_ref_id());
  return true;
}

// Expects the lock to be held. Reads the stored order (none gives an empty one), repairs it
// against the store's listing, and then places tagId. It writes only when the order changed or the
// order object does not yet exist, and the first write creates that object.
bool SetOrderLocked(const Requester& requester, const std::string& tagId,
                    const Json::Value& position) {
  Json::Value jsDriveParam = OrderRequest(requester);
  const bool exists = ZOLTDriveIDIsExist(kNamespace, jsDriveParam["id"].asString());
  std::vector<std::string> order;
  if (exists) {
    ZOLT_DRIVE_OBJECT obj;
    if (ZOLTSH_FAIL_SET(!obj.Get(jsDriveParam), ZOLTSH_ERR_DRIVE_GET)) return false;
    order = StoredOrder(obj.get_ref_metatext());
  }
  // This copy of the order is kept so that an unchanged order can skip the write.
  const std::vector<std::string> before = order;

  std::vector<std::string> tags;
  // When the listing fails, both the ownership check and the repair are skipped, and the stored
  // order is used as it is.
  if (ListOwnTagIds(requester, tags)) {
    // Only the requester's own tags are ordered.
    if (ZOLTSH_FAIL_SET_DETAIL(!Contains(tags, tagId), ZOLTSH_ERR_USER_INPUT, tagId.c_str())) {
      return false;
    }
    // Repair: entries of deleted tags and repeated entries go, tags the order lost come back
    // (in listing order).
    std::vector<std::string> kept;
    // Example: stored [b, x, b], tags [a, b, c], tagId c. This loop keeps [b], since x is not a
    // tag and the second b is a repeat. The next loop adds a, giving [b, a], and c is then
    // appended below, giving [b, a, c].
    for (const std::string& id : order) {
      if (Contains(tags, id) && !Contains(kept, id)) kept.push_back(id);
    }
    for (const std::string& id : tags) {
      if (id != tagId && !Contains(kept, id)) kept.push_back(id);
    }
    order.swap(kept);
  }

  // A tagId not yet in the order goes to the end, whatever position is given. A tagId already
  // present moves only when a position is given, and stays put otherwise. The position counts in
  // the order without the tag, and a position past the end puts the tag last. For example, [a, b,
  // c] with a moved to 5 becomes [b, c] and then [b, c, a].
  auto at = std::find(order.begin(), order.end(), tagId);
  if (at == order.end()) {
    order.push_back(tagId);
  } else if (IsPosition(position)) {
    order.erase(at);
    const uint64_t wanted = position.asUInt64();
    const size_t p = wanted < order.size() ? static_cast<size_t>(wanted) : order.size();
    order.insert(order.begin() + static_cast<long>(p), tagId);
  }
  // A missing order object is always created, since the order then holds at least tagId.
  if (exists && order == before) return true;  // nothing moved: nothing written

  // "field" was a read option, so it is dropped before the same request is reused to write.
  jsDriveParam.removeMember("field");
  jsDriveParam["metatext"] = Json::Value(Json::objectValue);
  jsDriveParam["metatext"]["id"] = ToArray(order);
  ZOLT_DRIVE_OBJECT written;
  if (!exists) {
    jsDriveParam["category"] = "tagorder";
    jsDriveParam["owner"] = requester.json();
    return !ZOLTSH_FAIL_SET(!written.Create(jsDriveParam), ZOLTSH_ERR_DRIVE_CREATE);
  }
  return !ZOLTSH_FAIL_SET(!written.Set(jsDriveParam), ZOLTSH_ERR_DRIVE_SET);
}

// Expects the lock to be held. A missing order object means there is nothing to remove. Every copy
// of tagId goes, and all other elements stay in place, non-texts included: ["a", 3, "b", "a"]
// without a gives [3, "b"]. A stored value that neither holds nor is tagId is left unwritten.
bool DeleteOrderLocked(const Requester& requester, const std::string& tagId) {
  Json::Value jsDriveParam = OrderRequest(requester);
  if (!ZOLTDriveIDIsExist(kNamespace, jsDriveParam["id"].asString())) return true;
  ZOLT_DRIVE_OBJECT obj;
  if (ZOLTSH_FAIL_SET(!obj.Get(jsDriveParam), ZOLTSH_ERR_DRIVE_GET)) return false;
  const Json::Value& stored = obj.get_ref_metatext().get("id", Json::Value());
  Json::Value kept(Json::arrayValue);
  bool removed = false;
  if (stored.isArray()) {
    for (const Json::Value& v : stored) {
      if (v.isString() && v.asString() == tagId) {
        removed = true;
      } else {
        kept.append(v);
      }
    }
  } else if (stored.isString() && stored.asString() == tagId) {
    removed = true;
  } else {
    kept = stored;
  }
  if (!removed) return true;
  jsDriveParam.removeMember("field");
  jsDriveParam["metatext"] = Json::Value(Json::objectValue);
  jsDriveParam["metatext"]["id"].swap(kept);
  ZOLT_DRIVE_OBJECT written;
  return !ZOLTSH_FAIL_SET(!written.Set(jsDriveParam), ZOLTSH_ERR_DRIVE_SET);
}

}  // namespace zoltsh::tag

using namespace zoltsh::tag;

// A null position means none was given. Any other value must be a non-negative integer. Input is
// checked before the lock is taken, so a bad request never waits for it.
bool ZOLT_SH_TAG::SetOrder(const std::string& tagId, const Json::Value& jsParam) {
  Requester requester;
  if (!ReadRequester(jsParam, requester)) return false;
  if (ZOLTSH_FAIL_SET(tagId.empty(), ZOLTSH_ERR_USER_INPUT)) return false;
  const Json::Value& position = jsParam["position"];
  if (ZOLTSH_FAIL_SET(!position.isNull() && !IsPosition(position), ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  UserLock lock(requester);
  if (!lock.held()) return false;
  return !ZOLTSH_FAIL_APPEND(!SetOrderLocked(requester, tagId, position));
}

// Only the order entry is removed. The id is not checked against the requester's tags.
bool ZOLT_SH_TAG::DeleteOrder(const Json::Value& tagId, const Json::Value& jsParam) {
  Requester requester;
  if (!ReadRequester(jsParam, requester)) return false;
  if (ZOLTSH_FAIL_SET(!tagId.isString() || tagId.asString().empty(), ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  UserLock lock(requester);
  if (!lock.held()) return false;
  return !ZOLTSH_FAIL_APPEND(!DeleteOrderLocked(requester, tagId.asString()));
}
