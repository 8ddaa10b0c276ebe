// "copy": copies of one spreadsheet or of a list, optionally with a change of protection, and
// the sources moved to the recycle bin after such a change when the caller's settings ask for it.
//
// Without "ver" the collaboration server first writes out the pending edits of the sources
// ("flush"). One id: its copy is the answer, a failure the error. A list: the answer is the array
// of the copies made; an id whose copy fails (or an element that is not a text) is logged and
// skipped. With a non-empty "password" and at least one copy made, the copied sources go to the
// recycle bin unless the caller's settings file says "copy_delete_orig": false; the
// collaboration server then closes those that did move ("kick_all", then "flush"). Whatever the
// notifications do, the answer stays; the maintenance job follows every answered copy. Texts with
// a NUL byte (the password excepted) are refused with 114: the catalogue could not hold them.
#include <memory>
#include <string>
#include <vector>

#include "common/sio_utils.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "core/zolt_root.h"
#include "json/json_text.h"
#include "sheet/sheet.h"
#include "sheet_frame.h"
#include "sheet_methods.h"
#include "sheet_param.h"
#include "storable_text.h"

namespace zoltsh::sheet_api {
namespace {

constexpr const char* kSettingsPrefix = "/var/packages/Tabvale/target/etc/setting.json.";

struct SheetDestruct {
  void operator()(ZOLT_SH_SHEET* sheet) const { ZOLT_SH_SHEET::Destruct(sheet); }
};
using SheetPtr = std::unique_ptr<ZOLT_SH_SHEET, SheetDestruct>;

// Whether the caller's settings ask to move the sources of a copy that changed protection to the
// recycle bin: "copy_delete_orig", true unless it is the boolean false (also when the file is
// missing or unreadable).
bool DeleteOriginals(unsigned uid) {
  Json::Value settings;
  const std::string path = ZOLTRootPath(kSettingsPrefix + std::to_string(uid));
  if (!Json::fromFile(settings, path) || !settings.isObject()) return true;
  const Json::Value& value = settings["copy_delete_orig"];
  return !value.isBool() || value.asBool();
}

// Copies `param` ("object_id" one text) into `out` as the record JSON of the copy.
bool CopyOne(const std::string& language, const Json::Value& param, Json::Value& out) {
  SheetPtr record(ZOLT_SH_SHEET::Construct(Json::Value()));
  if (ZOLTSH_FAIL_SET(!record, ZOLTSH_ERR_ALLOC)) return false;
  if (ZOLTSH_FAIL_APPEND(!record->Copy(language.c_str(), param))) return false;
  return !ZOLTSH_FAIL_APPEND(!record->dumpJson(Json::Value(Json::objectValue), out));
}

// Moves the sources that were copied to the recycle bin and has the collaboration server close
// the ones that moved.
void RecycleSources(unsigned uid, const std::vector<std::string>& copied) {
  Json::Value param(Json::objectValue);
  param["requester"] = uid;
  param["recycle"] = true;
  Json::Value& ids = param["object_id"] = Json::Value(Json::arrayValue);
  for (const std::string& id : copied) ids.append(id);
  Json::Value response;
  if (ZOLTSH_FAIL_LOG(!ZOLT_SH_SHEET::BatchDelete(response, param))) return;
  std::vector<std::string> moved;
  for (const std::string& id : copied) {
    bool failed = false;
    for (const Json::Value& error : response["errors"]) {
      if (error["object_id"].isString() && error["object_id"].asString() == id) failed = true;
    }
    if (failed) {
      ZOLTSH_LOG_ERR("Failed to move the copied sheet to the recycle bin [%s]", id.c_str());
    } else {
      moved.push_back(id);
    }
  }
  if (moved.empty()) return;
  zoltsh::utils::KickAllAndFlush(zoltsh::utils::VectorToMessage(moved), "");
}

}  // namespace

void Copy(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.action = kActionCopy;
  RunMethod(req, resp, options, [](MethodContext& ctx) {
    if (const std::string bad = MemberWithNul(ctx.param, "password"); !bad.empty()) {
      ZOLTSH_LOG_ERR("bad parameter %s: a text holds a NUL byte", bad.c_str());
      ctx.resp->SetError(kErrParams, Json::Value());
      return;
    }
    // The list of ids leaves the parameters: each copy gets the parameters with one id.
    Json::Value objectId;
    objectId.swap(ctx.param["object_id"]);
    std::vector<std::string> ids;
    if (objectId.isString()) {
      ids.push_back(objectId.asString());
    } else {
      for (const Json::Value& id : objectId) {
        if (id.isString()) ids.push_back(id.asString());
      }
    }
    if (!ctx.param.isMember("ver") && !ids.empty()) zoltsh::utils::TakeSnapshot(ids);

    const std::string language = ctx.req->GetUILanguage();
    std::vector<std::string> copied;
    Json::Value result;
    if (objectId.isString()) {
      ctx.param["object_id"] = objectId;
      if (!CopyOne(language, ctx.param, result)) return;
      copied.push_back(objectId.asString());
    } else {
      result = Json::Value(Json::arrayValue);
      for (const Json::Value& id : objectId) {
        if (!id.isString()) {
          ZOLTSH_LOG_ERR("Sheet Copy Fail[%s]", Json::toString(id).c_str());
          continue;
        }
        ctx.param["object_id"] = id;
        Json::Value one;
        if (!CopyOne(language, ctx.param, one)) {
          ZOLTSH_LOG_ERR("Sheet Copy Fail[%s]", id.asCString());
          continue;
        }
        result.append(Json::Value()).swap(one);
        copied.push_back(id.asString());
      }
    }

    const Json::Value& password = ctx.param["password"];
    if (password.isString() && !password.asString().empty() && !copied.empty() &&
        DeleteOriginals(ctx.uid)) {
      RecycleSources(ctx.uid, copied);
    }
    ctx.resp->SetSuccess(result);
    RegisterVacuum(ctx.resp);
  });
}

}  // namespace zoltsh::sheet_api
