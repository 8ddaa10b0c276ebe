// A web-API module for the catalogue's tests through a real host: one method that asks the
// catalogue something through the library, as the sheet module's methods will.
//
// "Test.Catalogue" 1 "pinned" {"object_id"}: whether the login user pinned the spreadsheet
// (ZOLTSHIsSheetInShortcut), answered {"pinned": bool, "pid": worker pid}; a failure answers the
// code on the error stack (1001 when the catalogue cannot be reached).
#include <unistd.h>

#include "common/zoltsh_error.h"
#include "shortcut/shortcut.h"
#include "webapi/webapi.h"

namespace {

void Pinned(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  const std::string id = req->GetParamRef("object_id", Json::Value("")).asString();
  const unsigned long long serial = ZOLTSHErrSerialGet();
  const bool pinned = ZOLTSHIsSheetInShortcut(id, req->GetLoginUID());
  if (!pinned && ZOLTSHErrSerialGet() != serial && ZOLTSHErrCodeGet() > 0) {
    resp->SetError(ZOLTSHErrCodeGet(), ZOLTSHErrMsgGet(true));
    return;
  }
  Json::Value out(Json::objectValue);
  out["pinned"] = pinned;
  out["pid"] = static_cast<int>(::getpid());
  resp->SetSuccess(out);
}

const ZOLT::APIHandlerInfo kTable[] = {
    {"Test.Catalogue", 1, "pinned", Pinned},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ZOLT::APIHandlerInfo* GetAPITable() {
  return kTable;
}
