#include "snapshot_handler.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/drive_param.h"
#include "common/extra_auth.h"
#include "common/json_utils.h"
#include "common/named_mutex.h"
#include "common/runas.h"
#include "common/sio_utils.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "queue_file.h"
#include "snapshot/executor.h"

namespace zoltsh::webapi_handler {
namespace {

constexpr int kLockWait = 5000000;  // microseconds
constexpr int kPermRo = 100;
constexpr int kPermRw = 200;
constexpr const char* kTabEvent = "tab";
constexpr int kTabTimeout = 20;  // seconds

// Before a document's lock is taken: the object exists and `uid` may change it. Otherwise throws
// what the load (1016: no such object, an id the store cannot hold, no right to read) or the save
// (1015: read-only) would have thrown, with the store's code (1007, 1006, 1012) for the detail. So
// nobody makes the system create, or wait for, a lock of an object that they cannot change.
void CheckWritable(unsigned uid, const std::string& objectId) {
  int level = 0;
  if (ZOLT_DRIVE_OBJECT::CheckPerm(GetDriveParamTmplate(uid, objectId), kPermRw, level)) return;
  if (level >= kPermRo) {
    ZOLTSH_LOG_ERR("Failed to set zoltdrive: uid %u may not change %s", uid, objectId.c_str());
    ZOLTSH_THROW(ZoltDriveSetError, "set zoltdrive error", ZOLTSH_ERR_DRIVE_SET);
  }
  ZOLTSH_LOG_ERR("Failed to load from zoltdrive: %s", objectId.c_str());
  ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
}

// The document's named lock, taken or 1000 "Cannot acquire mutex". Released by the destructor on
// every path.
std::unique_ptr<utils::NamedMutex> LockDocument(const std::string& objectId) {
  auto lock = std::make_unique<utils::NamedMutex>(objectId);
  if (!lock->Acquire(kLockWait)) {
    ZOLTSH_THROW(ZoltError, "Cannot acquire mutex", ZOLTSH_ERR_OPERATION_FAILED);
  }
  return lock;
}

// getTabMessage plus "title".
sio::message::ptr TabMessage(const std::string& cmd, const std::string& objectId,
                             const std::string& sheetId, const std::string& clientId,
                             const std::string* title) {
  sio::message::ptr payload = utils::getTabMessage(cmd, objectId, sheetId, clientId);
  if (title != nullptr) payload->insert("title", *title);
  return payload;
}

// Marks in selection every sheet the commands name, the actions of compound commands included
// (one level: the executor rejects a compound inside a compound).
void SelectCommandSheets(const Json::Value& commands, Json::Value& selection, int depth) {
  if (depth > 1) {
    ZOLTSH_LOG_ERR("Compound can not contain a compound command");
    return;
  }
  for (const Json::Value& command : commands) {
    if (!command.isObject()) continue;
    const Json::Value& cmd = command["cmd"];
    if (cmd.isString() && cmd.asString() == "compound") {
      const Json::Value& actions = command["actions"];
      if (actions.isArray()) SelectCommandSheets(actions, selection, depth + 1);
      continue;
    }
    const Json::Value& id = command["id"];
    if (id.isString()) selection[id.asString()] = true;
  }
}

}  // namespace

std::string SnapshotHandler::ParamString(const char* name) const {
  const Json::Value& value = m_request->GetParamRef(name, Json::Value::nullSingleton());
  return value.isString() ? value.asString() : std::string();
}

std::string SnapshotHandler::ParamAsString(const char* name) const {
  return m_request->GetParamRef(name, Json::Value::nullSingleton()).asString();
}

void SnapshotHandler::RegisterTabEvent(sio::message::ptr payload) {
  auto arg = std::make_unique<utils::CallbackArg>();
  arg->event = kTabEvent;
  arg->list.push(std::move(payload));
  arg->timeout = kTabTimeout;
  // The host owns the argument from here on; WebAPIEmitCallback deletes it.
  m_response->SetCallbackFunc(utils::WebAPIEmitCallback, arg.release());
}

Json::Value SnapshotHandler::GetDriveParamForIndex(const std::string& objectId) {
  Json::Value request = GetDriveParamTmplate(m_request->GetLoginUID(), objectId);
  request["field"] = Json::Value(Json::objectValue);
  request["field"]["text"]["index"] = true;
  request["field"]["metatext"] = true;
  return request;
}

void SnapshotHandler::SaveSpreadSheetToDrive(SpreadSheet& spreadsheet,
                                             const std::string& objectId) {
  Json::Value request = GetDriveParamTmplate(m_request->GetLoginUID(), objectId);
  request["commit_msg"]["listable"] = true;
  request["commit_msg"]["editors"] = Json::Value(Json::arrayValue);
  request["commit_msg"]["editors"].append(static_cast<Json::UInt>(m_request->GetLoginUID()));
  spreadsheet.SaveToDrive(request, ParamString("password"));
}

void SnapshotHandler::ChangeDocument(const std::string& objectId, const Json::Value& load,
                                     const std::function<void(SpreadSheet&)>& change) {
  CheckWritable(m_request->GetLoginUID(), objectId);
  auto lock = LockDocument(objectId);
  SpreadSheet spreadsheet;
  spreadsheet.LoadFromDrive(load, ParamString("password"));
  change(spreadsheet);
  SaveSpreadSheetToDrive(spreadsheet, objectId);
  lock->Release();
}

void SnapshotHandler::GetSheet_v1() {
  const std::string objectId = ParamString("object_id");
  std::string sheetId = ParamString("sheet_id");

  SpreadSheet spreadsheet;
  spreadsheet.LoadFromDrive(GetDriveParamForIndex(objectId), ParamString("password"));
  if (sheetId.empty()) {
    const Json::Value& order = spreadsheet.GetOrder();
    if (!order.isArray() || order.empty() || !order[0].isString()) {
      ZOLTSH_THROW(SheetNotFound, "sheet not found", ZOLTSH_ERR_SHEET_NOT_FOUND);
    }
    sheetId = order[0].asString();
  }
  // Only "sh_<digits>" ids have a path, so the id is safe to put in a header line.
  const std::string path = SpreadSheet::GetSheetPath(objectId, sheetId);

  m_response->SetEnableOutput(false);
  if (!spreadsheet.IsEncrypt()) {
    if (!ZOLT::HTTP::FileOutputerHelper::SetFastOutputEnabled(false)) {
      ZOLTSH_THROW(ZoltError, "", ZOLTSH_ERR_OPERATION_FAILED);
    }
    ZOLT::APIDownload download(m_response);
    download.SetMimeType("application/json");
    download.SetHeader("X-Spreadsheet-Sheet-Id", sheetId);
    bool opened;
    {
      ENTERCriticalSection;
      opened = download.Output(path);
      LEAVECriticalSection;
    }
    if (!opened) {
      ZOLTSH_THROW(SheetNotFound, "sheet not found", ZOLTSH_ERR_SHEET_NOT_FOUND);
    }
  } else {
    std::fputs("Content-Type: application/json\r\n", stdout);
    std::fputs(("X-Spreadsheet-Sheet-Id:" + sheetId + "\r\n").c_str(), stdout);
    std::fputs("\r\n", stdout);
    bool decrypted;
    {
      ENTERCriticalSection;
      decrypted =
          ZOLT_SH_ENCRYPT::DecryptFileFromBase64ToStream(path, spreadsheet.GetSysPass(), stdout);
      LEAVECriticalSection;
    }
    std::fflush(stdout);
    if (!decrypted) ZOLTSH_THROW(NoPassError, "no Password", ZOLTSH_ERR_PASSWORD);
  }
  m_response->SetSuccess(Json::Value());
}

void SnapshotHandler::CreateSheet_v1() {
  const std::string objectId = ParamString("object_id");
  const std::string title = ParamString("title");
  const std::string clientId = ParamAsString("client_id");

  std::string sheetId;
  ChangeDocument(objectId, GetDriveParamForIndex(objectId),
                 [&](SpreadSheet& spreadsheet) { sheetId = spreadsheet.CreateSheet(title, true); });
  Json::Value data(Json::objectValue);
  data["object_id"] = objectId;
  data["sheet_id"] = sheetId;
  m_response->SetSuccess(data);
  RegisterTabEvent(TabMessage("add", objectId, sheetId, clientId, &title));
}

void SnapshotHandler::DupSheet_v1() {
  const std::string objectId = ParamString("object_id");
  const std::string sourceId = ParamString("sheet_id");
  const std::string title = ParamString("title");
  const std::string clientId = ParamAsString("client_id");

  // The collaboration server writes out its pending edits first, so the copy has them; a failed
  // flush is logged by the sender and does not stop the copy.
  utils::TakeSnapshot(objectId);

  std::string sheetId;
  Json::Value load = GetDriveParamForIndex(objectId);
  load["field"]["text"][sourceId] = true;
  ChangeDocument(objectId, load, [&](SpreadSheet& spreadsheet) {
    sheetId = spreadsheet.DupSheet(sourceId, title);
  });
  Json::Value data(Json::objectValue);
  data["object_id"] = objectId;
  data["sheet_id"] = sheetId;
  m_response->SetSuccess(data);
  RegisterTabEvent(TabMessage("add", objectId, sheetId, clientId, &title));
}

void SnapshotHandler::UpdateSheet_v1() {
  const std::string objectId = ParamString("object_id");
  const std::string sheetId = ParamString("sheet_id");
  const auto titleParam = m_request->GetAndCheckString("title", ZOLT::API_PARAM_OPTIONAL);
  const bool hasTitle = titleParam.IsSet() && !titleParam.IsInvalid();
  const std::string title = titleParam.Get();
  const std::string clientId = ParamAsString("client_id");

  ChangeDocument(objectId, GetDriveParamForIndex(objectId), [&](SpreadSheet& spreadsheet) {
    if (hasTitle) spreadsheet.SetSheetTitle(sheetId, title);
  });
  m_response->SetSuccess(Json::Value());
  if (hasTitle) RegisterTabEvent(TabMessage("rename", objectId, sheetId, clientId, &title));
}

void SnapshotHandler::DeleteSheet_v1() {
  const std::string objectId = ParamString("object_id");
  const std::string sheetId = ParamString("sheet_id");
  const std::string clientId = ParamAsString("client_id");

  ChangeDocument(objectId, GetDriveParamForIndex(objectId),
                 [&](SpreadSheet& spreadsheet) { spreadsheet.DeleteSheet(sheetId); });
  m_response->SetSuccess(Json::Value());
  RegisterTabEvent(TabMessage("remove", objectId, sheetId, clientId, nullptr));
}

void SnapshotHandler::RecoverSheet_v1() {
  const std::string objectId = ParamString("object_id");
  const std::string sheetId = ParamString("sheet_id");
  const std::string clientId = ParamAsString("client_id");
  const Json::Value& posParam = m_request->GetParamRef("pos", Json::Value::nullSingleton());
  // A negative position is refused rather than wrapped to a huge unsigned one.
  if (posParam.isInt() && posParam.asInt() < 0) {
    ZOLTSH_THROW(InvalidParameter, "invalid parameter", ZOLTSH_ERR_USER_INPUT);
  }
  const unsigned pos = posParam.isIntegral() ? posParam.asUInt() : 0;

  std::string title;
  ChangeDocument(objectId, GetDriveParamForIndex(objectId), [&](SpreadSheet& spreadsheet) {
    spreadsheet.RecoverSheet(sheetId, pos);
    title = spreadsheet.GetSheetTitle(sheetId);
  });
  Json::Value data(Json::objectValue);
  data["sheet_id"] = sheetId;
  data["title"] = title;
  m_response->SetSuccess(data);
  sio::message::ptr payload = TabMessage("add", objectId, sheetId, clientId, &title);
  payload->insert("pos", sio::int_message::create(static_cast<int64_t>(pos)));
  RegisterTabEvent(std::move(payload));
}

void SnapshotHandler::Create_v1() {
  const unsigned uid = m_request->GetLoginUID();
  const std::string objectId = ParamString("object_id");
  std::string password = ParamString("password");

  Json::Value load = GetDriveParamTmplate(uid, objectId);
  load["field"] = Json::Value(Json::objectValue);
  load["field"]["text"]["index"] = true;
  if (password.empty()) ZOLTSHDecodePassFromHeader(password);

  // Only the collaboration server's own account may name a file, and only one of its queue
  // folder; the file is read as root once the document is locked, and deleted only once its batch
  // is saved: until then it stays for the collaboration server to send again.
  std::optional<QueueFile> queue;
  if (uid == 0 && m_request->HasParam("queue_file")) queue.emplace(ParamString("queue_file"));

  CheckWritable(uid, objectId);
  // The batch is applied to the latest version under the document's lock, so it neither loses
  // nor is lost by a concurrent change of the same document.
  auto lock = LockDocument(objectId);
  Json::Value queued;
  if (queue) queued = queue->Read();
  const Json::Value& batch =
      queue ? queued : m_request->GetParamRef("commands", Json::Value::nullSingleton());
  SelectCommandSheets(batch, load["field"]["text"], 0);

  SpreadSheet spreadsheet;
  spreadsheet.LoadFromDrive(load, password);
  Executor executor(spreadsheet);
  unsigned rejected = 0;
  for (const Json::Value& command : batch) {
    if (!executor.ExecuteCommand(command)) ++rejected;
  }
  if (rejected > 0) {
    ZOLTSH_LOG_WARN("%u of %u commands for %s were rejected", rejected, batch.size(),
                    objectId.c_str());
  }
  executor.UpdateIndex();

  Json::Value save = GetDriveParamTmplate(uid, objectId);
  save["commit_msg"]["listable"] = true;
  Json::Value& editors = save["commit_msg"]["editors"] = Json::Value(Json::arrayValue);
  for (unsigned editor : executor.GetEditors()) editors.append(static_cast<Json::UInt>(editor));
  spreadsheet.SaveToDrive(save, password);
  lock->Release();
  if (queue) queue->Remove();
  m_response->SetSuccess(Json::Value());
}

void SnapshotHandler::UpdateIndex_v1() {
  const std::string objectId = ParamString("object_id");
  const Json::Value& order = m_request->GetParamRef("order", Json::Value::nullSingleton());
  ChangeDocument(objectId, GetDriveParamForIndex(objectId), [&](SpreadSheet& spreadsheet) {
    if (m_request->HasParam("order")) spreadsheet.SetOrder(order);
  });
  m_response->SetSuccess(Json::Value());

  sio::message::ptr payload = sio::object_message::create();
  payload->insert("cmd", "reorder");
  payload->insert("object_id", objectId);
  payload->insert("order", utils::VectorToMessage(utils::JsonArrayToVector<std::string>(order)));
  RegisterTabEvent(std::move(payload));
}

}  // namespace zoltsh::webapi_handler
