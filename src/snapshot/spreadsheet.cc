/*
 * Holds a spreadsheet as one index object ("order", "sheets", "maxIndex", "editors",
 * "schemaVersion") plus a map of sheet contents keyed by sheet id, and moves both to and from a
 * drive object's text. Loading decrypts the index and each sheet named in "order" with the system
 * password when one is set, or else swaps the plain values in without copying. Saving does the
 * reverse: it encrypts into the request, or lends the values to it and takes them back after the
 * write. GetSheetById returns a sheet only while the index lists it as not deleted and its content
 * was loaded.
 */
#include "snapshot/spreadsheet.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "common/runas.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "json/json_text.h"

namespace zoltsh {
namespace {
// Drive namespace used for both the index path lookup and the get request in LoadAllFromDrive.
constexpr const char* kNamespace = "Tabvale";
}  // namespace

// Helpers shared by SpreadSheet and the free functions below.

static bool IsDeleted(const Json::Value& entry) {
  // A missing or non-boolean "deleted" counts as not deleted.
  const Json::Value& deleted = entry["deleted"];
  return deleted.isBool() && deleted.asBool();
}

// The encrypted, base64 form of value's JSON text; false when the encryption failed.
static bool EncryptValue(const Json::Value& value, const std::string& sysPass, Json::Value& out) {
  return ZOLT_SH_ENCRYPT::EncryptStringToBase64(Json::toString(value), sysPass, out);
}

// A cipher that is not a string fails before any decryption is tried.
static bool DecryptValue(const Json::Value& cipher, const std::string& sysPass, Json::Value& out) {
  if (!cipher.isString()) return false;
  return ZOLT_SH_ENCRYPT::DecryptStringFromBase64(cipher.asString(), sysPass, out);
}

SpreadSheet::SpreadSheet() { Init(); }

void SpreadSheet::Init() {
  // Built aside and swapped in, so the old index is replaced whole and no partly reset state is
  // ever visible.
  Json::Value fresh(Json::objectValue);
  fresh["maxIndex"] = 0;
  fresh["order"] = Json::Value(Json::arrayValue);
  fresh["sheets"] = Json::Value(Json::objectValue);
  fresh["editors"] = Json::Value(Json::arrayValue);
  fresh["schemaVersion"] = 1;
  index.swap(fresh);
}

const Json::Value& SpreadSheet::GetOrder() const { return index["order"]; }
const Json::Value& SpreadSheet::GetEditors() const { return index["editors"]; }

void SpreadSheet::SetOrder(const Json::Value& order) {
  const Json::Value& current = index["order"];
  if (!order.isArray() || order.size() != current.size()) {
    ZOLTSH_THROW(InvalidParameter, "jOrder size not consistent", ZOLTSH_ERR_USER_INPUT);
  }
  // The new order must list the same sheets: an unknown or repeated id would drop a visible sheet
  // from the tabs while it is not deleted, out of reach of every sheet operation.
  std::unordered_multiset<std::string> left;
  // Non-string ids in the current order go in as empty text, so only an order entry that is the
  // empty string can take their place.
  for (const Json::Value& id : current) left.insert(id.isString() ? id.asString() : std::string());
  // Equal sizes plus each entry consuming one match make the new order a rearrangement of the
  // current one; e.g. current ["s1","s2"] with new ["s2","s2"] fails on the second "s2", because
  // the only "s2" was already erased.
  for (const Json::Value& id : order) {
    auto it = id.isString() ? left.find(id.asString()) : left.end();
    if (it == left.end()) {
      ZOLTSH_THROW(InvalidParameter, "invalid parameter", ZOLTSH_ERR_USER_INPUT);
    }
    left.erase(it);
  }
  index["order"] = order;
}

int SpreadSheet::GetMaxIndex() const {
  const Json::Value& v = index["maxIndex"];
  // A missing or non-integer value reads as 0 (and as 1 for schemaVersion below) rather than
  // failing.
  return v.isInt() ? v.asInt() : 0;
}
void SpreadSheet::SetMaxIndex(int maxIndex) { index["maxIndex"] = maxIndex; }

int SpreadSheet::GetSchemaVersion() const {
  const Json::Value& v = index["schemaVersion"];
  return v.isInt() ? v.asInt() : 1;
}
void SpreadSheet::SetSchemaVersion(int version) { index["schemaVersion"] = version; }

bool SpreadSheet::HasSheet(const std::string& id) const {
  const Json::Value& all = index["sheets"];
  if (!all.isObject() || !all.isMember(id)) return false;
  return !IsDeleted(all[id]);
}

Sheet SpreadSheet::GetSheetById(const std::string& id) {
  auto it = sheets.find(id);
  // A sheet the index lists but whose content was not in the loaded text throws as well.
  if (!HasSheet(id) || it == sheets.end()) {
    ZOLTSH_THROW(SheetNotFound, "sheet not found", ZOLTSH_ERR_SHEET_NOT_FOUND);
  }
  return Sheet(it->second);
}

bool SpreadSheet::GetSysPassFromMetaText(const Json::Value& metatext, const std::string& password) {
  // On failure, encrypt is left unchanged; an empty system password marks the spreadsheet as
  // unencrypted.
  if (!ZOLT_SH_ENCRYPT::GetSysPassFromMetaText(metatext, password, sysPass)) return false;
  encrypt = !sysPass.empty();
  return true;
}

void SpreadSheet::LoadFromDrive(const Json::Value& request, const std::string& password) {
  Json::Value copy = request;
  // The metatext is requested in addition to the caller's fields, because the password check below
  // reads it.
  copy["field"]["metatext"] = true;
  ZOLT_DRIVE_OBJECT object;
  if (!object.Get(copy)) {
    ZOLTSH_LOG_ERR("Failed to load from zoltdrive: %s", Json::toString(copy).c_str());
    ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
  }
  if (!GetSysPassFromMetaText(object.get_ref_metatext(), password)) {
    ZOLTSH_LOG_ERR("Pass error");
    ZOLTSH_THROW(NoPassError, "no Password", ZOLTSH_ERR_PASSWORD);
  }
  fromDriveText(object.get_ref_text(), sysPass);
}

// The stored index file is read directly first to learn the sheet ids. A single get then fetches
// the index, the title and every listed sheet, and the text is loaded without a key.
void SpreadSheet::LoadAllFromDrive(unsigned requester, const std::string& objectId,
                                   bool encrypted) {
  std::string path;
  bool havePath;
  {
    ENTERCriticalSection;
    havePath = ZOLTDriveGetTextPath(kNamespace, objectId, "index", path);
    LEAVECriticalSection;
  }
  if (!havePath) {
    ZOLTSH_LOG_ERR("Failed to get index(%s): %s", objectId.c_str(), path.c_str());
    ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
  }
  if (encrypted) {
    ZOLTSH_LOG_ERR("Not support it yet");
    ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
  }
  Json::Value storedIndex;
  bool parsed;
  {
    ENTERCriticalSection;
    parsed = Json::fromFile(storedIndex, path);
    LEAVECriticalSection;
  }
  if (!parsed) {
    ZOLTSH_LOG_ERR("Failed to get index(%s): %s", objectId.c_str(), path.c_str());
    ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
  }
  Json::Value request(Json::objectValue);
  request["id"] = objectId;
  request["requester"] = requester;
  request["ns"] = kNamespace;
  Json::Value& wanted = request["field"]["text"];
  wanted["index"] = true;
  wanted["title"] = true;
  // Without an array "order" only the index and title are requested, so fromDriveText then loads
  // no sheet.
  if (storedIndex.isObject() && storedIndex["order"].isArray()) {
    for (const Json::Value& id : storedIndex["order"]) {
      if (id.isString()) wanted[id.asString()] = true;
    }
  }
  ZOLT_DRIVE_OBJECT object;
  if (!object.Get(request)) {
    ZOLTSH_LOG_ERR("Failed to load from zoltdrive: %s", Json::toString(request).c_str());
    ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
  }
  fromDriveText(object.get_ref_text(), "");
}

// The password is ignored: encryption uses the sysPass found when the spreadsheet was loaded.
void SpreadSheet::SaveToDrive(const Json::Value& request, const std::string& /*password*/) {
  Json::Value copy = request;
  Json::Value& text = copy["text"];
  toDriveText(text, sysPass);
  ZOLT_DRIVE_OBJECT object;
  const bool saved = object.Set(copy);
  // A plain save lent the index and the sheets to the request; take them back, so a failed write
  // loses nothing and the content is freed with this object rather than inside the save.
  if (sysPass.empty()) {
    // With a password, toDriveText wrote encrypted copies and left the index and sheets in place,
    // so only the plain case has anything to take back; this runs before the failure throw so both
    // outcomes restore them.
    index.swap(text["index"]);
    for (auto& [id, content] : sheets) content.swap(text[id]);
  }
  if (!saved) {
    ZOLTSH_LOG_ERR("Failed to set zoltdrive: %s", Json::toString(request).c_str());
    ZOLTSH_THROW(ZoltDriveSetError, "set zoltdrive error", ZOLTSH_ERR_DRIVE_SET);
  }
}

void SpreadSheet::fromDriveText(Json::Value& text, const std::string& key) {
  // The text is consumed: in the plain case the index and sheets are swapped out of it, leaving
  // null members behind.
  if (!text.isObject() || !text.isMember("index")) {
    ZOLTSH_THROW(SpreadSheetNotFound, "spreadSheet not found", ZOLTSH_ERR_INDEX_MISSING);
  }
  if (text.isMember("title") && text["title"].isString()) title = text["title"].asString();
  if (!key.empty()) {
    Json::Value decrypted;
    if (!DecryptValue(text["index"], key, decrypted)) {
      ZOLTSH_LOG_ERR("Failed to load from zoltdrive");
      ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
    }
    index.swap(decrypted);
  } else {
    index.swap(text["index"]);
  }
  // When this throws, the index has already been replaced by the loaded value.
  if (!index.isObject() || !index.isMember("order")) {
    ZOLTSH_LOG_ERR("can't find order key");
    ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
  }
  // An "order" that is not an array lists no sheet: the index still loads, a sheet named by id
  // is still readable, and what needs the order (the first sheet, a change of the list) fails
  // on its own terms.
  const Json::Value& order = index["order"];
  if (!order.isArray()) return;
  // Only ids that are in the order and present in the text load. The map is not cleared first, so
  // sheets from an earlier load stay, and a later load replaces them by id.
  for (const Json::Value& entry : order) {
    if (!entry.isString()) continue;
    const std::string id = entry.asString();
    if (!text.isMember(id)) continue;
    // The slot is created before decryption, so on failure it is erased; that also drops any
    // content previously loaded under the same id.
    Json::Value& slot = sheets[id];
    if (!key.empty()) {
      Json::Value decrypted;
      if (!DecryptValue(text[id], key, decrypted)) {
        sheets.erase(id);
        ZOLTSH_LOG_ERR("Failed to load from zoltdrive");
        ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
      }
      slot.swap(decrypted);
    } else {
      slot.swap(text[id]);
    }
  }
}

// Encrypted, the index and sheets stay here and ciphers go into text; plain, they are swapped out
// and stay null here until SaveToDrive swaps them back.
void SpreadSheet::toDriveText(Json::Value& text, const std::string& key) {
  if (!key.empty()) {
    if (!EncryptValue(index, key, text["index"])) {
      ZOLTSH_LOG_ERR("Failed to save to zoltdrive");
      ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
    }
  } else {
    text["index"].swap(index);
  }
  for (auto& [id, content] : sheets) {
    if (!key.empty()) {
      if (!EncryptValue(content, key, text[id])) {
        ZOLTSH_LOG_ERR("Failed to save to zoltdrive");
        ZOLTSH_THROW(ZoltDriveGetError, "get zoltdrive error", ZOLTSH_ERR_DRIVE_GET);
      }
    } else {
      text[id].swap(content);
    }
  }
}

}  // namespace zoltsh

bool ZOLTSHSwapAllSheetContent(Json::Value& src, Json::Value& dst) {
  if (src.isObject()) {
    for (const std::string& name : src.getMemberNames()) {
      // rfind at position 0 is a prefix test, so only members whose names start with "sh_" move;
      // dst's former values end up in src.
      if (name.rfind("sh_", 0) == 0) src[name].swap(dst[name]);
    }
  }
  src["index"].swap(dst["index"]);
  return true;
}

// Only sheets the index lists as not deleted reach dst. With a password, the index and those
// sheets are decrypted from src into dst and src is untouched; without one, they are swapped from
// src into dst.
bool ZOLTSHSwapAllSheetContentWithoutDeleted(Json::Value& src, const std::string& sysPass,
                                             Json::Value& dst) {
  if (!src.isObject() || !src.isMember("index")) {
    ZOLTSH_LOG_ERR("Invalid src: %s", Json::toString(src).c_str());
    return false;
  }
  if (!sysPass.empty()) {
    if (!zoltsh::DecryptValue(src["index"], sysPass, dst["index"])) {
      ZOLTSH_LOG_ERR("Failed to load from zoltdrive");
      return false;
    }
  }
  const Json::Value& index = sysPass.empty() ? src["index"] : dst["index"];
  if (!index.isObject() || !index.isMember("sheets") || !index["sheets"].isObject()) {
    ZOLTSH_LOG_ERR("Invalid src: %s", Json::toString(index).c_str());
    return false;
  }
  const Json::Value& entries = index["sheets"];
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const std::string name = it.name();
    // Names listed in the index but absent from src are skipped; a failed decryption returns false
    // with dst partly filled.
    if (zoltsh::IsDeleted(*it) || !src.isMember(name)) continue;
    if (!sysPass.empty()) {
      if (!zoltsh::DecryptValue(src[name], sysPass, dst[name])) {
        ZOLTSH_LOG_ERR("Failed to load from zoltdrive");
        return false;
      }
    } else {
      src[name].swap(dst[name]);
    }
  }
  // The index is swapped last because `index` and `entries` refer into src["index"] while the loop
  // runs.
  if (sysPass.empty()) src["index"].swap(dst["index"]);
  return true;
}
