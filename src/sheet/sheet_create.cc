// Creating a spreadsheet in the Drive store (contract in sheet/sheet.h).
#include <string>
#include <vector>

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "link/link.h"
#include "sheet/sheet.h"
#include "sheet/sheet_impl.h"
#include "sheet/sheet_lifecycle.h"

using namespace zoltsh::sheet_internal;
using namespace zoltsh::sheet_lifecycle;

namespace {

// A key belongs to the document when it is "index" or begins with "sh_"; rfind from position 0
// only matches a prefix, so "sh_2" moves into the text while "shape" stays in data.
bool IsDocumentKey(const std::string& key) { return key == "index" || key.rfind("sh_", 0) == 0; }

}  // namespace

bool ZOLT_SH_SHEET::Create(Json::Value& response, Json::Value& data) {
  unsigned requester = 0;
  if (ZOLTSH_FAIL_SET(!PrepareResponse(response), ZOLTSH_ERR_BAD_PARAMETER)) return false;
  if (ZOLTSH_FAIL_SET(!ReadRequester(data, requester) || !CheckCommonMembers(data),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }

  Json::Value request(Json::objectValue);
  request["ns"] = kNamespace;
  request["category"] = "sheet";
  Json::Value& text = request["text"];
  text = Json::Value(Json::objectValue);
  text["title"] = data.isMember("title") ? data["title"] : Json::Value();
  text["link_id"] = ZOLT_SH_LINK::CreateId();
  request["requester"] = requester;
  request["owner"] = requester;
  CopyMembers(data, {"ctime", "mtime"}, request);

  // The document moves into the request: a large spreadsheet is never copied.
  std::vector<std::string> moved;
  // Document keys are collected before any member is moved, so the second loop works from a fixed
  // list of names.
  for (const std::string& key : data.getMemberNames()) {
    if (IsDocumentKey(key)) moved.push_back(key);
  }
  for (const std::string& key : moved) {
    // The swap moves the sheet's content into the request without copying it, and the removal then
    // drops the emptied member so data no longer holds it.
    data[key].swap(text[key]);
    data.removeMember(key);
  }

  if (data.isMember("title")) text["title"] = data["title"];
  if (data.isMember("brief")) text["brief"] = data["brief"];
  Json::Value& metatext = request["metatext"];
  metatext = Json::Value(Json::objectValue);
  ProtectionMembers(data, metatext);
  // Tags live in metatext, where everything else reads them.
  if (data.isMember("tag")) metatext["tag"] = data["tag"];
  CopyMembers(data, {"attachment", "assign_thumb"}, request);

  // Values the caller already set in the commit message win: first_version defaults to true, and
  // listable becomes false only when a title or attachment was given.
  Json::Value commitMsg = CommitMsg(data);
  if (!commitMsg.isMember("first_version")) commitMsg["first_version"] = true;
  if ((data.isMember("title") || data.isMember("attachment")) && !commitMsg.isMember("listable")) {
    commitMsg["listable"] = false;
  }
  request["commit_msg"].swap(commitMsg);

  ZOLT_DRIVE_OBJECT obj;
  if (ZOLTSH_FAIL_SET(!obj.Create(request), ZOLTSH_ERR_DRIVE_CREATE)) return false;
  // The response is filled from the object the store returns, with the acl shown as the requester
  // may see it.
  driveObjToJson(obj, requester, response);
  return true;
}
