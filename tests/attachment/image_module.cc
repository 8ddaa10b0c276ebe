// A web-API module for the attachment tests: serves a picture of a spreadsheet as the answer, the
// way the image download interface does, so that the tests see the answer a browser gets.
// API "Test.Image" version 1, method "download" with "object_id" and "image_id".
#include <string>

#include "attachment/image_controller.h"
#include "common/zoltsh_error.h"
#include "webapi/webapi.h"

namespace {

void Download(ZOLT::APIRequest* req, ZOLT::APIResponse* res) {
  res->SetEnableOutput(false);
  try {
    zoltsh::attachment::ImageController controller(req->GetLoginUID(),
                                                   req->GetParam("object_id", "").asString());
    controller.Download(req->GetParam("image_id", "").asString());
    res->SetSuccess();
  } catch (const zoltsh::ZoltError& e) {
    // Nothing was written: the host answers the error.
    res->SetEnableOutput(true);
    res->SetError(e.code);
  }
}

const ZOLT::APIHandlerInfo gTable[] = {
    {"Test.Image", 1, "download", Download},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) const ZOLT::APIHandlerInfo* GetAPITable() { return gTable; }
}
