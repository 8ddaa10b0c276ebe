// The converter behind ZOLT_SH_CONVERT_OBJECT (contract in convert/convert_object.h): one per
// public call, holding the process's catalogue connection and whether the call is incremental.
//
// incremental is true except inside a full rebuild, between the drop of the indexes and their
// re-creation: the tables are empty then, so no old permission, tag or shortcut rows are deleted
// before the new ones are written.
//
// Ownership: the connection is the process's (ZOLTSHOpenConn), given back with ZOLTSHCloseConn
// when the converter goes away. Thread safety: one thread at a time.
#pragma once

#include <json/value.h>

#include <string>

#include "db/zolt_db.h"

class ZOLT_DRIVE_OBJECT;
class ZOLT_DRIVE_OBJECT_LIST;

class ZOLT_SH_CONVERT_OBJECT_PRIVATE {
 public:
  ZOLT_SH_CONVERT_OBJECT_PRIVATE();
  ~ZOLT_SH_CONVERT_OBJECT_PRIVATE();
  ZOLT_SH_CONVERT_OBJECT_PRIVATE(const ZOLT_SH_CONVERT_OBJECT_PRIVATE&) = delete;
  ZOLT_SH_CONVERT_OBJECT_PRIVATE& operator=(const ZOLT_SH_CONVERT_OBJECT_PRIVATE&) = delete;

  bool IsReady() const { return m_conn != nullptr; }

  bool IndexObject(const ZOLT_DRIVE_OBJECT* pObj, const Json::Value& jsParam);
  bool IndexObject(const ZOLT_DRIVE_OBJECT_LIST* pList, const Json::Value& jsParam);
  bool RemoveObject(const ZOLT_DRIVE_OBJECT* pObj);
  bool RemoveObject(const ZOLT_DRIVE_OBJECT_LIST* pList);
  bool IndexAllObjects();
  bool ClearAllTable();

  // The text and metatext fields every conversion reads, as the "field" member of a Drive Get or
  // list request: metatext whole, text {"title", "brief", "thumb", "recycle", "parent_id",
  // "link_id", "attachment"}. The incremental path and the rebuild read the same fields.
  static Json::Value Fields();

 private:
  bool AnalyzeSheet(const ZOLT_DRIVE_OBJECT* pObj, const Json::Value& jsParam);
  bool AnalyzePermission(const ZOLT_DRIVE_OBJECT* pObj);
  bool AnalyzeTagSheetRelation(const ZOLT_DRIVE_OBJECT* pObj);
  bool AnalyzeLink(const ZOLT_DRIVE_OBJECT* pObj);
  bool AnalyzeTag(const ZOLT_DRIVE_OBJECT* pObj, const Json::Value& jsParam);
  bool AnalyzeTagOrder(const ZOLT_DRIVE_OBJECT* pObj);
  bool AnalyzeShortcut(const ZOLT_DRIVE_OBJECT* pObj);
  bool InsertObjectShortcut(const std::string& strObjectId, long long uid);
  bool DeleteShortcutByOwner(long long uid);

  // Statement texts (each ending in ";"), "" when the template refused a value (logged).
  std::string DeletePermissionByObjectIdSQL(const std::string& strObjectId);
  // One value tuple "(...)" of perm_user or perm_group, "" for an unknown perm word or an empty
  // object id (logged): the caller leaves the entry out.
  std::string InsertUserGroupPermValueSQL(const std::string& strObjectId, long long id,
                                          const std::string& strPerm, bool inherit);
  std::string InsertPublicPermValueSQL(const std::string& strObjectId, const std::string& strPerm,
                                       bool inherit);
  // A transaction's first statement: it waits for every other transaction replacing the same
  // rows (the rows named by `kind` and `key`), so two conversions of one object never interleave
  // their deletes and inserts into a deadlock. "" when the template refused the key (logged).
  std::string RowsLockSQL(const char* kind, const std::string& key);
  // ZOLTDBTemplateBuild on this connection; "" when it refused (logged with its reason).
  std::string Build(const char* tmpl, std::initializer_list<ZOLTDBArg> args);
  // The rows a removal of objects deletes, for sheets, tags and shortcut owners.
  std::string RemoveStatements(const Json::Value& sheetIds, const Json::Value& tagIds,
                               const Json::Value& owners);

  ZOLTDBConn* m_conn = nullptr;
  bool m_incremental = true;
};
