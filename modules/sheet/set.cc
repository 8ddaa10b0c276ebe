// "set": changes the title, description, tags, times and the password of one spreadsheet or of
// many.
//
// Unlike the other methods, "set" starts without an error answer: every path that fails sets its
// own code (117 a password change for several ids, 1033 a wrong old password, 1006 a password
// change of a spreadsheet that has no password, the library's code when the change fails).
//
// A password change needs both "password" (the current one) and "new_password". The document's
// system password is stored again under the new password; the content stays as it is. A
// spreadsheet without a password is refused: storing a system password for it would mark plain
// content as protected and ask its owner for a password that protects nothing. Anything else
// leaves the protection alone: "set" never switches it on or off.
//
// After a successful answer: "set_info" when "title" was given, "reload" when the password
// changed (both only for the ids that were written), then the catalogue's maintenance job.
#include <algorithm>
#include <string>

#include "change_notify.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "encrypt/secret_wipe.h"
#include "encrypt/zoltsh_encrypt.h"
#include "sheet/sheet.h"
#include "sheet_frame.h"
#include "sheet_methods.h"
#include "sheet_param.h"
#include "storable_text.h"

namespace zoltsh::sheet_api {

namespace {

std::string StringMember(const Json::Value& param, const char* key) {
  const Json::Value& value = param[key];
  return value.isString() ? value.asString() : std::string();
}

// Turns a password change into the stored form of the system password under the new password
// ("password" of the parameters). False with the answer's error set when the change is refused;
// `reload` tells whether the password really changed.
bool PreparePasswordChange(MethodContext& ctx, bool& reload) {
  const Json::Value& param = ctx.param;
  std::string password = StringMember(param, "password");
  std::string newPassword = StringMember(param, "new_password");
  zoltsh::SecretWipe wipeOld(password);
  zoltsh::SecretWipe wipeNew(newPassword);
  if (ZOLTSH_FAIL_LOG(param["object_id"].isArray())) {
    ctx.resp->SetError(kErrDefault);
    return false;
  }
  const std::string id = param["object_id"].asString();
  std::string sysPass;
  zoltsh::SecretWipe wipeSys(sysPass);
  if (ZOLTSH_FAIL_SET(!ZOLT_SH_ENCRYPT::CheckSysPass(id, ctx.uid, password, sysPass),
                      ZOLTSH_ERR_PASSWORD)) {
    ctx.resp->SetError(ZOLTSH_ERR_PASSWORD);
    return false;
  }
  if (ZOLTSH_FAIL_SET(sysPass.empty(), ZOLTSH_ERR_USER_INPUT)) {
    ctx.resp->SetError(ZOLTSH_ERR_USER_INPUT);
    return false;
  }
  if (newPassword == password) {
    ctx.param.removeMember("password");
    ctx.param.removeMember("encrypt");
    return true;
  }
  Json::Value stored;
  if (ZOLTSH_FAIL_LOG(!ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(sysPass, newPassword, stored))) {
    ctx.resp->SetError(kErrDefault);
    return false;
  }
  ctx.param["password"].swap(stored);
  reload = true;
  return true;
}

}  // namespace

void Set(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.action = kActionSet;
  options.defaultError = false;
  RunMethod(req, resp, options, [](MethodContext& ctx) {
    const Json::Value& param = ctx.param;
    // A text the catalogue cannot hold would leave a spreadsheet that is never listed again.
    Json::Value stored = param;
    for (const char* name : {"object_id", "password", "new_password"}) stored.removeMember(name);
    if (const std::string bad = MemberWithNul(stored, nullptr); !bad.empty()) {
      ZOLTSH_LOG_ERR("bad parameter %s: a text holds a NUL byte", bad.c_str());
      ctx.resp->SetError(kErrParams, Json::Value());
      return;
    }
    bool reload = false;
    if (!StringMember(param, "password").empty() && !StringMember(param, "new_password").empty()) {
      if (!PreparePasswordChange(ctx, reload)) return;
    } else {
      ctx.param.removeMember("password");
      ctx.param.removeMember("encrypt");
    }
    ctx.param.removeMember("new_password");

    Json::Value response(Json::objectValue);
    if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_SHEET::BatchSet(response, ctx.param))) {
      ctx.resp->SetError(kErrDefault);
      return;
    }
    const Json::Value written = IdsInData(RequestedIds(param["object_id"]), response["data"]);
    ctx.resp->SetSuccess(response);
    if (!written.empty() && param.isMember("title")) {
      RegisterSetInfo(ctx.resp, written, param["title"].asString());
    }
    if (!written.empty() && reload) RegisterEmitIds(ctx.resp, "reload", written);
    RegisterVacuum(ctx.resp);
  });
}

}  // namespace zoltsh::sheet_api
