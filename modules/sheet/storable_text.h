// Texts that the catalogue can hold: the catalogue's database refuses a NUL byte inside a text,
// so a spreadsheet written with one (in its title, brief, tags or commit message) would exist in
// the Drive store but never reach the catalogue, and never be listed. The methods that write such
// texts refuse them first.
//
// Threads: any; pure functions.
#pragma once

#include <json/value.h>

#include <string>

namespace zoltsh::sheet_api {

// The name of the first member of `param` (an object) that holds a NUL byte in a text anywhere
// inside it (member names included), leaving out the member `except` (a password, which is never
// stored as given); "" when there is none.
std::string MemberWithNul(const Json::Value& param, const char* except);

}  // namespace zoltsh::sheet_api
