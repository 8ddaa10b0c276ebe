// The handlers of the management module's method table (main.cc), one per method. Each runs in
// the frame of sheet_frame.h; the files named here hold them.
#pragma once

#include "webapi/webapi.h"

namespace zoltsh::sheet_api {

void List(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);          // list.cc
void Get(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);           // get.cc
void Idle(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);          // get.cc
void Set(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);           // set.cc
void Delete(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);        // delete.cc
void Clean(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);         // delete.cc
void Restore(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);       // restore.cc
void Create(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);        // create.cc
void Copy(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);          // copy.cc
void CheckEncrypt(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);  // check.cc

// Background copies ("ZOLT.Tabvale.Sheet.Polling" copy, copy_status, copy_stop): polling.cc
void PollingCopy(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);
void PollingCopyStatus(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);
void PollingCopyStop(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);

// "ZOLT.Tabvale.Sheet.Version" "list", "get" and "restore".
void ListVersion(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);     // version.cc
void GetVersion(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);      // version.cc
void RestoreVersion(ZOLT::APIRequest* req, ZOLT::APIResponse* resp);  // version.cc

}  // namespace zoltsh::sheet_api
