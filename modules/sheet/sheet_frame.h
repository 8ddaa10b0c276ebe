// The frame every management method runs in: the null check, the default error, the login check,
// the parameters, the "requester", the library call and the mapping of the error stack to the
// answer's code.
//
// RunMethod(req, resp, options, body):
//   1. a null request or response logs "req=%p or resp=%p is NULL" and nothing else happens;
//   2. unless options.defaultError is false, the answer is error 117 until the body sets success;
//   3. the login uid; all ones answers 105 unless options.loginRequired is false (the body then
//      acts for the share-link viewer, requester 4294967295);
//   4. with an action, ParmFromReq; null answers 114;
//   5. "requester" = the uid is added to the parameters, and the body runs; an exception it lets
//      through is logged and leaves the error answer;
//   6. when the answer carries an error and this request recorded something on the error stack,
//      the code becomes the stack's first code (when it has one) and the detail the stack's detail
//      object. A code left on the stack by an earlier request of the same worker is never used.
// The body registers its own response callbacks (RegisterVacuum after a successful change).
//
// Threads: the host's request thread only; nothing is kept between requests.
#pragma once

#include <json/value.h>

#include <functional>

#include "webapi/webapi.h"

namespace zoltsh::sheet_api {

inline constexpr unsigned kNoLoginUid = 4294967295u;
inline constexpr int kNoAction = 0;

inline constexpr int kErrNoLogin = 105;
inline constexpr int kErrParams = 114;
inline constexpr int kErrDefault = 117;

struct FrameOptions {
  int action = kNoAction;     // ParmFromReq action; kNoAction: the parameters start as {}
  bool defaultError = true;   // answer 117 unless the body succeeds
  bool loginRequired = true;  // answer 105 without a login
};

struct MethodContext {
  ZOLT::APIRequest* req;
  ZOLT::APIResponse* resp;
  unsigned uid;       // the login uid, kNoLoginUid for a share-link viewer
  Json::Value param;  // parsed parameters with "requester"
};

void RunMethod(ZOLT::APIRequest* req, ZOLT::APIResponse* resp, const FrameOptions& options,
               const std::function<void(MethodContext&)>& body);

// Registers the catalogue's maintenance job to run after the answer (every successful change).
void RegisterVacuum(ZOLT::APIResponse* resp);

}  // namespace zoltsh::sheet_api
