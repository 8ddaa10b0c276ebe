// The method frame of the management module (contract in sheet_frame.h).
#include "sheet_frame.h"

#include <exception>

#include "common/zoltsh_db.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "sheet_param.h"

namespace zoltsh::sheet_api {

// Checks the request, builds the parameters, runs `body`, then settles the answer's code from what
// this request recorded on the error stack.
void RunMethod(ZOLT::APIRequest* req, ZOLT::APIResponse* resp, const FrameOptions& options,
               const std::function<void(MethodContext&)>& body) {
  if (req == nullptr || resp == nullptr) {
    ZOLTSH_LOG_ERR("req=%p or resp=%p is NULL", static_cast<void*>(req), static_cast<void*>(resp));
    return;
  }
  // The error stack is process-wide and a worker serves many requests: only what this request
  // recorded may decide its code.
  const unsigned long long serialBefore = ZOLTSHErrSerialGet();
  // A body that returns without SetSuccess then answers kErrDefault.
  if (options.defaultError) resp->SetError(kErrDefault, Json::Value());
  MethodContext ctx{req, resp, req->GetLoginUID(), Json::Value()};
  if (ctx.uid == kNoLoginUid && options.loginRequired) {
    ZOLTSH_LOG_ERR("Failed to get login uid");
    resp->SetError(kErrNoLogin, Json::Value());
    return;
  }
  if (options.action != kNoAction) {
    // A null result means the parameters were refused: the answer is kErrParams and the body never
    // runs.
    ctx.param = ParmFromReq(options.action, req);
    if (ctx.param.isNull()) {
      resp->SetError(kErrParams, Json::Value());
      return;
    }
  } else {
    ctx.param = Json::Value(Json::objectValue);
  }
  // Every body sees the caller as "requester", kNoLoginUid too when no login is required.
  ctx.param["requester"] = ctx.uid;
  try {
    body(ctx);
  } catch (const zoltsh::ZoltError& e) {
    ZOLTSyslog(LOG_ERR, "%s:%d %s", e.file.c_str(), e.line, e.what());
    resp->SetError(e.code > 0 ? e.code : kErrDefault, Json::Value());
  } catch (const std::exception& e) {
    ZOLTSH_LOG_ERR("error: %s", e.what());
    resp->SetError(kErrDefault, Json::Value());
  }
  // A successful answer stays as the body set it.
  if (resp->GetError() == 0) return;
  int code = resp->GetError();
  // The recorded code replaces the answer's only when this request recorded one above zero, e.g. a
  // body answering kErrDefault after the library recorded 1033 answers 1033.
  if (ZOLTSHErrSerialGet() != serialBefore && ZOLTSHErrCodeGet() > 0) code = ZOLTSHErrCodeGet();
  resp->SetError(code, ZOLTSHErrMsgGet(ZOLTSHErrSerialGet() != serialBefore));
}

// The catalogue check is the answer's callback, with no data of its own.
void RegisterVacuum(ZOLT::APIResponse* resp) {
  resp->SetCallbackFunc(ZOLTSHDBCheckVaccum, nullptr);
}

}  // namespace zoltsh::sheet_api
