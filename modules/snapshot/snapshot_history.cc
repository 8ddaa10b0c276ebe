// The two read-only methods of the snapshot service that look back at a document: one stored
// version read whole ("ZOLT.Tabvale.Snapshot.History" "get") and the editors of the current
// index with their names ("ZOLT.Tabvale.Snapshot.Editor" "list"). Neither takes the document's
// lock nor sends an event; both read as the login user, so the Drive store refuses (1016) a caller
// who may not read the document as it is now.
#include <json/value.h>

#include <string>
#include <utility>

#include "common/drive_param.h"
#include "common/zoltsh_common.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "snapshot/spreadsheet.h"
#include "snapshot_handler.h"

namespace zoltsh::webapi_handler {
namespace {

// An entry of the index's "editors" that names a user: a non-negative integer that fits a uid.
// Texts, fractions, negative numbers and numbers beyond 32 bits name nobody.
bool IsEditorUid(const Json::Value& entry) {
  return (entry.type() == Json::uintValue || entry.type() == Json::intValue) && entry.isUInt();
}

}  // namespace

void SnapshotHandler::GetHistory_v1() {
  const unsigned uid = m_request->GetLoginUID();
  const std::string objectId = ParamString("object_id");
  const std::string version = ParamString("ver");
  const std::string password = ParamString("password");

  // The store reads an empty version name as the current version; a history read names one.
  if (version.empty()) {
    ZOLTSH_LOG_ERR("Failed to load from zoltdrive: no version given for %s", objectId.c_str());
    ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
  }
  Json::Value request = GetDriveParamTmplate(uid, objectId);
  request["field"]["text"] = true;
  request["field"]["metatext"] = true;
  request["version"] = version;

  ZOLT_DRIVE_OBJECT object;
  if (!object.Get(request)) {
    ZOLTSH_LOG_ERR("Failed to load from zoltdrive: %s version %s", objectId.c_str(),
                   version.c_str());
    ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
  }

  // The version's own stored password first, then the document's current one: the system
  // password never changes, the document password may have since this version was written.
  const Json::Value& metatext = object.get_ref_metatext();
  std::string sysPass;
  if (!ZOLT_SH_ENCRYPT::GetVersionSysPass(
          objectId, uid, metatext.isNull() ? Json::Value(Json::objectValue) : metatext, password,
          sysPass)) {
    ZOLTSH_THROW(NoPassError, "no Password", ZOLTSH_ERR_PASSWORD);
  }

  Json::Value& text = object.get_ref_text();
  Json::Value answer(Json::objectValue);
  if (!ZOLTSHSwapAllSheetContentWithoutDeleted(text, sysPass, answer)) {
    ZOLTSH_LOG_ERR("Invalid index file format");
    ZOLTSH_THROW(SpreadSheetNotFound, "spreadSheet not found", ZOLTSH_ERR_INDEX_MISSING);
  }
  const Json::Value& title = text["title"];
  answer["title"] = title.isString() ? title.asString() : std::string();
  m_response->SetSuccess(std::move(answer));
}

void SnapshotHandler::ListEditor_v1() {
  const std::string objectId = ParamString("object_id");

  SpreadSheet spreadsheet;
  spreadsheet.LoadFromDrive(GetDriveParamForIndex(objectId), ParamString("password"));

  Json::Value answer(Json::objectValue);
  Json::Value& editors = answer["editors"] = Json::Value(Json::arrayValue);
  const Json::Value& stored = spreadsheet.GetEditors();
  if (stored.isArray()) {
    for (const Json::Value& entry : stored) {
      if (!IsEditorUid(entry)) continue;
      Json::Value editor(Json::objectValue);
      editor["uid"] = static_cast<Json::Int64>(entry.asUInt());
      editor["name"] = ZOLTSHGetUsername(entry.asUInt());
      editors.append(std::move(editor));
    }
  }
  m_response->SetSuccess(std::move(answer));
}

}  // namespace zoltsh::webapi_handler
