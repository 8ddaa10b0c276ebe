// Typed reads of a Drive object's fields (contract in convert/convert_fields.h).
#include "convert/convert_fields.h"

#include "common/zoltsh_log.h"
#include "json/json_text.h"

namespace zoltsh::convert {

namespace {

// Warns once per read with the key, the object id and the expected kind; the caller then returns
// its absent value.
void LogWrongType(const char* key, const std::string& objectId, const char* expected) {
  ZOLTSH_LOG_WARN("field \"%s\" of object [%s] is not %s: read as absent", key, objectId.c_str(),
                  expected);
}

}  // namespace

// The static null outlives every call, so the returned reference stays valid; fields that are not
// an object make every key read as absent.
const Json::Value& Member(const Json::Value& fields, const char* key) {
  static const Json::Value kNull;
  if (!fields.isObject()) return kNull;
  const Json::Value* member = fields.find(key, key + std::char_traits<char>::length(key));
  return member != nullptr ? *member : kNull;
}

std::string TextOf(const Json::Value& fields, const char* key, const std::string& objectId) {
  const Json::Value& value = Member(fields, key);
  if (value.isString()) return value.asString();
  // Only a present value of another type is logged; an absent key (null) returns "" silently.
  if (!value.isNull()) LogWrongType(key, objectId, "a text");
  return "";
}

bool FlagOf(const Json::Value& fields, const char* key, const std::string& objectId) {
  const Json::Value& value = Member(fields, key);
  if (value.isBool()) return value.asBool();
  if (!value.isNull()) LogWrongType(key, objectId, "true or false");
  return false;
}

Json::Value ArrayOf(const Json::Value& fields, const char* key, const std::string& objectId) {
  const Json::Value& value = Member(fields, key);
  if (value.isArray()) return value;
  if (!value.isNull()) LogWrongType(key, objectId, "an array");
  return Json::Value(Json::arrayValue);
}

std::string JsonText(const Json::Value& value) { return Json::toString(value); }

bool IdFromKey(const std::string& key, long long& id) {
  // At most 10 digits keeps value below 10^10, so the loop cannot overflow long long;
  // "12345678901" and "" fail here.
  if (key.empty() || key.size() > 10) return false;
  long long value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // "4294967296" passes the digit checks but fails here, while "2001" gives 2001; id is written
  // only on success.
  if (value > 4294967295LL) return false;
  id = value;
  return true;
}

}  // namespace zoltsh::convert
