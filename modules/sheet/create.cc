// "create": a new spreadsheet of one empty sheet for the caller, plain or protected by the
// "password" given.
//
// The caller's account type comes from the login name (a backslash: a domain account, else an at
// sign: an LDAP account, else a local one; no name: none) and the platform's user-home service
// must be on for that type, else 1021 (domain, LDAP) or 1008 (local, none). A protected
// spreadsheet gets a random system password that encrypts its content and is itself stored under
// the user's password. Texts with a NUL byte (the password excepted) are refused with 114: the
// catalogue could not hold them. The answer is the new object; the maintenance job follows.
#include <iterator>
#include <string>

#include "account/zolt_user.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "encrypt/zoltsh_encrypt.h"
#include "sheet/sheet.h"
#include "sheet_frame.h"
#include "sheet_methods.h"
#include "sheet_param.h"
#include "snapshot/spreadsheet.h"
#include "storable_text.h"

namespace zoltsh::sheet_api {
namespace {

int AccountTypeOf(const std::string& loginName) {
  if (loginName.empty()) return ZOLT_USER_TYPE_NONE;
  if (loginName.find('\\') != std::string::npos) return ZOLT_USER_TYPE_DOMAIN;
  if (loginName.find('@') != std::string::npos) return ZOLT_USER_TYPE_LDAP;
  return ZOLT_USER_TYPE_LOCAL;
}

// True when the user-home service is on for the caller's account type; otherwise the answer's
// code is set.
bool HomeServiceEnabled(const std::string& loginName, ZOLT::APIResponse* resp) {
  const int type = AccountTypeOf(loginName);
  const int enabled = ZOLTUserHomeIsEnabled(type);
  if (enabled == 1) return true;
  const bool directory = type == ZOLT_USER_TYPE_DOMAIN || type == ZOLT_USER_TYPE_LDAP;
  const int code = directory ? ZOLTSH_ERR_HOME_SERVICE_DISABLED : ZOLTSH_ERR_HOME_DISABLED;
  ZOLTSH_FAIL_SET_DETAIL(1 != enabled, code, loginName.c_str());
  resp->SetError(code, Json::Value());
  return false;
}

}  // namespace

void Create(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.action = kActionCreate;
  RunMethod(req, resp, options, [](MethodContext& ctx) {
    if (const std::string bad = MemberWithNul(ctx.param, "password"); !bad.empty()) {
      ZOLTSH_LOG_ERR("bad parameter %s: a text holds a NUL byte", bad.c_str());
      ctx.resp->SetError(kErrParams, Json::Value());
      return;
    }
    if (!HomeServiceEnabled(ctx.req->GetLoginUserName(), ctx.resp)) return;

    const std::string password = ctx.req->GetAndCheckString("password", 0).Get();
    std::string sysPass;
    if (!password.empty()) {
      if (ZOLTSH_FAIL_LOG(!ZOLT_SH_ENCRYPT::GenRandPassword(sysPass)) ||
          ZOLTSH_FAIL_APPEND(
              !ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(sysPass, password, ctx.param["password"]))) {
        ctx.resp->SetError(kErrDefault, Json::Value());
        return;
      }
    } else {
      ctx.param.removeMember("password");
      ctx.param.removeMember("encrypt");
    }

    zoltsh::SpreadSheet doc;
    doc.CreateSheet("", true);
    const unsigned editors[] = {ctx.uid};
    doc.SetEditors(std::begin(editors), std::end(editors));
    doc.toDriveText(ctx.param, sysPass);

    Json::Value created;
    if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_SHEET::Create(created, ctx.param))) return;
    ctx.resp->SetSuccess(created);
    RegisterVacuum(ctx.resp);
  });
}

}  // namespace zoltsh::sheet_api
