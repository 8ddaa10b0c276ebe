// "get": the record of one spreadsheet for its viewer; "idle": a call that keeps a session alive.
//
// "get" serves callers without a session too (the viewer of a share link, requester 4294967295),
// who are shown public spreadsheets only: the Drive store reads as the requester. The answer is
// every key of the record, the sharing settings as the viewer may see them (only the owner sees
// the users and groups a spreadsheet is shared with). With "field" {"index": true} the document
// index is included, decrypted with "password" for a protected spreadsheet (1033 otherwise).
// A spreadsheet whose owner may no longer use the application answers 1012. Library failures
// answer the code the library recorded, also when the catalogue could not be asked for the
// viewer's shortcut flag (the record would be answered with a flag that may be wrong). Neither
// method changes anything.
#include <json/value.h>

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "common/zoltsh_perm.h"
#include "sheet/sheet.h"
#include "sheet_frame.h"
#include "sheet_methods.h"
#include "sheet_param.h"

namespace zoltsh::sheet_api {
namespace {

void GetBody(MethodContext& ctx) {
  ZOLTSHSheetPtr record(ZOLT_SH_SHEET::Construct(Json::Value()));
  if (ZOLTSH_FAIL_SET(!record, ZOLTSH_ERR_ALLOC)) return;
  // Get reads the store, and the catalogue only for the viewer's shortcut flag, whose lookup
  // failure Get records but does not report: a record with a flag that could not be read is not
  // answered as if it were whole.
  const unsigned long long serial = ZOLTSHErrSerialGet();
  if (ZOLTSH_FAIL_APPEND(!record->Get(ctx.param))) return;
  if (ZOLTSH_FAIL_APPEND(ZOLTSHErrSerialGet() != serial)) return;
  if (ZOLTSH_FAIL_SET(!ZOLTSHHasTabvalePriv(record->GetOwner(), true), ZOLTSH_ERR_NO_PERMISSION)) {
    ctx.resp->SetError(ZOLTSH_ERR_NO_PERMISSION, Json::Value());
    return;
  }
  const Json::Value& field = ctx.param["field"];
  Json::Value out;
  record->dumpJson(field.isNull() ? Json::Value(Json::objectValue) : field, out);
  ctx.resp->SetSuccess(out);
}

}  // namespace

void Get(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.action = kActionGet;
  options.loginRequired = false;
  RunMethod(req, resp, options, GetBody);
}

void Idle(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.loginRequired = false;  // shows nothing; the host admits only sessions anyway
  RunMethod(req, resp, options, [](MethodContext& ctx) { ctx.resp->SetSuccess(Json::Value()); });
}

}  // namespace zoltsh::sheet_api
