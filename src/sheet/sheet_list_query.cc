// The statement of the spreadsheet listing and count (contract in sheet/sheet_list_query.h).
#include "sheet/sheet_list_query.h"

#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "common/requester.h"
#include "common/zoltsh_db.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/drive_util.h"

namespace zoltsh::sheet_internal {

namespace {

// The anonymous viewer's uid; ReadListViewer refuses larger values and treats this one like -1.
constexpr unsigned kAnonymous = 4294967295u;

// The member when it is an object; null when absent; false (1006) when it is anything else.
bool OptionalObject(const Json::Value& param, const char* key, Json::Value& out) {
  // out is reset first, so an absent member and an explicit null both yield null and true.
  out = Json::Value();
  if (!param.isMember(key) || param[key].isNull()) return true;
  if (ZOLTSH_FAIL_SET(!param[key].isObject(), ZOLTSH_ERR_USER_INPUT)) return false;
  out = param[key];
  return true;
}

// The conditions of one statement, joined by " WHERE " and " AND ".
class Conditions {
 public:
  explicit Conditions(ZOLTDBConn* pConn) : pConn_(pConn) {}

  // The first condition opens with " WHERE " and each later one with " AND ", so text() can follow
  // the FROM clause directly.
  void Raw(const std::string& condition) {
    text_ += text_.empty() ? " WHERE " : " AND ";
    text_ += condition;
  }
  // The template with its values escaped; false (1009) when the escaping refuses one.
  bool Add(const char* tmpl, std::initializer_list<ZOLTDBArg> args) {
    // ZOLTDBTemplateBuild escapes the values into the template; a null result is recorded as
    // ZOLTSH_ERR_ALLOC with the connection's error text.
    ZOLTDBSqlPtr szEscape(ZOLTDBTemplateBuild(pConn_, tmpl, args));
    if (ZOLTSH_FAIL_SET_DETAIL(NULL == szEscape, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn_))) {
      return false;
    }
    Raw(szEscape.get());
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  ZOLTDBConn* pConn_;
  std::string text_;
};

// A boolean member (1006 when it is of another type).
bool BoolCondition(Conditions& where, const Json::Value& filter, const char* key,
                   const char* tmpl) {
  if (!filter.isMember(key)) return true;
  const Json::Value& v = filter[key];
  if (ZOLTSH_FAIL_SET(!v.isBool(), ZOLTSH_ERR_USER_INPUT)) return false;
  // The boolean is substituted as the literal text true or false, so {"encrypt": true} gives
  // sheet.encrypt = true.
  return where.Add(tmpl, {v.asBool() ? "true" : "false"});
}

// An owner member: an integer uid (1006 for anything else).
bool OwnerCondition(Conditions& where, const Json::Value& filter, const char* tmpl) {
  if (!filter.isMember("owner")) return true;
  const Json::Value& v = filter["owner"];
  // Booleans and non-integers are refused. Signed values take the first branch, so -1 passes as a
  // long long, and only values above 2^63-1 go through the unsigned one.
  if (ZOLTSH_FAIL_SET(v.isBool() || !(v.isInt64() || v.isUInt64()), ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  if (v.isInt64()) return where.Add(tmpl, {static_cast<long long>(v.asInt64())});
  return where.Add(tmpl, {static_cast<unsigned long long>(v.asUInt64())});
}

// An id member: one id (a string) or a list of ids (an array of strings); 1006 for anything else,
// 1009 for a text the catalogue cannot hold (a NUL byte, invalid UTF-8).
bool IdCondition(Conditions& where, const Json::Value& filter, const char* key,
                 const std::string& column, bool negate) {
  if (!filter.isMember(key)) return true;
  const Json::Value& v = filter[key];
  if (v.isString()) {
    // A single id goes through the template, which escapes it.
    const std::string tmpl = column + (negate ? " != '@ZOLT:VAR'" : " = '@ZOLT:VAR'");
    return where.Add(tmpl.c_str(), {v.asString()});
  }
  if (ZOLTSH_FAIL_SET(!v.isArray(), ZOLTSH_ERR_USER_INPUT)) return false;
  for (const Json::Value& id : v) {
    if (ZOLTSH_FAIL_SET(!id.isString(), ZOLTSH_ERR_USER_INPUT)) return false;
    const std::string text = id.asString();
    // Array elements are escaped by ZOLTDriveObjectEscapeStringArray rather than the template, so
    // each one is checked here first for a NUL byte and for valid UTF-8. The whole list then
    // becomes one condition from ZOLTSHSQLInCondition, negated when negate is set.
    if (ZOLTSH_FAIL_SET(text.find('\0') != std::string::npos || !ZOLTDBIsValidUtf8(text),
                        ZOLTSH_ERR_ALLOC)) {
      return false;
    }
  }
  where.Raw(ZOLTSHSQLInCondition(column, ZOLTDriveObjectEscapeStringArray(v), negate));
  return true;
}

// The mode, "filter" and "filter_not" conditions, and the recycle-bin rule.
bool BuildConditions(const Json::Value& param, const ListViewer& viewer, Conditions& where) {
  // A missing or non-string mode becomes the empty string, which adds no mode conditions.
  const std::string mode = param["mode"].isString() ? param["mode"].asString() : "";
  Json::Value filter, filterNot;
  if (!OptionalObject(param, "filter", filter) || !OptionalObject(param, "filter_not", filterNot)) {
    return false;
  }
  // self is -1 for the anonymous viewer, so in self mode the anonymous viewer's owner filter is
  // -1.
  const long long self = viewer.anonymous ? -1LL : static_cast<long long>(viewer.uid);

  if (mode == "self") {
    if (filter.isNull()) filter = Json::Value(Json::objectValue);
    // Overwrites any "owner" the caller put in filter with the viewer.
    filter["owner"] = static_cast<Json::Int64>(self);
    const char* sharedTrue = "sheet.acl::text <> '{}'::text";
    const char* sharedFalse = "sheet.acl::text = '{}'::text";
    const Json::Value* sharing = nullptr;
    bool negate = false;
    if (filter.isMember("sharing")) {
      sharing = &filter["sharing"];
    } else if (filterNot.isObject() && filterNot.isMember("sharing")) {
      sharing = &filterNot["sharing"];
      negate = true;
    }
    if (sharing != nullptr) {
      // A non-empty ACL text means shared, and negate flips the test. filter_not {"sharing": true}
      // gives true != true, which is false, and so selects unshared sheets, whose ACL text is
      // '{}'.
      if (ZOLTSH_FAIL_SET(!sharing->isBool(), ZOLTSH_ERR_USER_INPUT)) return false;
      where.Raw(sharing->asBool() != negate ? sharedTrue : sharedFalse);
      // Sheets in the recycle bin are left out in self mode only when sharing is asked.
      if (!where.Add("sheet.recycle = @ZOLT:VAR", {"false"})) return false;
    }
  } else if (mode == "other") {
    if (filterNot.isNull()) filterNot = Json::Value(Json::objectValue);
    // Other mode lists sheets whose owner is not the viewer, and never sheets in the bin.
    filterNot["owner"] = static_cast<Json::Int64>(self);
    if (!where.Add("sheet.recycle = @ZOLT:VAR", {"false"})) return false;
  }

  if (filter.isObject()) {
    if (!BoolCondition(where, filter, "encrypt", "sheet.encrypt = @ZOLT:VAR") ||
        !BoolCondition(where, filter, "recycle", "sheet.recycle = @ZOLT:VAR") ||
        !OwnerCondition(where, filter, "sheet.owner = @ZOLT:LLINT") ||
        !IdCondition(where, filter, "parent_id", "sheet.parent_id", false) ||
        !IdCondition(where, filter, "object_id", "sheet.object_id", false)) {
      return false;
    }
    // The tag is only type-checked here; BuildListStatement joins it later and reads it with
    // asString once this check has passed.
    if (filter.isMember("tag") &&
        ZOLTSH_FAIL_SET(!filter["tag"].isString(), ZOLTSH_ERR_USER_INPUT)) {
      return false;
    }
  }
  if (filterNot.isObject()) {
    // filter_not takes no "encrypt" or "tag", and each condition it adds is the opposite of the
    // one filter adds.
    if (!BoolCondition(where, filterNot, "recycle", "sheet.recycle != @ZOLT:VAR") ||
        !OwnerCondition(where, filterNot, "sheet.owner != @ZOLT:LLINT") ||
        !IdCondition(where, filterNot, "parent_id", "sheet.parent_id", true) ||
        !IdCondition(where, filterNot, "object_id", "sheet.object_id", true)) {
      return false;
    }
  }
  // Only the owner sees a spreadsheet in the recycle bin (as when reading one).
  if (viewer.anonymous) return where.Add("sheet.recycle = @ZOLT:VAR", {"false"});
  // Sheets in the bin remain only for their owner; the anonymous viewer sees none.
  return where.Add("(sheet.recycle = false OR sheet.owner = @ZOLT:LLINT)", {self});
}

// Where the viewer's grants are: which tables, and the condition on each for this viewer.
struct GrantSource {
  const char* table;
  std::string condition;  // on the table's qualified columns; "" for perm_public
};
std::vector<GrantSource> GrantSources(const Json::Value& param, bool explicitOnly,
                                      const ListViewer& viewer) {
  // Public mode and the anonymous viewer read only perm_public. Otherwise the user's own grants
  // and those of each of its groups count, plus public grants unless explicitOnly is set.
  const bool publicMode = param["mode"].isString() && param["mode"].asString() == "public";
  if (publicMode || viewer.anonymous) return {{"perm_public", ""}};
  std::vector<GrantSource> sources = {
      {"perm_user", "perm_user.uid=" + std::to_string(viewer.uid)},
      {"perm_group",
       ZOLTSHSQLInCondition("perm_group.gid", ZOLTDriveObjectEscapeUIntArray(viewer.gids), false)}};
  if (!explicitOnly) sources.push_back({"perm_public", ""});
  return sources;
}

// The condition that the viewer holds a grant on `row`.object_id. Written as EXISTS so that the
// server may walk the spreadsheets in the sort order and test each against the grants hashed once,
// stopping at the end of the page.
std::string GrantExists(const std::vector<GrantSource>& sources, const char* row) {
  // For uid 7 with perm_user and perm_public, the result is (EXISTS (SELECT 1 FROM perm_user WHERE
  // perm_user.object_id = sheet.object_id AND perm_user.uid=7) OR EXISTS (SELECT 1 FROM
  // perm_public WHERE perm_public.object_id = sheet.object_id)).
  std::string out = "(";
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i != 0) out += " OR ";
    out += "EXISTS (SELECT 1 FROM " + std::string(sources[i].table) + " WHERE " + sources[i].table +
           ".object_id = " + row + ".object_id";
    if (!sources[i].condition.empty()) out += " AND " + sources[i].condition;
    out += ")";
  }
  return out + ")";
}

// The viewer's best level on `row`.object_id (for the rows of one page).
std::string BestLevel(const std::vector<GrantSource>& sources, const char* row) {
  // UNION ALL keeps duplicate levels because only their MAX is used. The rows come from the same
  // sources GrantExists tested, so each listed sheet has at least one row to take the maximum of.
  std::string out = "SELECT MAX(perm) AS perm FROM (";
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i != 0) out += " UNION ALL ";
    out += "SELECT perm FROM " + std::string(sources[i].table) + " WHERE object_id = " + row +
           ".object_id";
    if (!sources[i].condition.empty()) out += " AND " + sources[i].condition;
  }
  return out + ") AS temp";
}

// One row per spreadsheet the viewer holds a grant on (for the count).
std::string GrantedIds(const std::vector<GrantSource>& sources) {
  // UNION removes duplicates, so a sheet granted to both the user and one of its groups is joined
  // once and counted once.
  std::string out;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (i != 0) out += " UNION ";
    out += "SELECT object_id FROM " + std::string(sources[i].table);
    if (!sources[i].condition.empty()) out += " WHERE " + sources[i].condition;
  }
  return out;
}

// A paging member: absent or not an integer: none; a negative one or one past 2^63-1: 1006.
bool PagingMember(const Json::Value& param, const char* key, std::string& out) {
  out.clear();
  const Json::Value& v = param[key];
  // Booleans and non-integers, a string "20" included, mean no paging member rather than an error.
  if (v.isBool() || !(v.isInt64() || v.isUInt64())) return true;
  // Negative values and unsigned values above 2^63-1 are refused. Limit 20 gives "20", which is
  // inserted unescaped since it holds only digits.
  if (ZOLTSH_FAIL_SET(v.isInt64() ? v.asInt64() < 0 : true, ZOLTSH_ERR_USER_INPUT)) return false;
  out = std::to_string(v.asInt64());
  return true;
}

// " ORDER BY ..." over the output columns (prefix "page." for the wrapped form).
std::string OrderBy(const Json::Value& param, const std::string& prefix) {
  // An unknown or missing sort_by falls back to mtime. sort_direction is case-insensitive, so
  // "ASC" sorts ascending and anything other than "asc" sorts descending.
  std::string sortBy = param["sort_by"].isString() ? param["sort_by"].asString() : "";
  if (sortBy != "ctime" && sortBy != "mtime" && sortBy != "title") sortBy = "mtime";
  std::string direction =
      param["sort_direction"].isString() ? param["sort_direction"].asString() : "";
  for (char& c : direction) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string order = " ORDER BY " + prefix + sortBy + (direction == "asc" ? " ASC " : " DESC ");
  // mtime DESC and then object_id ASC break ties, so rows that tie on the sort key keep a fixed
  // order between pages. sort_by "title" gives " ORDER BY title DESC ,mtime DESC,object_id ASC".
  if (sortBy != "mtime") order += "," + prefix + "mtime DESC";
  order += "," + prefix + "object_id ASC";
  return order;
}

// Asked is true only for an explicit true, NotRefused for anything but an explicit false, and
// Present for any value. So {"brief": false} drops brief, while {"old_parent_id": false} still
// adds old_parent_id.
bool Asked(const Json::Value& field, const char* key) {
  return field.isObject() && field[key].isBool() && field[key].asBool();
}
bool NotRefused(const Json::Value& field, const char* key) {
  return !(field.isObject() && field[key].isBool() && !field[key].asBool());
}
bool Present(const Json::Value& field, const char* key) {
  return field.isObject() && field.isMember(key);
}

}  // namespace

bool ReadListViewer(const Json::Value& param, ListViewer& viewer) {
  // The viewer is reset first; requester -1 and 4294967295 return it reset, with no uid or groups
  // set.
  viewer = ListViewer();
  if (ZOLTSH_FAIL_SET(!param.isObject() || !param.isMember("requester"), ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  const Json::Value& requester = param["requester"];
  if (requester.isInt64() && !requester.isBool() && requester.asInt64() == -1) return true;
  unsigned long long uid = 0;
  std::string text;
  // ZOLTSHGetRequester reads the requester into uid, and values above 4294967295 are refused.
  if (ZOLTSH_FAIL_SET(!ZOLTSHGetRequester(param, uid, text) || uid > kAnonymous,
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  if (uid == kAnonymous) return true;
  viewer.anonymous = false;
  viewer.uid = static_cast<unsigned>(uid);
  // Group ids are loaded for the perm_group grant condition; if they cannot be loaded, the whole
  // request is refused with 1006.
  if (ZOLTSH_FAIL_SET(!ZOLTDriveGetAllGID(viewer.uid, viewer.gids, true), ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  return true;
}

bool BuildListStatement(ZOLTDBConn* pConn, const Json::Value& param, bool explicitOnly,
                        const ListViewer& viewer, ListShape shape, std::string& sql) {
  const Json::Value field = param["field"].isObject() ? param["field"] : Json::Value();
  Json::Value filter = param["filter"].isObject() ? param["filter"] : Json::Value();
  // A "shortcut" member in filter, whatever its value, keeps only sheets the viewer has a shortcut
  // to, through an inner join. field {"shortcut": true} on records uses a left join instead and
  // reports 't' or 'f'.
  const bool shortcutFilter = filter.isObject() && filter.isMember("shortcut");
  const bool shortcutField = shape == ListShape::kRecords && Asked(field, "shortcut");
  const bool tagField = shape == ListShape::kRecords && Asked(field, "tag");
  const long long self = viewer.anonymous ? -1LL : static_cast<long long>(viewer.uid);

  Conditions where(pConn);
  // BuildConditions runs before the tag join below, so filter "tag" is known to be a string when
  // asString reads it.
  if (!BuildConditions(param, viewer, where)) return false;
  std::string limit, offset;
  // The count ignores limit and offset, so they are read only for records.
  if (shape == ListShape::kRecords &&
      (!PagingMember(param, "limit", limit) || !PagingMember(param, "offset", offset))) {
    return false;
  }

  const std::vector<GrantSource> sources = GrantSources(param, explicitOnly, viewer);
  std::string from = " FROM sheet ";
  // The count joins the deduplicated granted ids, while records test grants with EXISTS in WHERE.
  if (shape == ListShape::kCount) {
    from += " INNER JOIN (" + GrantedIds(sources) +
            ") AS permission ON sheet.object_id = permission.object_id ";
  } else {
    where.Raw(GrantExists(sources, "sheet"));
  }
  if (shortcutFilter || shortcutField) {
    from += shortcutFilter ? " INNER JOIN object_shortcut ON " : " LEFT JOIN object_shortcut ON ";
    // self is -1 for an anonymous viewer, so its shortcuts are those of owner -1.
    from += " object_shortcut.owner=" + std::to_string(self) +
            " AND object_shortcut.object_id=sheet.object_id ";
  }
  if (filter.isObject() && filter.isMember("tag")) {
    ZOLTDBSqlPtr szEscape(
        ZOLTDBTemplateBuild(pConn,
                            " INNER JOIN tag_sheet ON tag_sheet.sheet_object_id = sheet.object_id "
                            " AND tag_sheet.tag_object_id='@ZOLT:VAR' ",
                            {filter["tag"].asString()}));
    if (ZOLTSH_FAIL_SET_DETAIL(NULL == szEscape, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
      return false;
    }
    from += szEscape.get();
  }

  if (shape == ListShape::kCount) {
    // There is no ORDER BY or paging, so the count covers every matching sheet.
    sql = "SELECT COUNT(1) AS total" + from + where.text();
    return true;
  }

  std::string columns =
      "SELECT sheet.object_id, sheet.parent_id, sheet.version, sheet.owner, sheet.mtime, "
      "sheet.ctime, sheet.acl, sheet.title, sheet.thumb";
  // commit_msg is added only on request; brief, encrypt and recycle are added unless refused;
  // old_parent_id, link_id and attachment are added whenever field names them.
  if (Asked(field, "commit_msg")) columns += ", sheet.commit_msg";
  if (NotRefused(field, "brief")) columns += ", sheet.brief";
  if (NotRefused(field, "encrypt")) columns += ", sheet.encrypt";
  if (NotRefused(field, "recycle")) columns += ", sheet.recycle";
  if (Present(field, "old_parent_id")) columns += ", sheet.old_parent_id";
  if (Present(field, "link_id")) columns += ", sheet.link_id";
  if (Present(field, "attachment")) columns += ", sheet.attachment";
  if (shortcutField) {
    columns +=
        ", CASE WHEN object_shortcut.object_id IS NOT NULL THEN 't' ELSE 'f' END AS shortcut ";
  }

  // The inner page is sorted, limited and offset on the sheet columns before any grant level or
  // tag is computed, so those lateral joins run only for the rows of this page.
  std::string page = columns + from + where.text() + OrderBy(param, "");
  if (!limit.empty()) page += " LIMIT " + limit;
  if (!offset.empty()) page += " OFFSET " + offset;
  // permission.perm is the viewer's best level, and tags.tag is added only when field is {"tag":
  // true}.
  sql = "SELECT page.*, permission.perm" + std::string(tagField ? ", tags.tag" : "") + " FROM (" +
        page + ") AS page CROSS JOIN LATERAL (" + BestLevel(sources, "page") + ") AS permission";
  if (tagField) {
    sql +=
        " LEFT JOIN LATERAL (SELECT json_agg(json_build_object('object_id', tag.object_id, "
        "'title', tag.title, 'color', tag.color) ORDER BY tag.position, tag.object_id) AS tag "
        "FROM tag_sheet INNER JOIN tag ON tag.object_id = tag_sheet.tag_object_id WHERE "
        "tag_sheet.sheet_object_id = page.object_id) AS tags ON true";
  }
  // The outer query sorts again on the page columns, since the wrapping joins do not keep the
  // inner order.
  sql += OrderBy(param, "page.");
  return true;
}

}  // namespace zoltsh::sheet_internal
