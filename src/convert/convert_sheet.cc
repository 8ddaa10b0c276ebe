// A spreadsheet's rows: the sheet row, its permission rows, its tag relations and its link row
// (contract in convert/convert_object.h).
#include <string>

#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "common/zoltsh_perm.h"
#include "convert/convert_fields.h"
#include "convert/convert_object_private.h"
#include "drive/zolt_drive.h"

using zoltsh::convert::ArrayOf;
using zoltsh::convert::FlagOf;
using zoltsh::convert::IdFromKey;
using zoltsh::convert::JsonText;
using zoltsh::convert::Member;
using zoltsh::convert::TextOf;

namespace {

// The sheet row, written whether or not it exists (the key is object_id).
constexpr const char* kUpsertSheet =
    "INSERT INTO sheet(object_id, owner, title, parent_id, version, acl, ctime, mtime, brief, "
    "encrypt, thumb, recycle, attachment,old_parent_id,link_id, commit_msg) VALUES('@ZOLT:VAR', "
    "@ZOLT:LLINT, '@ZOLT:VAR', '@ZOLT:VAR', '@ZOLT:VAR','@ZOLT:VAR',@ZOLT:LLINT, @ZOLT:LLINT, "
    "'@ZOLT:VAR', @ZOLT:VAR, '@ZOLT:VAR', @ZOLT:VAR, '@ZOLT:VAR', '@ZOLT:VAR', '@ZOLT:VAR', "
    "'@ZOLT:VAR') ON CONFLICT (object_id) DO UPDATE SET owner=EXCLUDED.owner, "
    "title=EXCLUDED.title, parent_id=EXCLUDED.parent_id, version=EXCLUDED.version, "
    "acl=EXCLUDED.acl, ctime=EXCLUDED.ctime, mtime=EXCLUDED.mtime, brief=EXCLUDED.brief, "
    "encrypt=EXCLUDED.encrypt, thumb=EXCLUDED.thumb, recycle=EXCLUDED.recycle, "
    "attachment=EXCLUDED.attachment, old_parent_id=EXCLUDED.old_parent_id, "
    "link_id=EXCLUDED.link_id, commit_msg=EXCLUDED.commit_msg";

// Spells a flag as the SQL word that the statements splice in unquoted, as in the encrypt and
// recycle columns of the sheet row and the inherit column of each permission tuple.
const char* BoolWord(bool value) { return value ? "true" : "false"; }

// True only for a non-empty JSON object. A null, an empty object {} or any non-object value all
// count as having no members, which AnalyzeSheet reads as a full conversion that rewrites
// everything.
bool HasMembers(const Json::Value& value) { return value.isObject() && !value.empty(); }

}  // namespace

// Upserts the sheet row, then, depending on jsParam, rewrites the permission rows and the tag
// relations, and always writes the link row. It returns false at the first failing step, so the
// steps after it do not run.
bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::AnalyzeSheet(const ZOLT_DRIVE_OBJECT* pObj,
                                                  const Json::Value& jsParam) {
  const std::string& strObjectId = pObj->get_ref_id();
  const Json::Value& jsText = pObj->get_ref_text();
  const Json::Value& jsMetaText = pObj->get_ref_metatext();
  const Json::Value& jsAcl = pObj->get_ref_acl();
  // A null acl is stored as the literal {} so that the column always gets JSON object text. Any
  // other value, even a non-object, is stored as its own JSON text.
  const std::string strAcl = jsAcl.isNull() ? "{}" : JsonText(jsAcl);
  // The values fill the placeholders of kUpsertSheet strictly in order, so they must follow its
  // column list. Note that old_parent_id takes the text field parent_id, while parent_id takes the
  // object's own parent id. encrypt is read from metatext; the other content fields are read from
  // text.
  const std::string strSQL = Build(
      kUpsertSheet,
      {strObjectId, static_cast<long long>(pObj->get_owner()), TextOf(jsText, "title", strObjectId),
       pObj->get_ref_parent_id(), pObj->get_ref_version(), strAcl,
       static_cast<long long>(pObj->get_ctime()), static_cast<long long>(pObj->get_mtime()),
       TextOf(jsText, "brief", strObjectId), BoolWord(FlagOf(jsMetaText, "encrypt", strObjectId)),
       JsonText(Member(jsText, "thumb")), BoolWord(FlagOf(jsText, "recycle", strObjectId)),
       JsonText(Member(jsText, "attachment")), TextOf(jsText, "parent_id", strObjectId),
       TextOf(jsText, "link_id", strObjectId), JsonText(pObj->get_ref_commit_msg())});
  // An empty statement from Build is treated as an allocation failure, with the object id as the
  // detail.
  if (ZOLTSH_FAIL_SET_DETAIL(strSQL.empty(), ZOLTSH_ERR_ALLOC, strObjectId.c_str())) return false;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(m_conn, strSQL.c_str()), ZOLTSH_ERR_CREATE_DB,
                             ZOLTDBErrorGet(m_conn))) {
    return false;
  }
  // A parameter with members says what changed: the rights only with "acl", the tags only with
  // metatext "tag".
  if (!(HasMembers(jsParam) && !jsParam.isMember("acl"))) {
    if (ZOLTSH_FAIL_APPEND(!AnalyzePermission(pObj))) return false;
  }
  const Json::Value& jsChangedMeta = Member(jsParam, "metatext");
  // Tag relations are rebuilt for a full conversion or when the changed metatext is an object
  // naming "tag". For example, {"metatext":{"tag":[...]}} rebuilds them, while
  // {"metatext":{"title":"x"}} skips them.
  if (!HasMembers(jsParam) || (jsChangedMeta.isObject() && jsChangedMeta.isMember("tag"))) {
    if (ZOLTSH_FAIL_APPEND(!AnalyzeTagSheetRelation(pObj))) return false;
  }
  // The link step runs on every call whatever the parameter says, because it only ever inserts a
  // missing row.
  if (ZOLTSH_FAIL_APPEND(!AnalyzeLink(pObj))) return false;
  return true;
}

// Clears the object's rows from all three permission tables in one multi-statement string.
// AnalyzePermission puts it after the lock in incremental mode, before reinserting.
std::string ZOLT_SH_CONVERT_OBJECT_PRIVATE::DeletePermissionByObjectIdSQL(
    const std::string& strObjectId) {
  return Build(
      "DELETE FROM perm_public where object_id = '@ZOLT:VAR';DELETE FROM perm_user where "
      "object_id = '@ZOLT:VAR';DELETE FROM perm_group where object_id = '@ZOLT:VAR';",
      {strObjectId, strObjectId, strObjectId});
}

// Builds one (object, id, level, inherit) value tuple for perm_user or perm_group, turning the
// perm word into a numeric level through ZOLTSHGetLevelFromPerm. An empty perm or object id, or a
// word that has no level, is logged and yields an empty string. Callers treat that as a skipped
// entry or as a failure.
std::string ZOLT_SH_CONVERT_OBJECT_PRIVATE::InsertUserGroupPermValueSQL(
    const std::string& strObjectId, long long id, const std::string& strPerm, bool inherit) {
  int iLevel = 0;
  if (ZOLTSH_FAIL_LOG_DETAIL(strPerm.empty() || strObjectId.empty(), strObjectId.c_str())) {
    return "";
  }
  if (ZOLTSH_FAIL_LOG_DETAIL(!ZOLTSHGetLevelFromPerm(strPerm, iLevel), strObjectId.c_str())) {
    return "";
  }
  return Build("('@ZOLT:VAR', @ZOLT:LLINT, @ZOLT:INT, @ZOLT:VAR)",
               {strObjectId, id, iLevel, BoolWord(inherit)});
}

// Builds the public form of the tuple, without an id column, for the single perm_public row of an
// object. Empty or unknown input yields an empty string in the same way.
std::string ZOLT_SH_CONVERT_OBJECT_PRIVATE::InsertPublicPermValueSQL(const std::string& strObjectId,
                                                                     const std::string& strPerm,
                                                                     bool inherit) {
  int iLevel = 0;
  if (ZOLTSH_FAIL_LOG_DETAIL(strPerm.empty() || strObjectId.empty(), strObjectId.c_str())) {
    return "";
  }
  if (ZOLTSH_FAIL_LOG_DETAIL(!ZOLTSHGetLevelFromPerm(strPerm, iLevel), strObjectId.c_str())) {
    return "";
  }
  return Build("('@ZOLT:VAR', @ZOLT:INT, @ZOLT:VAR)", {strObjectId, iLevel, BoolWord(inherit)});
}

namespace {

// The value tuples of the acl entries in `entries` ({"<id>": {"perm", "inherit"}}), joined by ",";
// an entry whose key is not an id, whose value is not an object or whose perm word is unknown is
// left out (logged), and so is the id `skip`.
template <typename TupleFn>
std::string EntryTuples(const Json::Value& entries, const std::string& strObjectId, long long skip,
                        TupleFn tuple) {
  std::string values;
  // A null entry set quietly yields no tuples. Any other non-object is logged and also yields
  // none.
  if (!entries.isObject()) {
    ZOLTSH_FAIL_LOG_DETAIL(!entries.isNull(), strObjectId.c_str());
    return values;
  }
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const std::string key = it.name();
    long long id = 0;
    // Keys must parse as ids through IdFromKey; for example, {"12":{"perm":...}} gives id 12. A
    // key that does not parse, or a value that is not an object, is logged and skipped.
    if (ZOLTSH_FAIL_LOG_DETAIL(!IdFromKey(key, id) || !(*it).isObject(), strObjectId.c_str())) {
      continue;
    }
    // The caller passes the owner here for users, because the owner's tuple is already written
    // first. Groups pass -1.
    if (id == skip) continue;
    const std::string one =
        tuple(id, TextOf(*it, "perm", strObjectId), FlagOf(*it, "inherit", strObjectId));
    // A tuple that came out empty is dropped before the separator is added, so commas appear only
    // between real tuples.
    if (one.empty()) continue;
    if (!values.empty()) values += ",";
    values += one;
  }
  return values;
}

}  // namespace

// Collects every permission statement into one string and runs it as a single transaction. In
// incremental mode the lock and the three deletes come first, then the group and public inserts,
// and the user insert last.
bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::AnalyzePermission(const ZOLT_DRIVE_OBJECT* pObj) {
  const std::string& strObjectId = pObj->get_ref_id();
  const long long owner = pObj->get_owner();
  std::string strSQL;
  // Only incremental conversion clears the old rows. The statement from RowsLockSQL goes in front
  // of the deletes inside the same transaction.
  if (m_incremental) {
    const std::string strLock = RowsLockSQL("perm", strObjectId);
    const std::string strDelete = DeletePermissionByObjectIdSQL(strObjectId);
    if (ZOLTSH_FAIL_SET(strLock.empty() || strDelete.empty(), ZOLTSH_ERR_ALLOC)) return false;
    strSQL += strLock + strDelete;
  }
  // The owner always holds "owner", also while the acl is disabled.
  const std::string strOwner = InsertUserGroupPermValueSQL(strObjectId, owner, "owner", true);
  // A failed owner tuple aborts the whole conversion. strUsers starts from it, and without it the
  // perm_user insert would have no values.
  if (ZOLTSH_FAIL_SET(strOwner.empty(), ZOLTSH_ERR_ALLOC)) return false;
  std::string strUsers = strOwner;
  const Json::Value& jsAcl = pObj->get_ref_acl();
  // A non-object acl is only warned about, and the warning states that just the owner's row is
  // written then.
  if (!jsAcl.isNull() && !jsAcl.isObject()) {
    ZOLTSH_LOG_WARN("acl of object [%s] is not an object: only the owner's row",
                    strObjectId.c_str());
  }
  // Other users, groups and the public right are written only while acl "enabled" is true.
  if (FlagOf(jsAcl, "enabled", strObjectId)) {
    auto userGroup = [&](long long id, const std::string& perm, bool inherit) {
      return InsertUserGroupPermValueSQL(strObjectId, id, perm, inherit);
    };
    const std::string users =
        EntryTuples(Member(jsAcl, "vexo_user"), strObjectId, owner, userGroup);
    // User tuples follow the owner's. For example, owner 7 with acl users "7" and "9" writes the
    // owner tuple for 7 and then one tuple for 9 only.
    if (!users.empty()) strUsers += "," + users;
    const std::string groups = EntryTuples(Member(jsAcl, "vexo_group"), strObjectId, -1, userGroup);
    if (!groups.empty()) {
      strSQL += "INSERT INTO perm_group (object_id, gid, perm, inherit) VALUES " + groups +
                " ON CONFLICT DO NOTHING;";
    }
    const Json::Value& jsPublic = Member(jsAcl, "public");
    // "public" is a single {perm, inherit} object, not a map of ids. An absent or empty one adds
    // no perm_public row.
    if (HasMembers(jsPublic)) {
      const std::string pub =
          InsertPublicPermValueSQL(strObjectId, TextOf(jsPublic, "perm", strObjectId),
                                   FlagOf(jsPublic, "inherit", strObjectId));
      if (!pub.empty()) {
        strSQL += "INSERT INTO perm_public (object_id, perm, inherit) VALUES " + pub +
                  " ON CONFLICT DO NOTHING;";
      }
    }
  }
  // The perm_user insert is always present because strUsers holds at least the owner. ON CONFLICT
  // DO NOTHING keeps a repeated row from failing the transaction.
  strSQL += "INSERT INTO perm_user (object_id, uid, perm, inherit) VALUES " + strUsers +
            " ON CONFLICT DO NOTHING;";
  return !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecuteTransaction(m_conn, strSQL),
                                 ZOLTSH_ERR_READ_DB, ZOLTDBErrorGet(m_conn));
}

// Makes tag_sheet follow the metatext "tag" array. It builds insert tuples together with a
// keep-list of the same tag ids, and in incremental mode deletes the sheet's relations whose tag
// is not kept.
bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::AnalyzeTagSheetRelation(const ZOLT_DRIVE_OBJECT* pObj) {
  const std::string& strSheetId = pObj->get_ref_id();
  const Json::Value jsTags = ArrayOf(pObj->get_ref_metatext(), "tag", strSheetId);
  std::string strValues;  // (sheet, tag) tuples
  std::string strKeep;    // 'tag' literals
  for (const Json::Value& jsTag : jsTags) {
    // Array entries that are not strings become empty, so they are logged and skipped just like
    // empty strings.
    const std::string strTagId = jsTag.isString() ? jsTag.asString() : "";
    if (ZOLTSH_FAIL_LOG_DETAIL(strTagId.empty() || strSheetId.empty(), strSheetId.c_str())) {
      continue;
    }
    const std::string tuple = Build("('@ZOLT:VAR', '@ZOLT:VAR')", {strSheetId, strTagId});
    const std::string literal = Build("'@ZOLT:VAR'", {strTagId});
    // The tuple and the literal are appended together or not at all, so the keep-list and the
    // inserts always name the same tags.
    if (tuple.empty() || literal.empty()) continue;
    strValues += (strValues.empty() ? "" : ",") + tuple;
    strKeep += (strKeep.empty() ? "" : ",") + literal;
  }
  std::string strSQL;
  if (m_incremental) {
    const std::string strLock = RowsLockSQL("tag_sheet", strSheetId);
    if (ZOLTSH_FAIL_SET(strLock.empty(), ZOLTSH_ERR_ALLOC)) return false;
    // With nothing to keep, every relation of the sheet is deleted and the NOT IN form is avoided,
    // since its list would be empty. For example, tags ["a","b"] delete every relation except a
    // and b, and then insert both; existing pairs are ignored.
    strSQL = strKeep.empty()
                 ? Build("DELETE FROM tag_sheet where sheet_object_id='@ZOLT:VAR';", {strSheetId})
                 : Build(
                       "DELETE FROM tag_sheet where sheet_object_id='@ZOLT:VAR' and "
                       "tag_object_id NOT IN (@ZOLT:NEVAR);",
                       {strSheetId, strKeep});
    if (ZOLTSH_FAIL_SET(strSQL.empty(), ZOLTSH_ERR_ALLOC)) return false;
    strSQL = strLock + strSQL;
  }
  if (!strValues.empty()) {
    strSQL += "INSERT INTO tag_sheet(sheet_object_id, tag_object_id) VALUES " + strValues +
              " ON CONFLICT DO NOTHING;";
  }
  // In non-incremental mode with no usable tags there is nothing to run, and the call succeeds
  // without touching the database.
  if (strSQL.empty()) return true;
  return !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecuteTransaction(m_conn, strSQL),
                                 ZOLTSH_ERR_WRITE_DB, ZOLTDBErrorGet(m_conn));
}

bool ZOLT_SH_CONVERT_OBJECT_PRIVATE::AnalyzeLink(const ZOLT_DRIVE_OBJECT* pObj) {
  const std::string& strObjectId = pObj->get_ref_id();
  const std::string strLinkId = TextOf(pObj->get_ref_text(), "link_id", strObjectId);
  // A sheet without a text link_id needs no link row, and this counts as success.
  if (strLinkId.empty()) return true;
  // An id that is taken keeps its row: link rows are never changed.
  const std::string strSQL = Build(
      "INSERT INTO link (id, object_id, category) VALUES ('@ZOLT:VAR', '@ZOLT:VAR', "
      "'@ZOLT:VAR') ON CONFLICT (id) DO NOTHING",
      {strLinkId, strObjectId, pObj->get_ref_category()});
  if (ZOLTSH_FAIL_SET(strSQL.empty(), ZOLTSH_ERR_ALLOC)) return false;
  return !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(m_conn, strSQL.c_str()), ZOLTSH_ERR_CREATE_DB,
                                 ZOLTDBErrorGet(m_conn));
}
