// What the changing methods (set, delete) tell the collaboration server, and about which ids.
//
// The server is told only about spreadsheets that were really changed: a batch call reports the
// ids it skipped or failed in its answer, and a notification for one of those would retitle,
// reload or close a document for its editors although nothing happened to it (a user without the
// right to change a spreadsheet could otherwise close it in every editor). The helpers below
// derive the changed ids from the request's "object_id" and the library's answer, in the order
// of the request.
//
// Ownership: a CallbackArg handed to the host by RegisterEmitCallback belongs to the host until
// the callback runs; the callback deletes it. Sends never throw and never change an answer: a
// failure is logged.
//
// Threads: the host's request thread (the callbacks run on it after the answer).
#pragma once

#include <json/value.h>

#include <string>

#include "common/sio_utils.h"
#include "webapi/webapi.h"

namespace zoltsh::sheet_api {

// Timeout of every notification of the changing methods, seconds.
inline constexpr int kNotifyTimeout = 20;

// The request's "object_id" as an array of its string entries (one string gives one entry;
// anything else gives none).
Json::Value RequestedIds(const Json::Value& objectId);

// The requested ids that no item of `errors` ([{"code", "object_id"}]) names.
Json::Value IdsWithoutErrors(const Json::Value& requested, const Json::Value& errors);

// The requested ids that an item of `data` ([{"object_id", ...}]) names.
Json::Value IdsInData(const Json::Value& requested, const Json::Value& data);

// Registers a response callback that sends "set_info" [ids, {"title": title}] after the answer
// (failure logs "Failed to sync info").
void RegisterSetInfo(ZOLT::APIResponse* resp, const Json::Value& ids, const std::string& title);

// Registers WebAPIEmitCallback sending `event` [ids] after the answer.
void RegisterEmitIds(ZOLT::APIResponse* resp, const std::string& event, const Json::Value& ids);

}  // namespace zoltsh::sheet_api
