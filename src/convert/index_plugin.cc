// The Drive store indexer's entry points for the catalogue (contract in convert/index_plugin.h).
#include "convert/index_plugin.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "common/runas.h"
#include "common/zoltsh_db.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "convert/convert_object.h"
#include "convert/convert_object_private.h"
#include "drive/zolt_drive.h"
#include "fts/fts_convert_object.h"
#include "json/json_text.h"

namespace {

// Everything a call changes of the process is put back when it ends: the error stack and the
// effective ids (the call works as root).
class PluginCall {
 public:
  PluginCall() = default;
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

 private:
  ZOLTSHErrStackKeeper errors_;
  zoltsh::internal::RootSection root_{ZOLTSH_FILE, __LINE__};
};

// Whether `ns` is ours; another one is logged once per process.
bool OurNamespace(const char* ns) {
  if (ns != nullptr && std::strcmp(ns, SZK_TABVALE_NAMESPACE) == 0) return true;
  static std::set<std::string> logged;
  const std::string name = ns != nullptr ? ns : "";
  if (logged.insert(name).second) {
    ZOLTSH_LOG_WARN("indexer call for namespace \"%s\" ignored: the catalogue is \"%s\"'s",
                    name.c_str(), SZK_TABVALE_NAMESPACE);
  }
  return false;
}

bool KnownCategory(const std::string& category) {
  return category == "sheet" || category == "tag" || category == "tagorder" ||
         category == "shortcut";
}

// The change parameter as the conversion's: null or an object (anything else: the whole object).
Json::Value Parameter(const char* text, const char* id) {
  Json::Value param;
  if (text == nullptr) return param;
  if (!Json::fromString(param, text) || (!param.isNull() && !param.isObject())) {
    ZOLTSH_LOG_WARN("change parameter of [%s] is not an object: the whole object is converted",
                    id != nullptr ? id : "");
    param = Json::Value();
  }
  return param;
}

// The request that loads objects with every field the two conversions read.
Json::Value LoadRequest() {
  Json::Value request(Json::objectValue);
  request["ns"] = SZK_TABVALE_NAMESPACE;
  request["requester"] = 0;
  request["field"] = ZOLT_SH_CONVERT_OBJECT_PRIVATE::Fields();
  const Json::Value search = ZOLT_SH_FTS_CONVERT_OBJECT::Fields();
  for (const std::string& key : search["text"].getMemberNames()) {
    request["field"]["text"][key] = true;
  }
  return request;
}

// The search indexing of the objects of `list` that are spreadsheets, after their catalogue
// rows; true when every one succeeded.
bool IndexSearch(const ZOLT_DRIVE_OBJECT_LIST& list) {
  bool ok = true;
  const Json::Value jsNull;
  for (const ZOLT_DRIVE_OBJECT& obj : list) {
    if (!ZOLT_SH_FTS_CONVERT_OBJECT::IndexObject(&obj, jsNull)) ok = false;
  }
  return ok;
}

bool RemoveSearch(const ZOLT_DRIVE_OBJECT_LIST& list) {
  bool ok = true;
  const Json::Value jsNull;
  for (const ZOLT_DRIVE_OBJECT& obj : list) {
    if (!ZOLT_SH_FTS_CONVERT_OBJECT::RemoveObject(&obj, jsNull)) ok = false;
  }
  return ok;
}

}  // namespace

int zolt_drive_index_object(const char* ns, const char* id, const char* param_json) {
  if (!OurNamespace(ns)) return 0;
  if (ZOLTSH_FAIL_LOG(id == nullptr || *id == '\0')) return 0;
  PluginCall call;
  Json::Value request = LoadRequest();
  request["id"] = id;
  ZOLT_DRIVE_OBJECT obj;
  if (!obj.Get(request)) {
    // Deleted since: its removal is handed over next.
    if (ZOLTDriveErrCodeGet() == ZOLT_DRIVE_ERR_NOT_FOUND) return 0;
    ZOLTSH_FAIL_LOG_DETAIL(true, id);
    return 1;
  }
  if (!KnownCategory(obj.get_ref_category())) return 0;
  // The catalogue first, then the search store; a failure of either keeps the change pending.
  const bool catalogue = ZOLT_SH_CONVERT_OBJECT::IndexObject(&obj, Parameter(param_json, id));
  const bool search = ZOLT_SH_FTS_CONVERT_OBJECT::IndexObject(&obj, Json::Value());
  return catalogue && search ? 0 : 1;
}

int zolt_drive_index_objects(const char* ns, const char* changes_json) {
  if (!OurNamespace(ns)) return 0;
  Json::Value changes;
  if (ZOLTSH_FAIL_LOG(changes_json == nullptr || !Json::fromString(changes, changes_json) ||
                      !changes.isArray())) {
    return 1;
  }
  PluginCall call;
  std::map<std::string, Json::Value> params;
  Json::Value request = LoadRequest();
  Json::Value& ids = request["filter"]["id"] = Json::Value(Json::arrayValue);
  for (const Json::Value& change : changes) {
    const Json::Value& id = change.isObject() ? change["id"] : Json::Value::nullSingleton();
    if (ZOLTSH_FAIL_LOG(!id.isString() || id.asString().empty())) continue;
    ids.append(id);
    params[id.asString()] =
        Parameter(change["param"].isNull() ? nullptr : Json::toString(change["param"]).c_str(),
                  id.asCString());
  }
  if (ids.empty()) return 0;
  // Objects deleted since are not listed: their removals come next.
  ZOLT_DRIVE_OBJECT_LIST list;
  int total = 0;
  if (ZOLTSH_FAIL_LOG(list.ListObject(request, total) < 0)) return 1;
  Json::Value perEntry(Json::arrayValue);
  for (const ZOLT_DRIVE_OBJECT& obj : list) perEntry.append(params[obj.get_ref_id()]);
  const bool catalogue = ZOLT_SH_CONVERT_OBJECT::IndexObject(&list, perEntry);
  const bool search = IndexSearch(list);
  return catalogue && search ? 0 : 1;
}

int zolt_drive_remove_object(const char* ns, const char* id, const char* object_json) {
  if (!OurNamespace(ns)) return 0;
  Json::Value json;
  ZOLT_DRIVE_OBJECT obj;
  if (object_json == nullptr || !Json::fromString(json, object_json) || !obj.fromJson(json)) {
    // Without the object its category is unknown: nothing can be told apart to delete.
    ZOLTSH_LOG_ERR("removal of [%s] without a readable object: nothing deleted",
                   id != nullptr ? id : "");
    return 0;
  }
  if (!KnownCategory(obj.get_ref_category())) return 0;
  PluginCall call;
  const bool catalogue = ZOLT_SH_CONVERT_OBJECT::RemoveObject(&obj);
  const bool search = ZOLT_SH_FTS_CONVERT_OBJECT::RemoveObject(&obj, Json::Value());
  return catalogue && search ? 0 : 1;
}

int zolt_drive_remove_objects(const char* ns, const char* objects_json) {
  if (!OurNamespace(ns)) return 0;
  Json::Value objects;
  if (ZOLTSH_FAIL_LOG(objects_json == nullptr || !Json::fromString(objects, objects_json) ||
                      !objects.isArray())) {
    return 1;
  }
  ZOLT_DRIVE_OBJECT_LIST list;
  for (const Json::Value& json : objects) {
    ZOLT_DRIVE_OBJECT obj;
    if (ZOLTSH_FAIL_LOG(!obj.fromJson(json))) continue;
    list.push_back(std::move(obj));
  }
  if (list.empty()) return 0;
  PluginCall call;
  const bool catalogue = ZOLT_SH_CONVERT_OBJECT::RemoveObject(&list);
  const bool search = RemoveSearch(list);
  return catalogue && search ? 0 : 1;
}

int zolt_drive_index_all(const char* ns) {
  if (!OurNamespace(ns)) return 0;
  PluginCall call;
  const bool catalogue = ZOLT_SH_CONVERT_OBJECT::IndexAllObjects();
  int failed = 0;
  const bool search = ZOLT_SH_FTS_CONVERT_OBJECT::IndexAllObjects(&failed) >= 0 && failed == 0;
  return catalogue && search ? 0 : 1;
}

int zolt_drive_index_check(const char* ns) {
  if (!OurNamespace(ns)) return 0;
  PluginCall call;
  switch (ZOLTSHCheckTabvaleSchemaState()) {
    case ZOLTSHSchemaState::kCurrent:
      return 0;
    case ZOLTSHSchemaState::kRebuild:
      return 1;
    case ZOLTSHSchemaState::kUnreachable:
      break;
  }
  return 2;
}
