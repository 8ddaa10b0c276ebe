// Restoring an earlier version of a spreadsheet as its new current version (contract in
// sheet/sheet.h).
//
// What the new version takes from the old one: the title, description, thumbnail, attachment list
// and the document content. What it keeps of the current one: where the spreadsheet lives (its
// folder, its place in the recycle bin and the folder kept for leaving the bin), its protection,
// password and tags (the metatext), its sharing and owner. Taking the recycle flag from a version
// saved while the spreadsheet was in the bin would move the live spreadsheet to the bin.
//
// A protected version's content is moved as stored, still encrypted: a spreadsheet's system
// password never changes, so it opens with the current password. The password given must open the
// version (its own stored form or the current one); the version's index must decrypt with the
// system password so obtained, so nothing that would not open is written.
//
// The write changes the document's index and sheets, as a save of the snapshot service does, so
// it holds the same per-document lock (common/named_mutex.h) from reading the current version to
// writing the new one: a save never mixes sheets it loaded before the restore into the restored
// document.
#include <algorithm>
#include <string>

#include "common/named_mutex.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "encrypt/secret_wipe.h"
#include "encrypt/zoltsh_encrypt.h"
#include "sheet/sheet.h"
#include "sheet/sheet_impl.h"
#include "sheet/sheet_lifecycle.h"
#include "snapshot/spreadsheet.h"

using namespace zoltsh::sheet_internal;
using namespace zoltsh::sheet_lifecycle;

namespace {

// Whether a metatext marks a protected document (the form GetSysPassFromMetaText opens).
bool IsProtected(const Json::Value& metatext) {
  return metatext.isObject() && BoolMember(metatext, "encrypt") && metatext["password"].isString();
}

// How long a restore waits for the document's lock (a save of the snapshot service), microseconds.
constexpr int kLockWait = 5000000;

// The text members a restore takes from the old version (a missing one is written as null,
// which removes it).
constexpr const char* kRestoredMembers[] = {"title", "brief", "thumb", "attachment"};

}  // namespace

bool ZOLT_SH_SHEET::RestoreVersion(Json::Value& response, const Json::Value& param,
                                   const std::string& password) {
  unsigned requester = 0;
  std::string id;
  if (ZOLTSH_FAIL_SET(!ReadRequester(param, requester) || !ReadObjectId(param, id) ||
                          !param["ver"].isString() || param["ver"].asString().empty(),
                      ZOLTSH_ERR_USER_INPUT) ||
      ZOLTSH_FAIL_SET(!PrepareResponse(response), ZOLTSH_ERR_BAD_PARAMETER)) {
    return false;
  }

  // 1. The old version, whole.
  Json::Value read(Json::objectValue);
  read["ns"] = kNamespace;
  read["id"] = id;
  read["requester"] = requester;
  read["version"] = param["ver"];
  read["field"]["text"] = true;
  read["field"]["metatext"] = true;
  ZOLT_DRIVE_OBJECT old;
  if (ZOLTSH_FAIL_SET(!old.Get(read), ZOLTSH_ERR_DRIVE_GET)) return false;
  Json::Value& oldText = old.get_ref_text();

  // 2. Its system password: the password opens the version's stored form or the current one.
  std::string sysPass;
  zoltsh::SecretWipe wipe(sysPass);
  if (ZOLTSH_FAIL_APPEND(!ZOLT_SH_ENCRYPT::GetVersionSysPass(id, requester, old.get_ref_metatext(),
                                                             password, sysPass))) {
    return false;
  }

  // 3. The current version: the write keeps its protection, so both must agree. The document's
  // lock keeps the snapshot service from saving sheets it read before the restore over it.
  zoltsh::utils::NamedMutex lock(id);
  if (ZOLTSH_FAIL_SET(!lock.Acquire(kLockWait), ZOLTSH_ERR_OPERATION_FAILED)) return false;
  Json::Value current = read;
  current.removeMember("version");
  current["field"]["text"] = false;
  ZOLT_DRIVE_OBJECT now;
  if (ZOLTSH_FAIL_SET(!now.Get(current), ZOLTSH_ERR_DRIVE_GET)) return false;
  const bool versionProtected = !sysPass.empty();
  if (ZOLTSH_FAIL_SET(versionProtected != IsProtected(now.get_ref_metatext()),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }

  // 4. The write: the old descriptive members and the old content.
  Json::Value write(Json::objectValue);
  write["ns"] = kNamespace;
  write["id"] = id;
  write["requester"] = requester;
  Json::Value& text = write["text"] = Json::Value(Json::objectValue);
  for (const char* key : kRestoredMembers) text[key] = AnyMember(oldText, key);
  if (versionProtected) {
    Json::Value index;
    if (ZOLTSH_FAIL_SET(!oldText["index"].isString() ||
                            !ZOLT_SH_ENCRYPT::DecryptStringFromBase64(oldText["index"].asString(),
                                                                      sysPass, index) ||
                            !index.isObject(),
                        ZOLTSH_ERR_PASSWORD)) {
      return false;
    }
    ZOLTSHSwapAllSheetContent(oldText, text);
  } else if (ZOLTSH_FAIL_SET(!ZOLTSHSwapAllSheetContentWithoutDeleted(oldText, "", text),
                             ZOLTSH_ERR_DRIVE_GET)) {
    return false;
  }
  write["mtime"] = static_cast<Json::Int64>(old.get_mtime());
  write["version"] = now.get_ref_version();
  write["commit_msg"]["editors"] = Json::Value(Json::arrayValue);
  write["commit_msg"]["editors"].append(requester);
  write["commit_msg"]["listable"] = false;

  // 5. The new current version.
  ZOLT_DRIVE_OBJECT restored;
  if (ZOLTSH_FAIL_SET(!restored.Set(write), ZOLTSH_ERR_DRIVE_SET)) return false;
  driveObjToJson(restored, requester, response);
  return true;
}
