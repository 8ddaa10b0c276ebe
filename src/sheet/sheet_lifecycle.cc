// Reading the parameters of the lifecycle operations (contract in sheet/sheet_lifecycle.h).
#include "sheet/sheet_lifecycle.h"

namespace zoltsh::sheet_lifecycle {

namespace {

// The anonymous viewer's uid, the largest 32-bit unsigned value; ReadRequester refuses it and
// every value above it.
constexpr unsigned kAnonymous = 4294967295u;

bool NonEmptyString(const Json::Value& v) { return v.isString() && !v.asString().empty(); }

// True when each key in keys is either absent from param or holds a value that ok accepts. It
// stops at the first present key that fails, and an empty key list passes.
template <typename Pred>
bool OptionalOf(const Json::Value& param, std::initializer_list<const char*> keys, Pred ok) {
  for (const char* key : keys) {
    if (param.isMember(key) && !ok(param[key])) return false;
  }
  return true;
}

}  // namespace

// Takes a JSON integer or a digit string, so 42 and "42" both give 42, and uid is written only on
// success. Booleans, negatives such as -1 (not UInt64) and 4294967295 are refused.
bool ReadRequester(const Json::Value& param, unsigned& uid) {
  if (!param.isObject()) return false;
  const Json::Value& value = param["requester"];
  unsigned long long v = 0;
  if (value.isIntegral() && !value.isBool()) {
    if (!value.isUInt64()) return false;
    v = value.asUInt64();
  } else if (value.isString()) {
    const std::string text = value.asString();
    // The ten-digit limit keeps stoull in range, since 9999999999 fits. The digit-only test
    // refuses "", signs and spaces before stoull runs.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    v = std::stoull(text);
  } else {
    return false;
  }
  if (v >= kAnonymous) return false;
  uid = static_cast<unsigned>(v);
  return true;
}

bool ReadObjectId(const Json::Value& param, std::string& id) {
  if (!param.isObject() || !NonEmptyString(param["object_id"])) return false;
  id = param["object_id"].asString();
  return true;
}

// The result is built in list and swapped in, so ids changes only on success. "a" gives ["a"],
// while [], 1001 ids or ["a", ""] are refused.
bool ReadIdList(const Json::Value& param, Json::Value& ids) {
  if (!param.isObject()) return false;
  const Json::Value& given = param["object_id"];
  Json::Value list(Json::arrayValue);
  if (NonEmptyString(given)) {
    list.append(given);
  } else if (given.isArray() && !given.empty() && given.size() <= kMaxBatchIds) {
    for (const Json::Value& id : given) {
      if (!NonEmptyString(id)) return false;
    }
    list = given;
  } else {
    return false;
  }
  ids.swap(list);
  return true;
}

bool OptionalStrings(const Json::Value& param, std::initializer_list<const char*> keys) {
  return OptionalOf(param, keys, [](const Json::Value& v) { return v.isString(); });
}
bool OptionalBools(const Json::Value& param, std::initializer_list<const char*> keys) {
  return OptionalOf(param, keys, [](const Json::Value& v) { return v.isBool(); });
}
bool OptionalIntegers(const Json::Value& param, std::initializer_list<const char*> keys) {
  // Integers in the signed 64-bit range pass; an unsigned value above 2^63-1 is refused.
  return OptionalOf(param, keys, [](const Json::Value& v) {
    return v.isIntegral() && !v.isBool() && v.isInt64();
  });
}
bool OptionalObjects(const Json::Value& param, std::initializer_list<const char*> keys) {
  return OptionalOf(param, keys, [](const Json::Value& v) { return v.isObject(); });
}
bool OptionalTags(const Json::Value& param) {
  return OptionalOf(param, {"tag"}, [](const Json::Value& v) {
    if (!v.isArray()) return false;
    for (const Json::Value& tag : v) {
      if (!NonEmptyString(tag)) return false;
    }
    return true;
  });
}
bool OptionalVersion(const Json::Value& param) {
  return OptionalOf(param, {"ver"}, [](const Json::Value& v) {
    // A non-negative integer or a non-empty string passes, so -1 and "" are refused.
    return NonEmptyString(v) || (v.isUInt64() && !v.isBool());
  });
}

bool CheckCommonMembers(const Json::Value& param) {
  // param.isObject() is tested first so that the member lookups run only on an object, and the
  // chain stops at the first failing check.
  return param.isObject() && OptionalStrings(param, {"title", "brief", "password"}) &&
         OptionalBools(param, {"encrypt"}) && OptionalTags(param) && OptionalVersion(param) &&
         OptionalObjects(param, {"commit_msg"}) && OptionalIntegers(param, {"ctime", "mtime"});
}

// A present "password" decides alone, even when "encrypt" is also given: {"password": "",
// "encrypt": true} writes encrypt false. With neither member, metatext is left as it is, and
// encrypt true keeps whatever password metatext already holds.
void ProtectionMembers(const Json::Value& param, Json::Value& metatext) {
  if (param.isMember("password")) {
    const std::string password = param["password"].asString();
    if (!password.empty()) {
      metatext["password"] = password;
      metatext["encrypt"] = true;
    } else {
      metatext["encrypt"] = false;
    }
  } else if (param.isMember("encrypt")) {
    metatext["encrypt"] = param["encrypt"];
    if (!param["encrypt"].asBool()) metatext["password"] = Json::Value();
  }
}

Json::Value CommitMsg(const Json::Value& param) {
  if (param.isObject() && param["commit_msg"].isObject()) return param["commit_msg"];
  return Json::Value(Json::objectValue);
}

// Members of keys that param lacks are left as they are in request, not removed.
void CopyMembers(const Json::Value& param, std::initializer_list<const char*> keys,
                 Json::Value& request) {
  for (const char* key : keys) {
    if (param.isMember(key)) request[key] = param[key];
  }
}

bool PrepareResponse(Json::Value& response) {
  if (response.isNull()) response = Json::Value(Json::objectValue);
  return response.isObject();
}

void AppendError(Json::Value& response, int code, const std::string& id) {
  Json::Value item(Json::objectValue);
  item["code"] = code;
  item["object_id"] = id;
  // On the first error, the null "errors" member becomes an array through append.
  response["errors"].append(item);
}

}  // namespace zoltsh::sheet_lifecycle
