// Copying a spreadsheet, with a change of its password protection on the way (contract in
// sheet/sheet.h).
//
// The source is read once, at the version asked for, and everything of the copy comes from that
// read: the fields the store copies (it copies the same version) and the content that is
// encrypted or decrypted here. Protecting the copy encrypts the index and every visible sheet
// with a new system password, stored under the given password; unprotecting decrypts them with
// the source's system password. Deleted sheets are left out of a copy whose protection changes,
// so the copy never holds content in the other form.
#include <string>

#include "common/file.h"
#include "common/zoltsh_common.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "json/json_text.h"
#include "link/link.h"
#include "sheet/sheet.h"
#include "sheet/sheet_impl.h"
#include "sheet/sheet_lifecycle.h"
#include "snapshot/spreadsheet.h"

using namespace zoltsh::sheet_internal;
using namespace zoltsh::sheet_lifecycle;

namespace {

bool IsDeletedEntry(const Json::Value& entry) {
  return entry.isObject() && entry["deleted"].isBool() && entry["deleted"].asBool();
}

// Encrypts the index and the visible sheets of the plain source text into `text` with sysPass;
// deleted sheets become null (removed from the copy).
bool EncryptContent(const Json::Value& source, const std::string& sysPass, Json::Value& text) {
  const Json::Value& index = source["index"];
  if (ZOLTSH_FAIL_SET(!index.isObject() || !index["sheets"].isObject(), ZOLTSH_ERR_DRIVE_SET)) {
    return false;
  }
  if (ZOLTSH_FAIL_SET(
          !ZOLT_SH_ENCRYPT::EncryptStringToBase64(Json::toString(index), sysPass, text["index"]),
          ZOLTSH_ERR_DRIVE_SET)) {
    return false;
  }
  const Json::Value& sheets = index["sheets"];
  for (auto it = sheets.begin(); it != sheets.end(); ++it) {
    const std::string key = it.name();
    if (!source.isMember(key)) continue;
    if (IsDeletedEntry(*it)) {
      text[key] = Json::Value();
      continue;
    }
    if (ZOLTSH_FAIL_SET(!ZOLT_SH_ENCRYPT::EncryptStringToBase64(Json::toString(source[key]),
                                                                sysPass, text[key]),
                        ZOLTSH_ERR_DRIVE_SET)) {
      return false;
    }
  }
  return true;
}

// Removes from the copy the sheets that the (plain) index marks deleted.
void DropDeletedSheets(const Json::Value& source, Json::Value& text) {
  const Json::Value& sheets = text["index"]["sheets"];
  for (auto it = sheets.begin(); it != sheets.end(); ++it) {
    if (IsDeletedEntry(*it) && source.isMember(it.name())) text[it.name()] = Json::Value();
  }
}

}  // namespace

bool ZOLT_SH_SHEET::Copy(const char* language, const Json::Value& param) {
  unsigned requester = 0;
  std::string sourceId;
  if (ZOLTSH_FAIL_SET(!ReadRequester(param, requester) || !ReadObjectId(param, sourceId) ||
                          !CheckCommonMembers(param) || !OptionalStrings(param, {"title_postfix"}),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }

  // 1. The source, at the version the copy is made of.
  Json::Value request(Json::objectValue);
  request["ns"] = kNamespace;
  request["id"] = sourceId;
  request["requester"] = requester;
  if (param.isMember("ver")) request["version"] = param["ver"];
  Json::Value read = request;
  read["field"]["text"] = true;
  read["field"]["metatext"] = true;
  read["field"]["metabinary_info"] = true;
  ZOLT_DRIVE_OBJECT source;
  if (ZOLTSH_FAIL_SET(!source.Get(read), ZOLTSH_ERR_DRIVE_GET)) return false;
  Json::Value& sourceText = source.get_ref_text();
  const Json::Value& sourceMeta = source.get_ref_metatext();
  const bool sourceProtected = BoolMember(sourceMeta, "encrypt");

  // A change of protection must leave a copy that opens: never encrypt ciphertext again, never
  // flag readable content as protected.
  const bool changeProtection = param["encrypt"].isBool();
  const bool protect = changeProtection && param["encrypt"].asBool();
  const bool withPassword = param["password"].isString() && !param["password"].asString().empty();
  if (ZOLTSH_FAIL_SET(protect && withPassword && sourceProtected, ZOLTSH_ERR_USER_INPUT) ||
      ZOLTSH_FAIL_SET(protect && !withPassword && !sourceProtected, ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }

  // 2. The copy request.
  Json::Value commitMsg = CommitMsg(param);
  commitMsg["copy_from_object"] = sourceId;
  request["commit_msg"].swap(commitMsg);

  // 3. The new text values.
  Json::Value text(Json::objectValue);
  Json::Value metatext(Json::objectValue);
  if (param.isMember("title")) text["title"] = param["title"];
  if (param.isMember("title_postfix")) {
    std::string title;
    if (param.isMember("title")) {
      title = param["title"].asString();
    } else {
      title = StringMember(sourceText, "title");
      if (title.empty()) title = ZOLTSHGetString(language, "sheet", "untitled");
    }
    text["title"] = title + param["title_postfix"].asString();
  }
  if (param.isMember("brief")) text["brief"] = param["brief"];
  if (param.isMember("encrypt")) metatext["encrypt"] = param["encrypt"];
  // Tags live in metatext, where everything else reads them.
  if (param.isMember("tag")) metatext["tag"] = param["tag"];
  text["link_id"] = ZOLT_SH_LINK::CreateId();

  // 4. The change of protection.
  zoltsh::utils::TmpFileManager tfm;
  Json::Value metabinaryFiles;
  if (protect && withPassword) {
    std::string sysPass;
    if (ZOLTSH_FAIL_SET(!ZOLT_SH_ENCRYPT::GenRandPassword(sysPass), ZOLTSH_ERR_OPERATION_FAILED) ||
        ZOLTSH_FAIL_SET(!ZOLT_SH_ENCRYPT::EncryptSysPassToBase64(
                            sysPass, param["password"].asString(), metatext["password"]),
                        ZOLTSH_ERR_OPERATION_FAILED)) {
      return false;
    }
    if (ZOLTSH_FAIL_APPEND(!EncryptContent(sourceText, sysPass, text))) return false;
    if (ZOLTSH_FAIL_SET(!ZOLT_SH_ENCRYPT::UpdateMetaBinary(AnyMember(sourceText, "attachment"),
                                                           source.get_ref_metabinary_info(),
                                                           sourceId, source.get_ref_version(),
                                                           sysPass, true, tfm, metabinaryFiles),
                        ZOLTSH_ERR_ENCRYPT)) {
      return false;
    }
  } else if (changeProtection && !protect && sourceProtected) {
    const std::string password = param["password"].isString() ? param["password"].asString() : "";
    std::string sysPass;
    // A source flagged protected without a stored password yields "": its content is plain. An
    // earlier version also opens with the current password (the system password never changes).
    if (ZOLTSH_FAIL_SET(
            !(param.isMember("ver")
                  ? ZOLT_SH_ENCRYPT::GetVersionSysPass(sourceId, requester, sourceMeta, password,
                                                       sysPass)
                  : ZOLT_SH_ENCRYPT::GetSysPassFromMetaText(sourceMeta, password, sysPass)),
            ZOLTSH_ERR_PASSWORD)) {
      return false;
    }
    if (ZOLTSH_FAIL_SET(!ZOLTSHSwapAllSheetContentWithoutDeleted(sourceText, sysPass, text),
                        ZOLTSH_ERR_DRIVE_SET)) {
      return false;
    }
    DropDeletedSheets(sourceText, text);
    if (ZOLTSH_FAIL_SET(!ZOLT_SH_ENCRYPT::UpdateMetaBinary(AnyMember(sourceText, "attachment"),
                                                           source.get_ref_metabinary_info(),
                                                           sourceId, source.get_ref_version(),
                                                           sysPass, false, tfm, metabinaryFiles),
                        ZOLTSH_ERR_ENCRYPT)) {
      return false;
    }
    metatext["password"] = Json::Value();
  } else if (changeProtection && !protect) {
    metatext["password"] = Json::Value();
  }
  request["text"].swap(text);
  request["metatext"].swap(metatext);
  if (metabinaryFiles.isArray() && !metabinaryFiles.empty()) {
    request["metabinary_files"].swap(metabinaryFiles);
  }

  // 5. The copy.
  ZOLT_DRIVE_OBJECT copy;
  if (ZOLTSH_FAIL_SET(!copy.Copy(request), ZOLTSH_ERR_DRIVE_SET)) return false;
  fromDriveObject(copy, "", Json::Value(), requester);
  return true;
}
