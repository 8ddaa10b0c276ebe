// The spreadsheet record as JSON, and the JSON of a Drive object without a record (contract in
// sheet/sheet.h).
#include <cstdlib>
#include <string>

#include "common/zoltsh_common.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "sheet/sheet.h"
#include "sheet/sheet_impl.h"

using namespace zoltsh::sheet_internal;

namespace {

// A default-on key is written unless field holds it as false.
bool On(const Json::Value& field, const char* key) {
  return !(field.isObject() && field[key].isBool() && !field[key].asBool());
}
// A default-off key is written only when field holds it as true.
bool Asked(const Json::Value& field, const char* key) {
  return field.isObject() && field[key].isBool() && field[key].asBool();
}

// The id an acl member is keyed by: a decimal uid or gid; false for any other key.
bool AclId(const std::string& key, unsigned& id) {
  if (key.empty() || key.size() > 10 || key.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long long v = std::strtoull(key.c_str(), nullptr, 10);
  if (v > kNoUid) return false;
  id = static_cast<unsigned>(v);
  return true;
}

// The stored entry of one user or group with its "name" added (an entry that is not an object
// becomes {"name"} alone); the name is "" for a key that names no account.
Json::Value NamedEntry(const Json::Value& entry, const std::string& key, bool group) {
  Json::Value out = entry.isObject() ? entry : Json::Value(Json::objectValue);
  std::string name;
  unsigned id = 0;
  if (AclId(key, id)) {
    if (group) {
      ZOLTDriveGetGroupName(id, name);
    } else {
      ZOLTDriveGetUserName(id, name);
    }
  }
  out["name"] = name;
  return out;
}

// The acl as `viewer` may see it: {} unless sharing is enabled; the system and the owner see
// every user and group with their names; the anonymous viewer sees "enabled" and "public"; any
// other viewer also the groups he belongs to.
Json::Value ViewerAcl(const Json::Value& acl, unsigned owner, unsigned viewer) {
  Json::Value out(Json::objectValue);
  if (!acl.isObject() || !BoolMember(acl, "enabled")) return out;
  const bool everything = viewer == 0 || (viewer != kNoUid && viewer == owner);
  if (everything) {
    out = acl;
    for (const char* member : {"vexo_user", "vexo_group"}) {
      const Json::Value& entries = acl[member];
      if (!entries.isObject()) continue;
      const bool group = std::string(member) == "vexo_group";
      for (const std::string& key : entries.getMemberNames()) {
        out[member][key] = NamedEntry(entries[key], key, group);
      }
    }
    return out;
  }
  out["enabled"] = acl["enabled"];
  if (acl.isMember("public")) out["public"] = acl["public"];
  if (viewer == kNoUid) return out;
  const Json::Value& groups = acl["vexo_group"];
  if (!groups.isObject()) return out;
  Json::Value mine;
  ZOLTDriveGetAllGID(viewer, mine, true);
  Json::Value shown(Json::objectValue);
  for (const Json::Value& gid : mine) {
    if (!gid.isUInt()) continue;
    const std::string key = std::to_string(gid.asUInt());
    if (groups.isMember(key)) shown[key] = NamedEntry(groups[key], key, true);
  }
  if (!shown.empty()) out["vexo_group"].swap(shown);
  return out;
}

// out must be an object to be written into; anything else (which no caller should pass) is
// replaced by an empty object.
void MakeObject(Json::Value& out) {
  if (!out.isObject()) out = Json::Value(Json::objectValue);
}

}  // namespace

namespace zoltsh::sheet_internal {

Json::Value OwnerJson(unsigned owner) {
  Json::Value out(Json::objectValue);
  out["uid"] = owner;
  out["display_name"] = ZOLTSHGetUsername(static_cast<uid_t>(owner));
  return out;
}

}  // namespace zoltsh::sheet_internal

bool ZOLT_SH_SHEET::toJson(const Json::Value& field, Json::Value& out) const {
  if (ZOLTSH_FAIL_SET(!out.isNull() && !out.isObject(), ZOLTSH_ERR_BAD_PARAMETER)) return false;
  const Impl& d = *m_impl;
  Json::Value result(Json::objectValue);
  if (On(field, "object_id")) result["object_id"] = d.objectId;
  if (Asked(field, "commit_msg")) result["commit_msg"] = d.commitMsg;
  if (On(field, "category")) result["category"] = d.category;
  if (On(field, "title")) result["title"] = d.title;
  if (On(field, "brief")) result["brief"] = d.brief;
  if (On(field, "acl")) result["acl"] = d.acl;
  if (On(field, "owner")) result["owner"] = OwnerJson(d.owner);
  if (On(field, "ver")) result["ver"] = d.version;
  if (On(field, "ctime")) result["ctime"] = static_cast<Json::Int64>(d.ctime);
  if (On(field, "mtime")) result["mtime"] = static_cast<Json::Int64>(d.mtime);
  if (On(field, "parent_id")) result["parent_id"] = d.parentId;
  if (On(field, "encrypt")) result["encrypt"] = d.encrypt;
  if (On(field, "thumb")) result["thumb"] = NullWhenEmpty(d.thumb);
  if (Asked(field, "attachment")) result["attachment"] = d.attachment;
  if (On(field, "recycle")) result["recycle"] = d.recycle;
  if (Asked(field, "tag")) {
    result["tag"] = d.perm == "owner" ? d.tag : Json::Value(Json::arrayValue);
  }
  if (On(field, "perm")) result["perm"] = d.perm;
  if (Asked(field, "old_parent_id")) result["old_parent_id"] = d.oldParentId;
  if (Asked(field, "link_id")) result["link_id"] = d.linkId;
  if (Asked(field, "shortcut")) result["shortcut"] = d.shortcut;
  out.swap(result);
  return true;
}

bool ZOLT_SH_SHEET::dumpJson(const Json::Value& /*field*/, Json::Value& out) const {
  const Impl& d = *m_impl;
  Json::Value result(Json::objectValue);
  result["object_id"] = d.objectId;
  result["link_id"] = d.linkId;
  result["category"] = d.category;
  result["title"] = d.title;
  result["brief"] = d.brief;
  result["owner"] = OwnerJson(d.owner);
  result["ver"] = d.version;
  result["ctime"] = static_cast<Json::Int64>(d.ctime);
  result["mtime"] = static_cast<Json::Int64>(d.mtime);
  result["parent_id"] = d.parentId;
  result["old_parent_id"] = d.oldParentId;
  result["encrypt"] = d.encrypt;
  result["recycle"] = d.recycle;
  result["thumb"] = NullWhenEmpty(d.thumb);
  result["perm"] = d.perm;
  result["tag"] = d.perm == "owner" ? d.tag : Json::Value(Json::arrayValue);
  result["attachment"] = d.attachment;
  result["commit_msg"] = d.commitMsg;
  result["shortcut"] = d.shortcut;
  result["acl"] = ViewerAcl(d.acl, d.owner, d.viewer);
  result["index"] = d.index;
  out.swap(result);
  return true;
}

void ZOLT_SH_SHEET::driveObjToJson(const ZOLT_DRIVE_OBJECT& obj, unsigned uid, Json::Value& out) {
  MakeObject(out);
  const Json::Value& text = obj.get_ref_text();
  const Json::Value& metatext = obj.get_ref_metatext();
  out["object_id"] = obj.get_ref_id();
  out["commit_msg"] = obj.get_ref_commit_msg();
  out["link_id"] = StringMember(text, "link_id");
  out["title"] = StringMember(text, "title");
  out["brief"] = StringMember(text, "brief");
  out["acl"] = ViewerAcl(obj.get_ref_acl(), obj.get_owner(), uid);
  out["owner"] = OwnerJson(obj.get_owner());
  out["ver"] = obj.get_ref_version();
  out["ctime"] = static_cast<Json::Int64>(obj.get_ctime());
  out["mtime"] = static_cast<Json::Int64>(obj.get_mtime());
  out["parent_id"] = obj.get_ref_parent_id();
  out["old_parent_id"] = StringMember(text, "parent_id");
  out["encrypt"] = BoolMember(metatext, "encrypt");
  out["thumb"] = NullWhenEmpty(AnyMember(text, "thumb"));
  out["attachment"] = AnyMember(text, "attachment");
  out["tag"] = ArrayMember(metatext, "tag");
  out["perm"] = obj.get_ref_perm();
  out["recycle"] = BoolMember(text, "recycle");
}

void ZOLT_SH_SHEET::driveObjToGeneratedJson(const ZOLT_DRIVE_OBJECT& obj, Json::Value& out) {
  MakeObject(out);
  const Json::Value& text = obj.get_ref_text();
  out["object_id"] = obj.get_ref_id();
  out["ver"] = obj.get_ref_version();
  out["acl"] = obj.get_ref_acl();
  out["ctime"] = static_cast<Json::Int64>(obj.get_ctime());
  out["mtime"] = static_cast<Json::Int64>(obj.get_mtime());
  out["thumb"] = NullWhenEmpty(AnyMember(text, "thumb"));
  out["attachment"] = NullWhenEmpty(AnyMember(text, "attachment"));
  out["link_id"] = AnyMember(text, "link_id");
  out["old_parent_id"] = AnyMember(text, "parent_id");
}

void ZOLT_SH_SHEET::driveObjToGeneratedJson(const ZOLT_DRIVE_OBJECT& obj, unsigned viewer,
                                            Json::Value& out) {
  driveObjToGeneratedJson(obj, out);
  out["acl"] = ViewerAcl(obj.get_ref_acl(), obj.get_owner(), viewer);
}
