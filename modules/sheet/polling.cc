// "ZOLT.Tabvale.Sheet.Polling": "copy" runs the management "copy" as a background task of the
// host (webapi/api_polling.h) with the same request and the caller as its owner; "copy_status"
// answers the task's state ({"task_id", "state", "finished"} and, once finished, "success" with
// the copy's answer in "data" or its "error"); "copy_stop" stops the task and forgets it.
//
// Tasks live in the namespace "Tabvale" and are kept after their end was read, so a caller may
// poll again. Only the user who started a task sees or stops it: for everyone else its id is
// unknown (117), as is a forged one; an empty id is refused with 114. These methods record their
// failures on the error stack and answer the recorded code; they do not map the stack as the
// other management methods do. The host's calls run as root (ENTERCriticalSection): the task
// records are root's.
//
// Threads: the host's request thread only.
#include <string>

#include "common/runas.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "sheet_frame.h"
#include "sheet_methods.h"
#include "webapi/api_polling.h"

namespace zoltsh::sheet_api {
namespace {

constexpr const char* kTaskPrefix = "Tabvale";

// The request's "task_id" as a text ("" when absent or not a text).
std::string TaskId(const ZOLT::APIRequest* req) {
  const Json::Value& value = req->GetParamRef("task_id", Json::Value::nullSingleton());
  return value.isString() ? value.asString() : "";
}

// A polling object for the caller's request in the namespace of the background copies.
void Prepare(ZOLT::APIPolling& poll, const ZOLT::APIRequest* req) {
  poll.SetRequest(req);
  poll.SetRemoveAttr(false);
  poll.SetPrefixAttr(kTaskPrefix);
}

// The task id of a status or stop call, with `poll` prepared for the caller; "" with the error
// answer set when the caller has no session (105) or sent no id (114).
std::string CheckedTaskId(ZOLT::APIRequest* req, ZOLT::APIResponse* resp, ZOLT::APIPolling& poll) {
  if (req->GetLoginUID() == kNoLoginUid) {
    resp->SetError(kErrNoLogin);
    return "";
  }
  std::string strTaskId = TaskId(req);
  if (ZOLTSH_FAIL_SET(strTaskId.empty(), kErrParams)) {
    resp->SetError(kErrParams);
    return "";
  }
  Prepare(poll, req);
  return strTaskId;
}

}  // namespace

void PollingCopy(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  if (req == nullptr || resp == nullptr) return;
  if (req->GetLoginUID() == kNoLoginUid) {
    resp->SetError(kErrNoLogin);
    return;
  }
  ZOLT::APIPolling poll;
  Prepare(poll, req);
  ENTERCriticalSection;
  poll.Start(resp, Copy, nullptr);
  LEAVECriticalSection;
}

void PollingCopyStatus(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  if (req == nullptr || resp == nullptr) return;
  ZOLT::APIPolling poll;
  const std::string strTaskId = CheckedTaskId(req, resp, poll);
  if (strTaskId.empty()) return;
  Json::Value jsData;
  bool found = false;
  ENTERCriticalSection;
  found = !ZOLTSH_FAIL_SET(!poll.Status(strTaskId, jsData), kErrDefault);
  LEAVECriticalSection;
  if (found) {
    resp->SetSuccess(jsData);
  } else {
    resp->SetError(kErrDefault);
  }
}

void PollingCopyStop(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  if (req == nullptr || resp == nullptr) return;
  ZOLT::APIPolling poll;
  const std::string strTaskId = CheckedTaskId(req, resp, poll);
  if (strTaskId.empty()) return;
  bool stopped = false;
  ENTERCriticalSection;
  stopped = !ZOLTSH_FAIL_SET(!poll.Stop(strTaskId, true), kErrDefault);
  LEAVECriticalSection;
  if (stopped) {
    resp->SetSuccess(Json::Value());
  } else {
    resp->SetError(kErrDefault);
  }
}

}  // namespace zoltsh::sheet_api
