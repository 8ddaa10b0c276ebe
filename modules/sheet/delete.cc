// "delete": moves spreadsheets to the recycle bin ("recycle" true) or deletes them for good;
// "clean": empties the caller's recycle bin.
//
// After a delete the collaboration server closes the documents in every editor, before the answer:
// "kick_all" [ids, "delete"] and then "flush" [ids] on one connection for a move to the recycle
// bin, "kick_all" [ids] for a deletion for good. Only the ids the library did not report as
// failed are named: a user who may not delete a spreadsheet cannot close it in its editors either.
// A failed notification is logged and leaves the answer as it is.
//
// Both register the catalogue's maintenance job after a successful answer.
#include <string>

#include "change_notify.h"
#include "common/sio_utils.h"
#include "common/zoltsh_log.h"
#include "sheet/sheet.h"
#include "sheet_frame.h"
#include "sheet_methods.h"
#include "sheet_param.h"

namespace zoltsh::sheet_api {

namespace {

// Answers {"errors": [...]} when some failed, else {}.
Json::Value BatchAnswer(Json::Value& response) {
  Json::Value answer(Json::objectValue);
  if (response["errors"].isArray() && !response["errors"].empty()) {
    answer["errors"].swap(response["errors"]);
  }
  return answer;
}

}  // namespace

void Delete(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.action = kActionDelete;
  RunMethod(req, resp, options, [](MethodContext& ctx) {
    const Json::Value& param = ctx.param;
    Json::Value response(Json::objectValue);
    if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_SHEET::BatchDelete(response, param))) return;

    const Json::Value done = IdsWithoutErrors(RequestedIds(param["object_id"]), response["errors"]);
    if (!done.empty()) {
      const sio::message::ptr ids = utils::ParamObjectIdToMessage(done);
      if (param["recycle"].isBool() && param["recycle"].asBool()) {
        utils::KickAllAndFlush(ids, "delete");  // logs its own failures
      } else if (!utils::Emit("kick_all", sio::message::list(ids), kNotifyTimeout)) {
        ZOLTSH_LOG_ERR("Failed to kick all");
      }
    }
    ctx.resp->SetSuccess(BatchAnswer(response));
    RegisterVacuum(ctx.resp);
  });
}

void Clean(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  RunMethod(req, resp, FrameOptions{}, [](MethodContext& ctx) {
    Json::Value response(Json::objectValue);  // the parameters are just {"requester"}
    if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_SHEET::Clean(response, ctx.param))) return;
    ctx.resp->SetSuccess(BatchAnswer(response));
    RegisterVacuum(ctx.resp);
  });
}

}  // namespace zoltsh::sheet_api
