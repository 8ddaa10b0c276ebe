// A spreadsheet record filled from one catalogue row (contract in sheet/sheet_list_query.h).
#include <cstdlib>
#include <string>

#include "common/zoltsh_common.h"
#include "json/json_text.h"
#include "sheet/sheet_list_query.h"

namespace zoltsh::sheet_internal {

namespace {

// The decimal text of a column as a number (0 when it is no number).
long long Decimal(const char* text) {
  // strtoll reads leading digits and stops at the first other character, so "12x" gives 12, and a
  // null or empty text gives 0.
  return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
}

// The id an acl key stands for: a decimal uid or gid of 32 bits.
bool AclKey(const std::string& key, unsigned& id) {
  // Ten digits can still exceed 32 bits: "4294967296" passes this test and is refused by the range
  // check below.
  if (key.empty() || key.size() > 10 || key.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long long v = std::strtoull(key.c_str(), nullptr, 10);
  if (v > 4294967295ull) return false;
  id = static_cast<unsigned>(v);
  return true;
}

// The acl as the viewer may see it: users (by name) only for the owner; groups (by name) all
// for the owner, for anyone else only his own; the rest of the acl as stored.
Json::Value ViewerAcl(const Json::Value& acl, bool owner, const ListViewer& viewer) {
  // An acl with neither user nor group members, or one that is no object at all, is returned as
  // stored.
  if (!acl.isObject() || !(acl.isMember("vexo_user") || acl.isMember("vexo_group"))) return acl;
  Json::Value out(Json::objectValue);
  out["enabled"] = acl["enabled"];
  out["public"] = acl["public"];
  if (owner) {
    Json::Value users(Json::objectValue);
    const Json::Value& old = acl["vexo_user"];
    if (old.isObject()) {
      for (const std::string& key : old.getMemberNames()) {
        unsigned uid = 0;
        // A user key that is no 32-bit id stays listed, with an empty name.
        users[key]["name"] = AclKey(key, uid) ? ZOLTSHGetUsername(static_cast<uid_t>(uid)) : "";
      }
    }
    // Only the owner's output carries vexo_user, and it is written even when empty.
    out["vexo_user"].swap(users);
  }
  Json::Value groups(Json::objectValue);
  const Json::Value& old = acl["vexo_group"];
  if (old.isObject()) {
    for (const std::string& key : old.getMemberNames()) {
      unsigned gid = 0;
      if (!AclKey(key, gid)) continue;
      if (!owner) {
        bool member = false;
        // A non-owner keeps only the groups found in his gids; with null gids the loop runs zero
        // times, so he sees no group.
        for (const Json::Value& mine : viewer.gids) {
          if (mine.isUInt() && mine.asUInt() == gid) member = true;
        }
        if (!member) continue;
      }
      groups[key]["name"] = ZOLTSHGetGroupName(static_cast<gid_t>(gid));
    }
  }
  // Unlike vexo_user, vexo_group is left out when no group survives.
  if (!groups.empty()) out["vexo_group"].swap(groups);
  return out;
}

// Only a boolean true counts: {"tag": 1} or {"tag": "true"} does not ask for tags.
bool Asked(const Json::Value& field, const char* key) {
  return field.isObject() && field[key].isBool() && field[key].asBool();
}

}  // namespace

void FillFromRow(ZOLT_SH_SHEET& sheet, const ZOLTDBResult* result, int row,
                 const Json::Value& field, const ListViewer* viewer) {
  auto column = [result, row](const char* name) { return ZOLTDBFetchField(result, row, name); };
  auto text = [&column](const char* name, std::string& out) {
    const char* value = column(name);
    if (value == nullptr) return false;
    out = value;
    return true;
  };
  auto json = [](const std::string& value) {
    Json::Value parsed;
    if (!Json::fromString(parsed, value)) return Json::Value();
    return parsed;
  };
  std::string value;

  // A column absent from the row leaves that field of the record as it was, so a plain sheet row
  // without perm, shortcut or tag columns fills only what it has.
  sheet.SetAvailable(true);
  if (text("object_id", value)) sheet.SetObjectId(value);
  if (text("title", value)) sheet.SetTitle(value);
  if (text("version", value)) sheet.SetVersion(value);
  if (text("parent_id", value)) sheet.SetParentId(value);
  if (text("brief", value)) sheet.SetBrief(value);
  if (column("ctime") != nullptr) sheet.SetCreateTime(static_cast<long>(Decimal(column("ctime"))));
  if (column("mtime") != nullptr) sheet.SetModifyTime(static_cast<long>(Decimal(column("mtime"))));
  if (column("owner") != nullptr) sheet.SetOwner(static_cast<unsigned>(Decimal(column("owner"))));
  // A missing perm column reads as 0 and so maps to "deny"; only the exact levels match, so 150 is
  // also "deny".
  const long long level = Decimal(column("perm"));
  sheet.SetPerm(level == 300 ? "owner" : level == 200 ? "rw" : level == 100 ? "ro" : "deny");
  // encrypt accepts only a lower-case "t", while recycle and shortcut also accept "T".
  if (text("encrypt", value)) sheet.SetEncrypt(value == "t");
  if (text("recycle", value)) sheet.SetRecycle(value == "t" || value == "T");
  if (Asked(field, "shortcut") && text("shortcut", value)) {
    sheet.SetShortcut(value == "t" || value == "T");
  }
  if (Asked(field, "commit_msg") && text("commit_msg", value)) {
    // "{}", "null" and unparsable text all end as an empty object, never as null.
    Json::Value msg = value == "{}" || value == "null" ? Json::Value() : json(value);
    sheet.SetCommitMsg(msg.isNull() ? Json::Value(Json::objectValue) : msg);
  }
  if (Asked(field, "tag") && text("tag", value)) {
    Json::Value tags = json(value);
    // Tag text that is not an array, or does not parse, becomes an empty array.
    sheet.SetTag(tags.isArray() ? tags : Json::Value(Json::arrayValue));
  }
  // These three are asked for by the mere presence of the key, whatever its value, unlike the
  // members tested with Asked above.
  if (field.isObject() && field.isMember("old_parent_id") && text("old_parent_id", value)) {
    sheet.SetOldParentId(value);
  }
  if (field.isObject() && field.isMember("link_id") && text("link_id", value)) {
    sheet.SetLinkId(value);
  }
  if (field.isObject() && field.isMember("attachment") && text("attachment", value)) {
    sheet.SetAttachment(json(value));
  }

  Json::Value acl(Json::objectValue);
  // A missing column or "{}" leaves an empty object; any other text is parsed.
  if (text("acl", value) && value != "{}") acl = json(value);
  // The owner view in ViewerAcl is chosen by the viewer's level 300, not by comparing the owner
  // column with his uid.
  if (viewer != nullptr) sheet.SetViewer(viewer->anonymous ? 4294967295u : viewer->uid);
  // No viewer, or the anonymous one: no sharing settings at all.
  acl = viewer == nullptr || viewer->anonymous ? Json::Value()
                                               : ViewerAcl(acl, level == 300, *viewer);
  sheet.SetAcl(acl);

  Json::Value thumb;
  // Unlike commit_msg, "{}", "null" or a missing column give a null thumb.
  if (text("thumb", value) && value != "{}" && value != "null") thumb = json(value);
  sheet.SetThumb(thumb);
}

}  // namespace zoltsh::sheet_internal
