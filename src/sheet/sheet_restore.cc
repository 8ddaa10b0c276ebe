// Bringing a spreadsheet back from the recycle bin (contract in sheet/sheet.h).
#include <string>

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "sheet/sheet.h"
#include "sheet/sheet_impl.h"
#include "sheet/sheet_lifecycle.h"

using namespace zoltsh::sheet_internal;
using namespace zoltsh::sheet_lifecycle;

// Only a spreadsheet whose text marks it as in the recycle bin is restored; the object is read
// first so that the write can name the version it saw.
bool ZOLT_SH_SHEET::Restore(const Json::Value& param) {
  unsigned requester = 0;
  std::string id;
  if (ZOLTSH_FAIL_SET(!ReadRequester(param, requester) || !ReadObjectId(param, id),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  Json::Value request(Json::objectValue);
  request["ns"] = kNamespace;
  request["id"] = id;
  request["requester"] = requester;
  request["field"]["text"]["recycle"] = true;
  request["field"]["text"]["parent_id"] = true;
  ZOLT_DRIVE_OBJECT obj;
  if (ZOLTSH_FAIL_SET(!obj.Get(request), ZOLTSH_ERR_DRIVE_GET)) return false;
  if (ZOLTSH_FAIL_SET(!BoolMember(obj.get_ref_text(), "recycle"), ZOLTSH_ERR_NOT_IN_RECYCLE)) {
    return false;
  }

  // The same request is reused for the write: the field selection is dropped, the version just
  // read is named, parent_id is written as null and recycle as false.
  request.removeMember("field");
  request["version"] = obj.get_ref_version();
  request["text"]["parent_id"] = Json::Value();
  request["text"]["recycle"] = false;
  return !ZOLTSH_FAIL_SET(!obj.Set(request), ZOLTSH_ERR_DRIVE_SET);
}
