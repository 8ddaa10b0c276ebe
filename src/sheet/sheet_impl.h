// Internal to sheet/: the fields of a ZOLT_SH_SHEET and the readers of a Drive object's values
// that the record and the JSON writers share.
#pragma once

#include <json/value.h>

#include <string>

#include "sheet/sheet.h"

struct ZOLT_SH_SHEET::Impl {
  bool available = false;
  std::string objectId;
  std::string category = "sheet";
  std::string title;
  std::string brief;
  Json::Value thumb;
  Json::Value attachment;
  Json::Value acl;
  unsigned owner = 4294967295u;
  std::string version;
  std::string perm;
  long ctime = 0;
  long mtime = 0;
  std::string parentId;
  Json::Value commitMsg;
  Json::Value extraInfo;
  Json::Value tag;
  bool encrypt = false;
  bool recycle = false;
  std::string oldParentId;
  std::string linkId;
  bool shortcut = false;
  Json::Value index;
  unsigned viewer = 4294967295u;  // not a field of the record: whom it was filled for
};

namespace zoltsh::sheet_internal {

inline constexpr const char* kNamespace = "Tabvale";
inline constexpr unsigned kNoUid = 4294967295u;

// The member `key` of `object` when `object` is an object and the member a string, else "".
inline std::string StringMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return "";
  const Json::Value& v = object[key];
  return v.isString() ? v.asString() : "";
}
// The member when it is a boolean, else false.
inline bool BoolMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return false;
  const Json::Value& v = object[key];
  return v.isBool() && v.asBool();
}
// The member as it is (null when absent or `object` is not an object).
inline Json::Value AnyMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return Json::Value();
  return object.get(key, Json::Value());
}
// The member when it is an array, else [].
inline Json::Value ArrayMember(const Json::Value& object, const char* key) {
  if (object.isObject() && object[key].isArray()) return object[key];
  return Json::Value(Json::arrayValue);
}
// null for an empty value (null, [] or {}), else the value.
inline Json::Value NullWhenEmpty(const Json::Value& v) {
  if (v.isNull() || ((v.isArray() || v.isObject()) && v.empty())) return Json::Value();
  return v;
}
// The viewer's permission word: "owner", "rw", "ro", or "deny" for anything else.
inline std::string PermWord(const std::string& perm) {
  return perm == "owner" || perm == "rw" || perm == "ro" ? perm : "deny";
}
// {"uid": owner, "display_name": its name ("Anonymous" for 4294967295)}.
Json::Value OwnerJson(unsigned owner);

}  // namespace zoltsh::sheet_internal
