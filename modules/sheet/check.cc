// "check" of ZOLT.Tabvale.Sheet.Encrypt: whether the caller may open a spreadsheet with the
// password he gives (the share-link page asks before it opens a protected spreadsheet).
//
// Served to callers without a session too (requester 4294967295), for whom the public share alone
// counts and whose spreadsheet's owner must still hold the application privilege. A spreadsheet
// in the recycle bin counts as absent for anyone but its owner and the system, as "get" treats it.
// Answers null when the caller has a permission and, for a protected spreadsheet, the password
// opens it. A library failure (the catalogue, the permission evaluation, a wrong password: 1033)
// answers the code the library recorded. A spreadsheet the caller may not see, or that does not
// exist, sets no answer at all: the host answers such a call with an error of its own, and the
// two cases cannot be told apart.
#include <json/value.h>

#include <string>

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "common/zoltsh_perm.h"
#include "encrypt/zoltsh_encrypt.h"
#include "sheet/sheet.h"
#include "sheet_frame.h"
#include "sheet_methods.h"

namespace zoltsh::sheet_api {
namespace {

void CheckBody(MethodContext& ctx) {
  const Json::Value& idParam = ctx.req->GetParamRef("object_id", Json::Value::nullSingleton());
  const std::string objectId = idParam.isString() ? idParam.asString() : "";
  const std::string password = ctx.req->GetAndCheckString("password", 0).Get();

  ZOLTSHSheetPtr record(ZOLT_SH_SHEET::Construct(Json::Value()));
  if (ZOLTSH_FAIL_SET(!record, ZOLTSH_ERR_ALLOC)) {
    ctx.resp->SetError(kErrDefault, Json::Value());
    return;
  }
  // Whether a failing call recorded an error (a library failure) or only found nothing.
  const unsigned long long serial = ZOLTSHErrSerialGet();
  auto failed = [&] {
    if (ZOLTSHErrSerialGet() != serial) ctx.resp->SetError(kErrDefault, Json::Value());
  };

  Json::Value query(Json::objectValue);
  query["object_id"] = objectId;
  if (ZOLTSH_FAIL_LOG(!record->GetFromDB(query))) return failed();
  const unsigned owner = record->GetOwner();
  if (ZOLTSH_FAIL_LOG(ctx.uid == kNoLoginUid && !ZOLTSHHasTabvalePriv(owner, true))) return;
  if (ZOLTSH_FAIL_LOG(record->GetRecycle() && ctx.uid != owner && ctx.uid != 0)) return;
  std::string perm;
  if (ZOLTSH_FAIL_LOG(!ZOLTSHGetPerm(objectId, ctx.uid, perm))) return failed();
  if (ZOLTSH_FAIL_LOG(perm.empty())) return;
  if (record->GetEncrypt() &&
      ZOLTSH_FAIL_APPEND(!ZOLT_SH_ENCRYPT::CheckSysPass(objectId, ctx.uid, password))) {
    return failed();
  }
  ctx.resp->SetSuccess(Json::Value());
}

}  // namespace

void CheckEncrypt(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.defaultError = false;
  options.loginRequired = false;
  RunMethod(req, resp, options, CheckBody);
}

}  // namespace zoltsh::sheet_api
