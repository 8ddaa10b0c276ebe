// The catalogue side of shortcuts: listing and counting a user's visible pinned spreadsheets,
// finding who pinned given spreadsheets, and whether one is pinned (contract in
// shortcut/shortcut.h).
#include <cstdlib>
#include <string>

#include "common/db_connect.h"
#include "common/requester.h"
#include "common/zoltsh_common.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/drive_util.h"
#include "json/json_text.h"
#include "shortcut/shortcut.h"

namespace {

// The spreadsheets a user reaches through a grant to itself or one of its groups, with the best
// level: the requester goes in through "@ZOLT:LLINT", the group list is the Drive store's escaped
// list of unsigned ids (never empty).
std::string PermissionSelect(const std::string& groupList) {
  // Both grant tables are merged and reduced to the highest level per spreadsheet: a user grant of
  // 100 and a group grant of 200 on one id give one row with 200. A spreadsheet with no grant to
  // the user or his groups yields no row.
  return "SELECT object_id, MAX(perm) as perm FROM ("
         "SELECT object_id, perm FROM perm_user WHERE uid=@ZOLT:LLINT "
         "UNION SELECT object_id, perm FROM perm_group WHERE gid IN " +
         groupList + ") AS temp GROUP BY object_id";
}

// Parses the same way as elsewhere: leading digits are read, and null gives 0.
long long Decimal(const char* text) {
  return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
}

// The owner's view of an acl: "enabled", "public" and the users with their names; no groups.
Json::Value OwnerAcl(const Json::Value& acl) {
  // vexo_user is always present in the output, and empty when the stored acl has no users object.
  Json::Value out(Json::objectValue);
  out["enabled"] = acl["enabled"];
  out["public"] = acl["public"];
  out["vexo_user"] = Json::Value(Json::objectValue);
  const Json::Value& users = acl["vexo_user"];
  if (users.isObject()) {
    for (const std::string& key : users.getMemberNames()) {
      const uid_t uid = static_cast<uid_t>(std::strtoul(key.c_str(), nullptr, 10));
      out["vexo_user"][key]["name"] = ZOLTSHGetUsername(uid);
    }
  }
  return out;
}

// Appends one entry per row to vShortcut and adds each to count; when this returns false, the
// caller destroys what it appended.
bool list_shortcut(const Json::Value& jParm, ZOLTDBConn* pConn,
                   std::vector<ZOLT_SH_SHORTCUT*>& vShortcut, int& count,
                   unsigned long long requester, const std::string& requesterText,
                   const Json::Value& jsGid) {
  const Json::Value field =
      jParm["field"].isObject() ? jParm["field"] : Json::Value(Json::objectValue);
  // The tag column and the tags join are added under the same flag, so the select never names
  // tags.tag without its source.
  const bool withTag = field["tag"].isBool() && field["tag"].asBool();

  std::string tmpl =
      "SELECT sheet.object_id AS object_id, sheet.title AS title, sheet.category AS category, "
      "sheet.owner AS owner, sheet.acl AS acl, sheet.encrypt AS encrypt, sheet.ctime AS ctime, "
      "sheet.mtime AS mtime ";
  if (withTag) tmpl += ", tags.tag";
  tmpl +=
      ", permission.perm FROM object_shortcut INNER JOIN sheet ON "
      " object_shortcut.owner=@ZOLT:LLINT AND sheet.object_id=object_shortcut.object_id ";
  // The INNER JOIN drops pinned spreadsheets that the requester can no longer reach, and carries
  // the second @ZOLT:LLINT.
  tmpl += " INNER JOIN (" + PermissionSelect(ZOLTDriveObjectEscapeUIntArray(jsGid)) +
          ") AS permission ON sheet.object_id=permission.object_id ";
  if (withTag) {
    // All tags of each spreadsheet are gathered into one JSON array of {object_id, title, color}.
    // The LEFT JOIN keeps untagged spreadsheets, with a null tag column.
    tmpl +=
        " LEFT JOIN (SELECT to_json(array_agg(row_to_json((SELECT r FROM (SELECT "
        "object_id,title,color) r)))) AS tag, tag_sheet.sheet_object_id FROM tag INNER JOIN "
        "tag_sheet ON tag_sheet.tag_object_id=tag.object_id GROUP BY sheet_object_id) AS tags ON "
        "tags.sheet_object_id=sheet.object_id ";
  }

  // Only the three known keys reach the SQL; anything else, or a value that is no string, leaves
  // the sort on title.
  std::string sortKey = " title ";
  if (jParm["sort_by"].isString()) {
    const std::string sortBy = jParm["sort_by"].asString();
    if (sortBy == "ctime" || sortBy == "mtime" || sortBy == "title") sortKey = " " + sortBy + " ";
  }
  std::string direction = " DESC ";
  // Compared case-insensitively, so "ASC" or "Asc" sorts ascending; any other text sorts
  // descending.
  if (jParm["sort_direction"].isString()) {
    std::string dir = jParm["sort_direction"].asString();
    for (char& c : dir) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (dir == "asc") direction = " ASC ";
  }
  tmpl += " ORDER BY " + sortKey + direction;
  // ctime breaks ties unless it is already the key: sort_by "title" with "asc" gives ORDER BY
  // title ASC ,ctime DESC.
  if (sortKey != " ctime ") tmpl += ",ctime DESC";
  // Only JSON integers are used; a string such as "10", or a boolean, adds no LIMIT or OFFSET.
  auto integer = [](const Json::Value& v, std::string& out) {
    if (!v.isIntegral() || v.isBool()) return false;
    out = v.isInt64() ? std::to_string(v.asInt64()) : std::to_string(v.asUInt64());
    return true;
  };
  std::string number;
  if (integer(jParm["limit"], number)) tmpl += " LIMIT " + number;
  if (integer(jParm["offset"], number)) tmpl += " OFFSET " + number;

  // Both placeholders take the requester, in the order they appear: first the pin owner, then the
  // perm_user uid.
  ZOLTDBSqlPtr szSQLQuery(ZOLTDBTemplateBuild(pConn, tmpl.c_str(), {requester, requester}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szSQLQuery, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, szSQLQuery.get(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  // ZOLTDBFetchRow yields the next row index until it returns a negative value.
  for (int row = ZOLTDBFetchRow(pResult.get()); row >= 0; row = ZOLTDBFetchRow(pResult.get())) {
    const ZOLTDBResult* r = pResult.get();
    auto text = [r, row](const char* column) {
      const char* value = ZOLTDBFetchField(r, row, column);
      return std::string(value != nullptr ? value : "");
    };
    // The entry is held by the pointer with the Destruct deleter until it is in the vector, so a
    // throw in between frees it.
    ZOLTSHShortcutPtr entry(ZOLT_SH_SHORTCUT::Construct(Json::Value()));
    const long long perm = Decimal(ZOLTDBFetchField(r, row, "perm"));
    entry->SetId(text("object_id"));
    entry->SetTitle(text("title"));
    entry->SetCategory(text("category"));
    entry->SetOwner(static_cast<unsigned>(Decimal(ZOLTDBFetchField(r, row, "owner"))));
    Json::Value acl(Json::objectValue);
    const char* aclText = ZOLTDBFetchField(r, row, "acl");
    // An absent acl or "{}" stays an empty object; any other text is parsed.
    if (aclText != nullptr && std::string(aclText) != "{}") {
      acl = Json::Value();
      Json::fromString(acl, aclText);
    }
    // An acl is kept only at owner level 300 and with the requester's text set, and it is cut down
    // to the owner view when it lists users; every other viewer gets a null acl.
    if (!requesterText.empty() && perm == 300) {
      if (acl.isObject() && acl.isMember("vexo_user")) acl = OwnerAcl(acl);
    } else {
      acl = Json::Value();
    }
    entry->SetAcl(acl);
    entry->SetEncrypt(text("encrypt") == "t");
    entry->SetCreateTime(static_cast<long>(Decimal(ZOLTDBFetchField(r, row, "ctime"))));
    entry->SetModifyTime(static_cast<long>(Decimal(ZOLTDBFetchField(r, row, "mtime"))));
    // An untagged spreadsheet has no tag column value, so the parse sees empty text.
    if (withTag) {
      Json::Value tag;
      Json::fromString(tag, text("tag"));
      entry->SetTag(tag);
    }
    // push_back runs before release, so if it throws, the pointer still frees the entry.
    vShortcut.push_back(entry.release());
    ++count;
  }
  return true;
}

}  // namespace

// The group lookup is called with true, the form that PermissionSelect expects for its group list.
int ZOLT_SH_SHORTCUT::List(std::vector<ZOLT_SH_SHORTCUT*>& vShortcut, const Json::Value& jParm) {
  unsigned long long requester = 0;
  std::string requesterText;
  if (ZOLTSH_FAIL_SET(!ZOLTSHGetRequester(jParm, requester, requesterText),
                      ZOLTSH_ERR_USER_INPUT)) {
    return -1;
  }
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return -1;
  Json::Value jsGid;
  if (ZOLTSH_FAIL_SET(!ZOLTDriveGetAllGID(static_cast<unsigned>(requester), jsGid, true),
                      ZOLTSH_ERR_USER_INPUT)) {
    ZOLTSHCloseConn(pConn);
    return -1;
  }
  int count = 0;
  // Entries already in vShortcut before the call are kept; on failure only those appended here are
  // destroyed.
  const size_t before = vShortcut.size();
  if (ZOLTSH_FAIL_APPEND(
          !list_shortcut(jParm, pConn, vShortcut, count, requester, requesterText, jsGid))) {
    // Nothing half-listed stays with the caller.
    for (size_t i = before; i < vShortcut.size(); ++i) ZOLT_SH_SHORTCUT::Destruct(vShortcut[i]);
    vShortcut.resize(before);
    ZOLTSHCloseConn(pConn);
    return -1;
  }
  ZOLTSHCloseConn(pConn);
  // count equals the number of entries appended.
  return count;
}

// Counts with the same pin and permission joins as List but with no sort, page or tags, so it
// matches List without limit and offset. A failure also returns 0, the same as having no pins.
int ZOLT_SH_SHORTCUT::GetTotal(const Json::Value& jParm) {
  unsigned long long requester = 0;
  std::string requesterText;
  if (ZOLTSH_FAIL_SET(!ZOLTSHGetRequester(jParm, requester, requesterText),
                      ZOLTSH_ERR_USER_INPUT)) {
    return 0;
  }
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return 0;
  Json::Value jsGid;
  if (ZOLTSH_FAIL_SET(!ZOLTDriveGetAllGID(static_cast<unsigned>(requester), jsGid, true),
                      ZOLTSH_ERR_USER_INPUT)) {
    return 0;
  }
  // The two parts are built as separate templates, each with its one requester placeholder, and
  // then joined as text.
  ZOLTDBSqlPtr szEscape(ZOLTDBTemplateBuild(
      pConn,
      "SELECT COUNT(1) AS total FROM object_shortcut INNER JOIN sheet ON "
      "sheet.object_id=object_shortcut.object_id AND object_shortcut.owner=@ZOLT:LLINT ",
      {requester}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szEscape, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) return 0;
  const std::string perm = PermissionSelect(ZOLTDriveObjectEscapeUIntArray(jsGid));
  ZOLTDBSqlPtr szPerm(ZOLTDBTemplateBuild(pConn, perm.c_str(), {requester}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szPerm, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) return 0;
  const std::string sql = std::string(szEscape.get()) + " INNER JOIN (" + szPerm.get() +
                          ") AS permission ON sheet.object_id=permission.object_id ";
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, sql.c_str(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return 0;
  }
  const int row = ZOLTDBFetchRow(pResult.get());
  // A missing result row reads as 0.
  const long long total = row >= 0 ? Decimal(ZOLTDBFetchField(pResult.get(), row, "total")) : 0;
  ZOLTSHCloseConn(pConn);
  return static_cast<int>(total);
}

// Groups the pins of the given ids by user: if user 1026 pinned a and b among the ids, out gets
// {"1026_Tabvale_in_shortcut": ["a", "b"]}. out is replaced only at the end, so a failure leaves
// it unchanged.
bool ZOLT_SH_SHORTCUT::ListByObjectId(Json::Value& out, const Json::Value& jsId) {
  if (ZOLTSH_FAIL_APPEND(!jsId.isArray())) return false;
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;
  const std::string sql =
      "select owner, to_json(array_agg(object_id)) AS items from object_shortcut where object_id "
      "IN" +
      ZOLTDriveObjectEscapeStringArray(jsId) + " GROUP BY owner;";
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, sql.c_str(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  Json::Value result(Json::objectValue);
  for (int row = ZOLTDBFetchRow(pResult.get()); row >= 0; row = ZOLTDBFetchRow(pResult.get())) {
    const char* owner = ZOLTDBFetchField(pResult.get(), row, "owner");
    const char* items = ZOLTDBFetchField(pResult.get(), row, "items");
    Json::Value parsed;
    // Rows with a null owner, or with items that do not parse, are skipped.
    if (owner == nullptr || items == nullptr || !Json::fromString(parsed, items)) continue;
    result[std::string(owner) + kZOLTSHShortcutSuffix].swap(parsed);
  }
  out.swap(result);
  ZOLTSHCloseConn(pConn);
  return true;
}

// LIMIT 1 makes this an existence test; a failure also returns false, the same as not pinned.
bool ZOLTSHIsSheetInShortcut(const std::string& objectId, unsigned uid) {
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_SET(NULL == (pConn = ZOLTSHOpenConn()), ZOLTSH_ERR_OPEN_DB)) return false;
  ZOLTDBSqlPtr szSQLQuery(ZOLTDBTemplateBuild(
      pConn,
      "SELECT 1 FROM object_shortcut where object_id='@ZOLT:VAR' AND owner=@ZOLT:LLINT LIMIT 1",
      {objectId, uid}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szSQLQuery, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL((0 != ZOLTSHDBExecute(pConn, szSQLQuery.get(), &pResult)),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  const bool found = ZOLTDBNumRows(pResult.get()) > 0;
  ZOLTSHCloseConn(pConn);
  return found;
}
