// Internal to sheet/: reading the parameter objects of the lifecycle operations (sheet_create,
// sheet_copy, sheet_set, sheet_delete, sheet_restore) and the request members they share.
//
// Every reader checks the type of what it reads, so that a value of the wrong type is refused with
// 1006 before anything is written, never passed on to the Drive store or taken for a default (a
// "recycle" that is not a boolean must not delete for good). Failures are logged and recorded on
// the error stack by the caller's check (ZOLTSH_FAIL_SET).
//
// Thread safety: plain functions without state.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <initializer_list>
#include <string>

namespace zoltsh::sheet_lifecycle {

// The most ids one batch operation takes from its caller; more are refused (1006) as a whole.
inline constexpr size_t kMaxBatchIds = 1000;

// param "requester": an unsigned 32-bit uid or its decimal text. -1 and 4294967295 (the anonymous
// viewer) are refused: nothing anonymous changes the store.
bool ReadRequester(const Json::Value& param, unsigned& uid);
// param "object_id" as a non-empty string.
bool ReadObjectId(const Json::Value& param, std::string& id);
// param "object_id" as a non-empty string (one id) or an array of 1 to kMaxBatchIds non-empty
// strings; ids := the array.
bool ReadIdList(const Json::Value& param, Json::Value& ids);

// Each member of `keys` is absent or of its kind:
bool OptionalStrings(const Json::Value& param, std::initializer_list<const char*> keys);
bool OptionalBools(const Json::Value& param, std::initializer_list<const char*> keys);
bool OptionalIntegers(const Json::Value& param, std::initializer_list<const char*> keys);
bool OptionalObjects(const Json::Value& param, std::initializer_list<const char*> keys);
// "tag": absent or an array of strings.
bool OptionalTags(const Json::Value& param);
// "ver": absent, a non-empty string or an unsigned integer.
bool OptionalVersion(const Json::Value& param);

// The members every changing operation accepts, checked at once: "title", "brief", "password"
// (strings), "encrypt" (bool), "tag", "ver", "commit_msg" (object), "ctime", "mtime" (integers).
bool CheckCommonMembers(const Json::Value& param);

// The protection members of Create, Set and BatchSet into `metatext`: a non-empty "password" sets
// "password" and "encrypt" true, an empty one "encrypt" false; otherwise "encrypt" is copied, and
// when it is false "password" becomes null (removed).
void ProtectionMembers(const Json::Value& param, Json::Value& metatext);

// param "commit_msg" (an object) or {}.
Json::Value CommitMsg(const Json::Value& param);

// Copies the members `keys` that param has into request.
void CopyMembers(const Json::Value& param, std::initializer_list<const char*> keys,
                 Json::Value& request);

// Makes `response` an object (null becomes {}); false for any other value.
bool PrepareResponse(Json::Value& response);
// Appends {"code": code, "object_id": id} to response "errors".
void AppendError(Json::Value& response, int code, const std::string& id);

}  // namespace zoltsh::sheet_lifecycle
