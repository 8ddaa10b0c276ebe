// Filling a spreadsheet record from its Drive object, and fetching one (contract in
// sheet/sheet.h).
#include <string>

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "encrypt/zoltsh_encrypt.h"
#include "sheet/sheet.h"
#include "sheet/sheet_impl.h"
#include "shortcut/shortcut.h"

using namespace zoltsh::sheet_internal;

namespace {

// The requester of a request: an unsigned 32-bit uid, its decimal text, or -1 for the anonymous
// viewer. False for anything else (so no other value reaches the Drive store).
bool ReadRequester(const Json::Value& value, unsigned& uid) {
  // Booleans are refused explicitly, so a JSON true can never pass as uid 1.
  if (value.isIntegral() && !value.isBool()) {
    // -1 is the only negative accepted and maps to kNoUid (4294967295); any other negative fails
    // isUInt and is refused.
    if (value.isInt64() && value.asInt64() == -1) {
      uid = kNoUid;
      return true;
    }
    if (!value.isUInt()) return false;
    uid = value.asUInt();
    return true;
  }
  if (value.isString()) {
    // At most 10 digits keeps stoull from overflowing or throwing; "4294967295" gives kNoUid,
    // while "4294967296" exceeds it and is refused.
    const std::string text = value.asString();
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const unsigned long long v = std::stoull(text);
    if (v > kNoUid) return false;
    uid = static_cast<unsigned>(v);
    return true;
  }
  return false;
}

bool WantsIndex(const Json::Value& field) {
  return field.isObject() && field["index"].isBool() && field["index"].asBool();
}

}  // namespace

bool ZOLT_SH_SHEET::fromDriveObject(const ZOLT_DRIVE_OBJECT& obj, const std::string& sysPass,
                                    const Json::Value& field, unsigned uid) {
  Impl& d = *m_impl;
  const Json::Value& text = obj.get_ref_text();
  const Json::Value& metatext = obj.get_ref_metatext();
  // The viewer is kept so the JSON writers can later cut the acl down to what this uid may see.
  d.viewer = uid;
  d.objectId = obj.get_ref_id();
  d.owner = obj.get_owner();
  d.version = obj.get_ref_version();
  d.ctime = static_cast<long>(obj.get_ctime());
  d.mtime = static_cast<long>(obj.get_mtime());
  d.parentId = obj.get_ref_parent_id();
  d.perm = PermWord(obj.get_ref_perm());
  d.acl = obj.get_ref_acl();
  d.commitMsg = obj.get_ref_commit_msg();
  d.title = StringMember(text, "title");
  d.brief = StringMember(text, "brief");
  d.encrypt = BoolMember(metatext, "encrypt");
  d.recycle = BoolMember(text, "recycle");
  d.thumb = AnyMember(text, "thumb");
  d.attachment = AnyMember(text, "attachment");
  d.tag = ArrayMember(metatext, "tag");
  d.oldParentId = StringMember(text, "parent_id");
  d.linkId = StringMember(text, "link_id");

  // When the index is not asked for, d.index keeps whatever value it already held.
  if (WantsIndex(field)) {
    // A non-empty sysPass means the stored index is base64 ciphertext; a wrong password or a
    // result that is not an object fails with a password error.
    if (!sysPass.empty()) {
      const std::string cipher = StringMember(text, "index");
      Json::Value index;
      if (ZOLTSH_FAIL_SET(!ZOLT_SH_ENCRYPT::DecryptStringFromBase64(cipher, sysPass, index) ||
                              !index.isObject(),
                          ZOLTSH_ERR_PASSWORD)) {
        return false;
      }
      d.index.swap(index);
    } else if (text.isObject() && text["index"].isObject()) {
      d.index = text["index"];
    } else {
      d.index = Json::Value();
    }
  }
  // The anonymous viewer has no shortcuts.
  d.shortcut = uid != kNoUid && ZOLTSHIsSheetInShortcut(d.objectId, uid);
  return true;
}

bool ZOLT_SH_SHEET::Get(const Json::Value& param) {
  unsigned requester = 0;
  if (ZOLTSH_FAIL_SET(!param.isObject() || !ReadRequester(param["requester"], requester),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  if (ZOLTSH_FAIL_SET(!param["object_id"].isString() || param["object_id"].asString().empty(),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  const Json::Value& field = param["field"];
  const bool withIndex = WantsIndex(field);

  Json::Value request(Json::objectValue);
  request["requester"] = requester;
  request["id"] = param["object_id"];
  request["ns"] = kNamespace;
  // Only the listed text keys are fetched, and "index" is added just when asked for, so a sheet's
  // content is never read for a plain Get; binary info is never fetched.
  Json::Value want(Json::objectValue);
  want["metatext"] = true;
  Json::Value textKeys(Json::objectValue);
  for (const char* key :
       {"title", "brief", "recycle", "thumb", "attachment", "parent_id", "link_id"}) {
    textKeys[key] = true;
  }
  if (withIndex) textKeys["index"] = true;
  want["text"].swap(textKeys);
  want["ctime"] = true;
  want["mtime"] = true;
  want["parent_id"] = true;
  want["binary_info"] = false;
  want["metabinary_info"] = false;
  want["acl"] = true;
  want["commit_msg"] = true;
  request["field"].swap(want);
  // "ver" is passed on unchanged, so the store fetches that version instead of the current one.
  if (param.isMember("ver")) request["version"] = param["ver"];

  ZOLT_DRIVE_OBJECT obj;
  if (ZOLTSH_FAIL_SET(!obj.Get(request), ZOLTSH_ERR_DRIVE_GET)) return false;

  std::string sysPass;
  // The system password is needed only to decrypt the index; an absent password is passed on as
  // "".
  if (withIndex) {
    const std::string password = param["password"].isString() ? param["password"].asString() : "";
    if (ZOLTSH_FAIL_SET(
            !ZOLT_SH_ENCRYPT::GetSysPassFromMetaText(obj.get_ref_metatext(), password, sysPass),
            ZOLTSH_ERR_PASSWORD)) {
      return false;
    }
  }
  if (ZOLTSH_FAIL_APPEND(!fromDriveObject(obj, sysPass, field, requester))) return false;
  // Requester 0 sees any sheet; any other requester who is not the owner is refused a recycled
  // one, so its record is emptied and its index nulled.
  if (ZOLTSH_FAIL_SET(0 != requester && GetRecycle() && obj.get_owner() != requester,
                      ZOLTSH_ERR_DRIVE_GET)) {
    // Nothing of a spreadsheet the requester may not see stays in the record.
    Clear();
    m_impl->index = Json::Value();
    return false;
  }
  return true;
}
