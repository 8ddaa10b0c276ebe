// Notifications of the changing methods (contract in change_notify.h).
#include "change_notify.h"

#include <memory>
#include <set>
#include <utility>

#include "common/zoltsh_log.h"

namespace zoltsh::sheet_api {

namespace {

// Collects the string "object_id" of each object item; a non-array gives an empty set, items
// without a string id are skipped, and repeated ids collapse to one.
std::set<std::string> NamedIds(const Json::Value& items) {
  std::set<std::string> ids;
  if (!items.isArray()) return ids;
  for (const Json::Value& item : items) {
    if (item.isObject() && item["object_id"].isString()) ids.insert(item["object_id"].asString());
  }
  return ids;
}

// Sends one "set_info"; the argument is a heap CallbackArg that this function deletes.
void SyncInfoCallback(void* arg) {
  // Taking ownership first means the argument is deleted on every path out, including a failed
  // send.
  std::unique_ptr<utils::CallbackArg> owned(static_cast<utils::CallbackArg*>(arg));
  if (!owned) {
    ZOLTSH_LOG_ERR("Invalid parameter");
    return;
  }
  if (!utils::Emit(owned->event, owned->list, owned->timeout)) {
    ZOLTSH_LOG_ERR("Failed to sync info");
  }
}

void Register(ZOLT::APIResponse* resp, ZOLT::APICallback fn,
              std::unique_ptr<utils::CallbackArg> arg) {
  // The raw pointer is handed over while the unique_ptr still owns it, and ownership is released
  // only after registration.
  resp->SetCallbackFunc(fn, arg.get());
  arg.release();  // the host owns it now; the callback deletes it
}

}  // namespace

Json::Value RequestedIds(const Json::Value& objectId) {
  Json::Value ids(Json::arrayValue);
  // Example: "a" gives ["a"]; ["a", 3, "b"] gives ["a", "b"]; a number or an object gives [].
  if (objectId.isString()) {
    ids.append(objectId);
  } else if (objectId.isArray()) {
    for (const Json::Value& id : objectId) {
      if (id.isString()) ids.append(id);
    }
  }
  return ids;
}

Json::Value IdsWithoutErrors(const Json::Value& requested, const Json::Value& errors) {
  const std::set<std::string> failed = NamedIds(errors);
  Json::Value ids(Json::arrayValue);
  // Keeps the request's order. Example: requested ["a", "b"] with errors [{"object_id": "b"}]
  // gives ["a"].
  for (const Json::Value& id : requested) {
    if (failed.count(id.asString()) == 0) ids.append(id);
  }
  return ids;
}

Json::Value IdsInData(const Json::Value& requested, const Json::Value& data) {
  const std::set<std::string> written = NamedIds(data);
  Json::Value ids(Json::arrayValue);
  // The opposite filter: an id stays only if the answer's data names it, so ["a", "b"] with data
  // [{"object_id": "b"}] gives ["b"].
  for (const Json::Value& id : requested) {
    if (written.count(id.asString()) != 0) ids.append(id);
  }
  return ids;
}

void RegisterSetInfo(ZOLT::APIResponse* resp, const Json::Value& ids, const std::string& title) {
  auto arg = std::make_unique<utils::CallbackArg>();
  arg->event = "set_info";
  // The message carries the ids first and the title object second.
  arg->list.push(utils::ParamObjectIdToMessage(ids));
  sio::message::ptr info = sio::object_message::create();
  info->get_map()["title"] = sio::string_message::create(title);
  arg->list.push(std::move(info));
  arg->timeout = kNotifyTimeout;
  Register(resp, SyncInfoCallback, std::move(arg));
}

// Unlike RegisterSetInfo, this sends only the ids and goes through the shared emit callback.
void RegisterEmitIds(ZOLT::APIResponse* resp, const std::string& event, const Json::Value& ids) {
  auto arg = std::make_unique<utils::CallbackArg>();
  arg->event = event;
  arg->list.push(utils::ParamObjectIdToMessage(ids));
  arg->timeout = kNotifyTimeout;
  Register(resp, utils::WebAPIEmitCallback, std::move(arg));
}

}  // namespace zoltsh::sheet_api
