/*
 * Builds the journal's change records as JSON values: the index change of a new or set object, the
 * removal of a deleted object, the merge of two parameters of one object, and the shrinking of a
 * record too big for the journal. SetChange starts from NewObjectChange and fills its param with
 * what the request touched. A null param, whether from NewObjectChange, a category change,
 * MergeChangeParams or ShrinkChange, means the whole object.
 */
#include "drive/drive_change.h"

#include "drive/drive_access.h"
#include "drive/drive_store.h"

namespace zoltdrive {
namespace {

// A member that is present with a null value counts as not given.
bool Given(const Json::Value& request, const char* name) { return !request[name].isNull(); }

// Marks the names of `list` (strings, or objects with a string "name") in `out`.
void MarkNames(const Json::Value& list, Json::Value& out) {
  // A non-array leaves out unchanged; entries of other kinds are skipped, and a repeated name
  // becomes one key.
  if (!list.isArray()) return;
  for (const Json::Value& entry : list) {
    if (entry.isString()) {
      out[entry.asString()] = true;
    } else if (entry.isObject() && entry["name"].isString()) {
      out[entry["name"].asString()] = true;
    }
  }
}

}  // namespace

Json::Value NewObjectChange(const std::string& id) {
  Json::Value change(Json::objectValue);
  change["op"] = "index";
  change["id"] = id;
  change["param"] = Json::Value();
  return change;
}

Json::Value SetChange(const std::string& id, const Json::Value& request, const Json::Value& before,
                      const Json::Value& after, const Json::Value& ownText) {
  Json::Value change = NewObjectChange(id);
  // Another category makes it another kind of object: everything is derived anew.
  if (!JsonSame(before["category"], after["category"])) return change;

  Json::Value param(Json::objectValue);
  param["mtime"] = after["mtime"];
  if (Given(request, "ctime")) param["ctime"] = after["ctime"];
  Json::Value text(Json::objectValue);
  // The text keys are the union of those the request sets and those the store adds; only the keys
  // matter, and each is marked true.
  for (const Json::Value* keys : {&request["text"], &ownText}) {
    if (!keys->isObject()) continue;
    for (auto it = keys->begin(); it != keys->end(); ++it) text[it.name()] = true;
  }
  if (!text.empty()) param["text"] = std::move(text);
  if (Given(request, "parent_id") || !JsonSame(before["parent_id"], after["parent_id"])) {
    param["parent_id"] = after["parent_id"];
  }
  Json::Value metatext(Json::objectValue);
  const Json::Value& given = request["metatext"];
  const Json::Value& stored = after["metatext"];
  if (given.isObject()) {
    for (auto it = given.begin(); it != given.end(); ++it) {
      // A requested key that is missing from the stored record (a removed key) is recorded as
      // null; otherwise it gets its stored value.
      metatext[it.name()] = stored.isMember(it.name()) ? stored[it.name()] : Json::Value();
    }
  }
  if (Given(request, "remove_tag") || Given(request, "add_tag")) metatext["tag"] = stored["tag"];
  if (!metatext.empty()) param["metatext"] = std::move(metatext);
  // An owner change also records the acl.
  if (Given(request, "acl") || Given(request, "owner")) param["acl"] = after["acl"];
  if (Given(request, "owner")) param["owner"] = after["owner"];
  Json::Value metabinary(Json::objectValue);
  // Both added and removed metabinary files are marked by name.
  MarkNames(request["metabinary_files"], metabinary);
  MarkNames(request["remove_metabinary"], metabinary);
  if (!metabinary.empty()) param["metabinary"] = std::move(metabinary);
  change["param"] = std::move(param);
  return change;
}

Json::Value RemoveChange(const std::string& id, const Json::Value& meta) {
  Json::Value change(Json::objectValue);
  change["op"] = "remove";
  change["id"] = id;
  change["version"] = meta["version"];
  change["incarnation"] = meta["incarnation"].isString() ? meta["incarnation"].asString() : "";
  ZOLT_DRIVE_OBJECT object;
  ObjectAccess::FillWritten(object, meta, std::string(), kPermOwner);
  object.toJson(Json::Value(), change["object"], false);
  return change;
}

// For example, earlier {mtime:1, text:{a:true}} and later {mtime:2, text:{b:true}} merge to
// {mtime:2, text:{a:true, b:true}}; a null side means the whole object, which absorbs the other.
Json::Value MergeChangeParams(const Json::Value& earlier, const Json::Value& later) {
  if (!earlier.isObject() || !later.isObject() || earlier.empty() || later.empty()) {
    return Json::Value();
  }
  Json::Value merged = earlier;
  for (auto it = later.begin(); it != later.end(); ++it) {
    const std::string name = it.name();
    const bool keyed = name == "text" || name == "metatext" || name == "metabinary";
    if (keyed && merged[name].isObject() && it->isObject()) {
      for (auto k = it->begin(); k != it->end(); ++k) merged[name][k.name()] = *k;
    } else {
      merged[name] = *it;
    }
  }
  return merged;
}

void ShrinkChange(Json::Value& change) {
  // Any op other than index is treated as a removal with an object member; members the object
  // lacks become null.
  if (change["op"].asString() == "index") {
    change["param"] = Json::Value();
    return;
  }
  Json::Value small(Json::objectValue);
  const Json::Value& object = change["object"];
  for (const char* name : {"id", "ns", "version", "category", "owner", "parent_id"}) {
    small[name] = object[name];
  }
  change["object"] = std::move(small);
}

}  // namespace zoltdrive
