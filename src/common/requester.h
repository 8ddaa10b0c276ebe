// The acting user of a catalogue operation: the member "requester" of its parameter object.
#pragma once

#include <json/value.h>

#include <string>

#include "common/zoltsh_export.h"

// Reads param "requester": an unsigned integer, or its decimal text (at most 20 digits, fitting
// 64 bits). True with the number in uid and its decimal form in text; false (nothing changed) when
// it is missing or anything else, so that no other text ever reaches an object id or a statement.
ZOLTSH_API bool ZOLTSHGetRequester(const Json::Value& param, unsigned long long& uid,
                                   std::string& text);
