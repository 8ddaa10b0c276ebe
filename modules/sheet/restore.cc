// "restore": brings spreadsheets back from the recycle bin, one id or an array of them.
//
// An array is restored one id after the other and stops at the first failure (a non-string id:
// 1010; a failed restore: the library's code); the ids restored before it stay restored, and the
// answer is the error. An array of no ids or of more ids than the other batch methods take (1000)
// is refused as a whole (1006) before anything is restored. Success answers null and registers
// the catalogue's maintenance job.
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "sheet/sheet.h"
#include "sheet_frame.h"
#include "sheet_methods.h"
#include "sheet_param.h"

namespace zoltsh::sheet_api {

namespace {

// The most ids one call restores, as for the other batch methods.
constexpr Json::ArrayIndex kMaxRestoreIds = 1000;

}  // namespace

void Restore(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.action = kActionRestore;
  RunMethod(req, resp, options, [](MethodContext& ctx) {
    const Json::Value& ids = ctx.param["object_id"];
    if (ids.isArray()) {
      if (ZOLTSH_FAIL_SET(ids.empty() || ids.size() > kMaxRestoreIds, ZOLTSH_ERR_USER_INPUT)) {
        return;
      }
      Json::Value one = ctx.param;
      for (const Json::Value& id : ids) {
        if (ZOLTSH_FAIL_SET(!id.isString(), ZOLTSH_ERR_BAD_PARAMETER)) return;
        one["object_id"] = id;
        if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_SHEET::Restore(one))) return;
      }
    } else if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_SHEET::Restore(ctx.param))) {
      return;
    }
    ctx.resp->SetSuccess(Json::Value());
    RegisterVacuum(ctx.resp);
  });
}

}  // namespace zoltsh::sheet_api
