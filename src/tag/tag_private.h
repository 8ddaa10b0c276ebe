// Inside the tag operations (tag/tag.h): the per-user lock, the checks of parameter members and
// the steps that the public operations share, which run with the user's lock already held.
//
// Failures are recorded as tag/tag.h says. One thread at a time.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "common/named_mutex.h"
#include "drive/drive_object.h"

namespace zoltsh::tag {

inline constexpr const char* kNamespace = "Tabvale";

// The acting user of a tag operation.
struct Requester {
  unsigned long long uid = 0;
  std::string text;  // uid in decimal
  Json::Value json() const { return Json::Value(static_cast<Json::UInt64>(uid)); }
};

// Reads param "requester"; false with 1006.
bool ReadRequester(const Json::Value& param, Requester& out);

// param[name] as a non-empty text; false with 1006 when absent or anything else.
bool ReadId(const Json::Value& param, const char* name, std::string& out);

// The user's tag lock, taken for the guard's life (released on every path by NamedMutex's
// destructor). held() is false, with 1000 recorded, when it could not be had in time.
class UserLock {
 public:
  explicit UserLock(const Requester& requester);
  bool held() const { return mutex_.IsHeld(); }

 private:
  utils::NamedMutex mutex_;
};

// The lock's name for a user.
std::string LockName(const Requester& requester);

// The title check of CheckTag (param already read: title non-empty, excluded may be empty).
bool CheckTitleFree(const Requester& requester, const std::string& title,
                    const std::string& excluded);

// Reads the requester's tag `id` (metatext fetched). False with 1016 when it cannot be read, is
// not a tag, or belongs to someone else.
bool GetOwnTag(const Requester& requester, const std::string& id, ZOLT_DRIVE_OBJECT& obj);

// The requester's tag ids in the store, in listing order; false (logged) when the listing failed.
bool ListOwnTagIds(const Requester& requester, std::vector<std::string>& ids);

// SetOrder / DeleteOrder / DeleteInSheet with the lock held. `position` null: none given.
bool SetOrderLocked(const Requester& requester, const std::string& tagId,
                    const Json::Value& position);
bool DeleteOrderLocked(const Requester& requester, const std::string& tagId);
bool DeleteInSheetLocked(const Requester& requester, const std::string& tagId);

// Whether v is a usable "position": a non-negative integer (not a bool).
bool IsPosition(const Json::Value& v);

}  // namespace zoltsh::tag
