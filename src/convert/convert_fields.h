// Reading the fields of a Drive object for the catalogue conversion, whatever their types.
//
// The store keeps whatever JSON a writer gave a text or metatext key, so every field is checked
// before it is used: a field of the wrong type reads as absent (and is logged once per read with
// the object id and the key), never as a converted value of another type, and nothing here throws.
//
// Thread safety: pure functions; any thread.
#pragma once

#include <json/value.h>

#include <string>

namespace zoltsh::convert {

// fields[key] when fields is an object, else null.
const Json::Value& Member(const Json::Value& fields, const char* key);

// A text field: its text; "" when absent (null) or of another type (logged).
std::string TextOf(const Json::Value& fields, const char* key, const std::string& objectId);

// A flag: true or false; false when absent or of another type (logged).
bool FlagOf(const Json::Value& fields, const char* key, const std::string& objectId);

// An array field: the array; an empty array when absent or of another type (logged).
Json::Value ArrayOf(const Json::Value& fields, const char* key, const std::string& objectId);

// The value as compact JSON text (null as "null").
std::string JsonText(const Json::Value& value);

// A decimal uid or gid of an acl key ("2001"): true and the number when the whole text is a
// decimal number of at most 10 digits below 2^32.
bool IdFromKey(const std::string& key, long long& id);

}  // namespace zoltsh::convert
