// The acting user of a catalogue operation (contract in common/requester.h).
#include "common/requester.h"

#include <cerrno>
#include <cstdlib>

bool ZOLTSHGetRequester(const Json::Value& param, unsigned long long& uid, std::string& text) {
  if (!param.isObject() || !param.isMember("requester")) return false;
  const Json::Value& value = param["requester"];
  if (value.isUInt64() && !value.isBool()) {
    uid = value.asUInt64();
    text = std::to_string(uid);
    return true;
  }
  if (!value.isString()) return false;
  const std::string s = value.asString();
  // Only 1 to 20 ASCII digits pass. Twenty digits can still exceed 64 bits (99999999999999999999,
  // for example), and strtoull then reports ERANGE, caught below.
  if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  errno = 0;
  const unsigned long long n = std::strtoull(s.c_str(), nullptr, 10);
  if (errno == ERANGE) {
    errno = 0;
    return false;
  }
  uid = n;
  // The text is rebuilt from the number, so leading zeros are dropped: "007" gives uid 7 and text
  // "7".
  text = std::to_string(n);
  return true;
}
