// Checks of the tag operations' parameter members (contract in tag/tag_private.h).
#include "common/requester.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "tag/tag_private.h"

namespace zoltsh::tag {

// A non-object param fails before ZOLTSHGetRequester is called. On success, both uid and its text
// are filled.
bool ReadRequester(const Json::Value& param, Requester& out) {
  return !ZOLTSH_FAIL_SET(!param.isObject() || !ZOLTSHGetRequester(param, out.uid, out.text),
                          ZOLTSH_ERR_USER_INPUT);
}

// Numbers and any other non-text values are refused. The member name is recorded as the detail.
bool ReadId(const Json::Value& param, const char* name, std::string& out) {
  const Json::Value& value = param.isObject() ? param[name] : Json::Value::nullSingleton();
  if (ZOLTSH_FAIL_SET_DETAIL(!value.isString() || value.asString().empty(), ZOLTSH_ERR_USER_INPUT,
                             name)) {
    return false;
  }
  out = value.asString();
  return true;
}

// 0 and 7 pass, while -1, 2.5, true and "3" fail.
bool IsPosition(const Json::Value& v) {
  return v.isIntegral() && !v.isBool() && (v.isUInt64() || (v.isInt64() && v.asInt64() >= 0));
}

}  // namespace zoltsh::tag
