// A generic read of one object of the namespace "Tabvale" as JSON, for callers outside the system.
//
// Failure: false, with an uncoded record appended to the error stack (the caller's code stays).
// Thread safety: one thread at a time (the error stack is process-wide).
#pragma once

#include <json/value.h>

#include <string>

#include "common/zoltsh_export.h"

// out := the object `id` (at version `version`, when not empty) as the Drive store writes it with
// toJson (every member but the text), read as the system.
ZOLTSH_API bool ZOLTSHGetFromDrive(Json::Value& out, const std::string& id,
                                   const std::string& version);
