// Catalogue questions about spreadsheets (contract in common/zoltsh_sheet.h).
#include "common/zoltsh_sheet.h"

#include <cstdlib>
#include <string>

#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/drive_util.h"

namespace {

// Runs one statement built from `tmpl` and `args` on the process's connection; pResult gets its
// rows. `coded`: a connection failure starts a record with 1001, else it is appended to the
// connection's own.
bool Query(const char* tmpl, std::initializer_list<ZOLTDBArg> args, ZOLTDBResultPtr& pResult,
           bool coded = true) {
  ZOLTDBConn* pConn = nullptr;
  // coded decides how a connection failure is recorded: a new record with 1001, or an append to
  // the record the opener started.
  if (coded) {
    if (ZOLTSH_FAIL_SET(NULL == (pConn = ZOLTSHOpenConn()), ZOLTSH_ERR_OPEN_DB)) return false;
  } else {
    if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;
  }
  // A null statement means the template builder refused the arguments. It is recorded as 1009 with
  // the connection's error text.
  ZOLTDBSqlPtr szSQLQuery(ZOLTDBTemplateBuild(pConn, tmpl, args));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szSQLQuery, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, szSQLQuery.get(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  // The connection is closed after execution; the rows remain readable through pResult.
  ZOLTSHCloseConn(pConn);
  return true;
}

// An owner column: a decimal uid of 32 bits.
bool ParseOwner(const char* text, unsigned& owner) {
  if (text == nullptr || *text == '\0') return false;
  const std::string s(text);
  // At most ten digits, so strtoull cannot overflow. A sign, a space or any other character is
  // rejected.
  if (s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long long v = std::strtoull(text, nullptr, 10);
  // Values above 32 bits, such as "4294967296", are rejected rather than truncated.
  if (v > 4294967295ull) return false;
  owner = static_cast<unsigned>(v);
  return true;
}

}  // namespace

bool ZOLTSHIsObjectIdExist(const std::string& objectId) {
  // Existence is asked of the Drive store under the name "Tabvale", not of the sheet table.
  return ZOLTDriveIDIsExist("Tabvale", objectId);
}

bool ZOLTSHSheetGetOwner(const std::string& objectId, unsigned& owner) {
  ZOLTDBResultPtr pResult;
  // Query is called with coded false, so a connection failure is appended to the opener's record,
  // and this frame then appends its own.
  if (ZOLTSH_FAIL_APPEND(!Query("SELECT owner FROM sheet WHERE object_id = '@ZOLT:VAR';",
                                {objectId}, pResult, false))) {
    return false;
  }
  const int row = ZOLTDBFetchRow(pResult.get());
  // No sheet row gives false with nothing new recorded.
  if (row < 0) return false;
  unsigned value = 0;
  // A stored owner that is not a uid is no answer: better none than a wrong one.
  if (ZOLTSH_FAIL_SET(!ParseOwner(ZOLTDBFetchField(pResult.get(), row, "owner"), value),
                      ZOLTSH_ERR_OPERATION_FAILED)) {
    return false;
  }
  // owner is written only on success.
  owner = value;
  return true;
}

bool ZOLTSHSheetGetOwner(const Json::Value& objectIds, Json::Value& out) {
  // A non-array input is recorded as 1006.
  if (ZOLTSH_FAIL_SET(!objectIds.isArray(), ZOLTSH_ERR_USER_INPUT)) return false;
  const std::string tmpl = "SELECT object_id, owner FROM sheet where object_id IN @ZOLT:NEVAR;";
  ZOLTDBResultPtr pResult;
  // The ids go into the @ZOLT:NEVAR slot already escaped by the Drive helper.
  if (!Query(tmpl.c_str(), {ZOLTDriveObjectEscapeStringArray(objectIds)}, pResult)) return false;
  Json::Value result(Json::objectValue);
  for (int row = ZOLTDBFetchRow(pResult.get()); row >= 0; row = ZOLTDBFetchRow(pResult.get())) {
    const char* id = ZOLTDBFetchField(pResult.get(), row, "object_id");
    const char* owner = ZOLTDBFetchField(pResult.get(), row, "owner");
    if (id == nullptr || owner == nullptr) continue;
    // Owners are kept as the stored text, not parsed, and ids without a row are absent. Example:
    // ["a","b"] with only "a" stored at owner 17 gives {"a": "17"}.
    result[id] = owner;
  }
  // No rows at all gives false with nothing recorded, and out keeps its previous value.
  if (result.empty()) return false;
  out.swap(result);
  return true;
}

bool ZOLTSHIsSheetInRecycle(const std::string& objectId) {
  ZOLTDBResultPtr pResult;
  if (!Query("SELECT 1 FROM sheet where object_id='@ZOLT:VAR' AND recycle=true LIMIT 1", {objectId},
             pResult)) {
    return false;
  }
  // True when the LIMIT 1 query returned a row. A query failure also gives false and can be told
  // apart only through the error stack.
  return ZOLTDBNumRows(pResult.get()) > 0;
}

bool ZOLTSHIsSheetInRecycle(const Json::Value& objectIds, Json::Value& out) {
  if (ZOLTSH_FAIL_SET(!objectIds.isArray(), ZOLTSH_ERR_USER_INPUT)) return false;
  ZOLTDBResultPtr pResult;
  if (!Query("SELECT object_id FROM sheet where recycle=true AND object_id IN @ZOLT:NEVAR;",
             {ZOLTDriveObjectEscapeStringArray(objectIds)}, pResult)) {
    return false;
  }
  Json::Value result(Json::objectValue);
  for (int row = ZOLTDBFetchRow(pResult.get()); row >= 0; row = ZOLTDBFetchRow(pResult.get())) {
    const char* id = ZOLTDBFetchField(pResult.get(), row, "object_id");
    // Only sheets in the recycle bin appear, each as true. An absent id is either not in the bin
    // or not known.
    if (id != nullptr) result[id] = true;
  }
  // If none are in the bin: false, with out untouched.
  if (result.empty()) return false;
  out.swap(result);
  return true;
}

bool ZOLTSHIsSheetInEncrypt(const std::string& objectId) {
  ZOLTDBResultPtr pResult;
  if (!Query("SELECT 1 FROM sheet where object_id='@ZOLT:VAR' AND encrypt=true LIMIT 1", {objectId},
             pResult)) {
    return false;
  }
  return ZOLTDBNumRows(pResult.get()) > 0;
}

bool ZOLTSHGetSheetLatestVersion(Json::Value& out, const Json::Value& objectIds) {
  Json::Value ids(Json::arrayValue);
  bool valid = true;
  // A single string id is wrapped in a one-element array. Anything that is neither a string nor an
  // array is invalid.
  if (objectIds.isString()) {
    ids.append(objectIds);
  } else if (objectIds.isArray()) {
    ids = objectIds;
  } else {
    valid = false;
  }
  bool empty = ids.empty();
  // valid turns false on any non-string element. empty is set by an empty list or by any empty
  // string id. Example: ["a", ""] is valid but empty, and is recorded as 1010 below.
  for (const Json::Value& id : ids) {
    valid = valid && id.isString();
    empty = empty || (id.isString() && id.asString().empty());
  }
  if (!valid) {
    // An invalid form gets its own message; the code is 1010 in both cases.
    ZOLTSHErrSetEx(ZOLTSH_ERR_BAD_PARAMETER, ZOLTSH_FILE, __LINE__, "object_id format is invalid.");
    return false;
  }
  if (ZOLTSH_FAIL_SET(empty, ZOLTSH_ERR_BAD_PARAMETER)) return false;
  ZOLTDBResultPtr pResult;
  if (!Query("SELECT object_id, version FROM sheet where object_id IN @ZOLT:NEVAR;",
             {ZOLTDriveObjectEscapeStringArray(ids)}, pResult)) {
    return false;
  }
  Json::Value result(Json::objectValue);
  for (int row = ZOLTDBFetchRow(pResult.get()); row >= 0; row = ZOLTDBFetchRow(pResult.get())) {
    const char* id = ZOLTDBFetchField(pResult.get(), row, "object_id");
    const char* version = ZOLTDBFetchField(pResult.get(), row, "version");
    if (id == nullptr || version == nullptr) continue;
    result[id] = version;
  }
  // If no versions are found, 1016 is recorded, unlike the owner and recycle lists, which return
  // false without a record.
  if (ZOLTSH_FAIL_SET(result.empty(), ZOLTSH_ERR_DRIVE_GET)) return false;
  out.swap(result);
  return true;
}
