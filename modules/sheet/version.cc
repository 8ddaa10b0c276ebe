// "ZOLT.Tabvale.Sheet.Version": the earlier versions of one spreadsheet, listed, read and
// restored.
//
// "list" (parameters of action 109) answers {"versions", "count", "offset", "total"}: each
// version's record as the Drive store describes it, its "id" the running number in the answer (1,
// 2, ...), the editors of its commit message as user names (uids only: other entries are
// dropped); "total" counts the listable versions when "filter" asks for them ({"listable": true})
// and all versions otherwise. "get" (action 108) answers {"version": the record of version "ver"}.
// Both read the store with the caller's rights; a failed read answers 117 with the store's code in
// the detail.
//
// "restore" (action 110) first asks the collaboration server to store the spreadsheet's pending
// edits, then makes version "ver" the current one (the request's "password" opens a protected
// version, also after a password change). After the answer, "reload" [[object_id]] tells the
// editors to load it again, then the catalogue's maintenance job runs.
//
// A version is named by the store's version name: a decimal number, so "/", ".." or any other
// text names no version. Threads: the host's request thread only.
#include <json/value.h>

#include <memory>
#include <string>

#include "change_notify.h"
#include "common/sio_utils.h"
#include "common/zoltsh_common.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "sheet/sheet.h"
#include "sheet_frame.h"
#include "sheet_methods.h"
#include "sheet_param.h"

namespace zoltsh::sheet_api {

namespace {

constexpr const char* kNamespace = "Tabvale";

// The Drive request of the version methods: the parsed parameters with "id" and "ns".
Json::Value DriveRequest(const MethodContext& ctx) {
  Json::Value request = ctx.param;
  request["id"] = ctx.param["object_id"];
  request["ns"] = kNamespace;
  return request;
}

// The editors of a commit message as user names; entries that are no uid are dropped.
Json::Value EditorNames(const Json::Value& editors) {
  Json::Value names(Json::arrayValue);
  for (const Json::Value& editor : editors) {
    if (editor.isBool() || !editor.isUInt()) continue;
    names.append(ZOLTSHGetUsername(static_cast<uid_t>(editor.asUInt())));
  }
  return names;
}

}  // namespace

void ListVersion(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.action = kActionVersionList;
  RunMethod(req, resp, options, [](MethodContext& ctx) {
    const Json::Value request = DriveRequest(ctx);
    ZOLT_DRIVE_OBJECT_VERSION_LIST list;
    int total = 0, listableTotal = 0;
    if (ZOLTSH_FAIL_LOG(list.ListVersion(request, total, listableTotal) < 0)) return;

    Json::Value versions(Json::arrayValue);
    Json::ArrayIndex number = 0;
    for (const ZOLT_DRIVE_OBJECT_VERSION& version : list) {
      Json::Value json;
      if (ZOLTSH_FAIL_LOG(!version.toJson(Json::Value(), json))) return;
      json["id"] = ++number;
      Json::Value& commitMsg = json["commit_msg"];
      if (commitMsg.isObject() && commitMsg.isMember("editors")) {
        Json::Value names = EditorNames(commitMsg["editors"]);
        commitMsg["editors"].swap(names);
      }
      versions.append(Json::Value()).swap(json);
    }
    const Json::Value& filter = ctx.param["filter"];
    const bool listableOnly =
        filter.isObject() && filter["listable"].isBool() && filter["listable"].asBool();

    Json::Value answer(Json::objectValue);
    answer["count"] = versions.size();
    answer["versions"].swap(versions);
    answer["offset"] = ctx.param["offset"].isIntegral() ? ctx.param["offset"] : Json::Value(0);
    answer["total"] = listableOnly ? listableTotal : total;
    ctx.resp->SetSuccess(answer);
  });
}

void GetVersion(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.action = kActionVersionGet;
  RunMethod(req, resp, options, [](MethodContext& ctx) {
    ZOLT_DRIVE_OBJECT_VERSION version;
    if (ZOLTSH_FAIL_LOG(!version.Get(DriveRequest(ctx)))) return;
    Json::Value answer(Json::objectValue);
    if (ZOLTSH_FAIL_LOG(!version.toJson(Json::Value(), answer["version"]))) return;
    ctx.resp->SetSuccess(answer);
  });
}

void RestoreVersion(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.action = kActionVersionRestore;
  RunMethod(req, resp, options, [](MethodContext& ctx) {
    const std::string id = ctx.param["object_id"].asString();
    utils::TakeSnapshot(id);
    const Json::Value& given = ctx.req->GetParamRef("password", Json::Value());
    const std::string password = given.isString() ? given.asString() : std::string();
    Json::Value response(Json::objectValue);
    if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_SHEET::RestoreVersion(response, ctx.param, password))) return;
    ctx.resp->SetSuccess(response);
    RegisterEmitIds(ctx.resp, "reload", Json::Value(id));
    RegisterVacuum(ctx.resp);
  });
}

}  // namespace zoltsh::sheet_api
