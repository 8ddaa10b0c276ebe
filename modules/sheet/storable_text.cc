// Texts that the catalogue can hold (contract in storable_text.h).
#include "storable_text.h"

#include <cstring>

namespace zoltsh::sheet_api {
namespace {

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// Searches the whole text between the pointers getString gives, so a NUL in the middle is found;
// arrays and objects, member names included, are searched recursively.
bool HoldsNul(const Json::Value& value) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    return value.getString(&begin, &end) && std::memchr(begin, '\0', end - begin) != nullptr;
  }
  if (value.isArray()) {
    for (const Json::Value& element : value) {
      if (HoldsNul(element)) return true;
    }
    return false;
  }
  if (value.isObject()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (HasNul(it.name()) || HoldsNul(*it)) return true;
    }
  }
  return false;
}

}  // namespace

// Gives "" for a non-object; `except` skips one member by exact name only.
std::string MemberWithNul(const Json::Value& param, const char* except) {
  if (!param.isObject()) return "";
  for (auto it = param.begin(); it != param.end(); ++it) {
    const std::string name = it.name();
    if (except != nullptr && name == except) continue;
    if (HasNul(name) || HoldsNul(*it)) return name;
  }
  return "";
}

}  // namespace zoltsh::sheet_api
