// A link record and its lookups (contract in link/link.h).
#include "link/link.h"

#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"

// Holds one link record behind m_impl and runs the catalogue lookups on the link table. Get fills
// the record; ListId, GetObjectId and GetId are static and return their answer through their
// arguments. Each lookup opens the catalogue connection, runs one statement and closes the
// connection again, and fields are read from pResult after the close. A lookup that fails or finds
// no row returns false and leaves the record or output argument unchanged.
struct ZOLT_SH_LINK::Impl {
  bool available = false;
  std::string id;
  std::string objectId;
  std::string category;
};

ZOLT_SH_LINK::ZOLT_SH_LINK() : m_impl(std::make_unique<Impl>()) {}
ZOLT_SH_LINK::~ZOLT_SH_LINK() = default;

// The value is not read; the record comes back as a raw pointer that the caller releases with
// Destruct.
ZOLT_SH_LINK* ZOLT_SH_LINK::Construct(const Json::Value& /*value*/) {
  return std::unique_ptr<ZOLT_SH_LINK>(new ZOLT_SH_LINK()).release();
}
void ZOLT_SH_LINK::Destruct(ZOLT_SH_LINK* link) { delete link; }

bool ZOLT_SH_LINK::GetAvailable() const { return m_impl->available; }
const std::string& ZOLT_SH_LINK::GetId() const { return m_impl->id; }
const std::string& ZOLT_SH_LINK::GetObjectId() const { return m_impl->objectId; }
const std::string& ZOLT_SH_LINK::GetCategory() const { return m_impl->category; }
void ZOLT_SH_LINK::SetAvailable(bool available) { m_impl->available = available; }
void ZOLT_SH_LINK::SetId(const std::string& id) { m_impl->id = id; }
void ZOLT_SH_LINK::SetObjectId(const std::string& objectId) { m_impl->objectId = objectId; }
void ZOLT_SH_LINK::SetCategory(const std::string& category) { m_impl->category = category; }
// Assigning a fresh Impl sets available to false and every text to empty.
void ZOLT_SH_LINK::Clear() { *m_impl = Impl(); }

namespace {

// Runs one lookup whose value goes in through "@ZOLT:VAR": -1 on failure (recorded), else the
// number of rows, with the result in pResult.
int Lookup(ZOLTDBConn* pConn, const char* tmpl, const std::string& value,
           ZOLTDBResultPtr& pResult) {
  // The value is put into the template, so one text serves every lookup. -1 covers both a template
  // that refused the value and a failed statement, each recorded with the database's text.
  // Otherwise the row count is returned: 0 when no link matches, which callers treat as not found
  // and record nothing.
  ZOLTDBSqlPtr szSQLQuery(ZOLTDBTemplateBuild(pConn, tmpl, {value}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szSQLQuery, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    return -1;
  }
  if (ZOLTSH_FAIL_SET_DETAIL((0 != ZOLTSHDBExecute(pConn, szSQLQuery.get(), &pResult)),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return -1;
  }
  return ZOLTDBNumRows(pResult.get());
}

}  // namespace

bool ZOLT_SH_LINK::Get(const Json::Value& param) {
  const char* tmpl = nullptr;
  std::string value;
  // A text, or a whole number read as its decimal text; anything else is not an id.
  auto idText = [&param](const char* member, std::string& out) {
    if (!param.isObject()) return false;
    const Json::Value& v = param[member];
    // The !isBool test keeps true and false from passing as ids; {"id": 42} gives the text "42".
    if (!v.isString() && !(v.isIntegral() && !v.isBool())) return false;
    out = v.asString();
    return true;
  };
  // "id" wins over "object_id": {"id": "a", "object_id": "b"} looks up "a" only. {"id": true,
  // "object_id": "b"} falls through to "b".
  if (idText("id", value)) {
    tmpl = "SELECT * FROM link WHERE id='@ZOLT:VAR'";
  } else if (idText("object_id", value)) {
    tmpl = "SELECT * FROM link WHERE object_id='@ZOLT:VAR'";
  } else {
    return false;
  }
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;
  ZOLTDBResultPtr pResult;
  const int rows = Lookup(pConn, tmpl, value, pResult);
  ZOLTSHCloseConn(pConn);
  // Both -1 (already recorded) and 0 (not found) return false before the record is touched.
  if (rows <= 0) return false;
  // Only row 0 is read; if several rows matched, the first one is taken.
  const char* id = ZOLTDBFetchField(pResult.get(), 0, "id");
  const char* objectId = ZOLTDBFetchField(pResult.get(), 0, "object_id");
  const char* category = ZOLTDBFetchField(pResult.get(), 0, "category");
  if (ZOLTSH_FAIL_SET(NULL == id || NULL == objectId || NULL == category, ZOLTSH_ERR_READ_DB)) {
    return false;
  }
  // The record changes only once all three fields are present, so any earlier failure keeps its
  // old contents.
  m_impl->available = true;
  m_impl->id = id;
  m_impl->objectId = objectId;
  m_impl->category = category;
  return true;
}

bool ZOLT_SH_LINK::ListId(Json::Value& out) {
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(
          (0 != ZOLTSHDBExecute(pConn, "SELECT id, object_id FROM link", &pResult)),
          ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    return false;
  }
  Json::Value links(Json::objectValue);
  // Rows are fetched until FetchRow goes negative. Link ids become keys, so an empty table gives
  // {}.
  for (int row = ZOLTDBFetchRow(pResult.get()); row >= 0; row = ZOLTDBFetchRow(pResult.get())) {
    const char* id = ZOLTDBFetchField(pResult.get(), row, "id");
    const char* objectId = ZOLTDBFetchField(pResult.get(), row, "object_id");
    if (ZOLTSH_FAIL_SET(NULL == id || NULL == objectId, ZOLTSH_ERR_READ_DB)) return false;
    links[id] = objectId;
  }
  // out is replaced only after every row has been read; a NULL field midway leaves out as it was.
  out.swap(links);
  ZOLTSHCloseConn(pConn);
  return true;
}

bool ZOLT_SH_LINK::GetObjectId(const std::string& strLinkId, std::string& strObjectId) {
  // An empty id is refused, appended without a code, before any connection is opened.
  if (ZOLTSH_FAIL_APPEND(strLinkId.empty())) return false;
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;
  ZOLTDBResultPtr pResult;
  const int rows =
      Lookup(pConn, "SELECT object_id FROM link WHERE id='@ZOLT:VAR'", strLinkId, pResult);
  ZOLTSHCloseConn(pConn);
  if (rows <= 0) return false;
  const char* szObjectId = ZOLTDBFetchField(pResult.get(), 0, "object_id");
  if (ZOLTSH_FAIL_SET(NULL == szObjectId, ZOLTSH_ERR_READ_DB)) return false;
  strObjectId = szObjectId;
  return true;
}

// This mirrors GetObjectId in the other direction; the first matching row's id is taken, and
// linkId is untouched when there is none.
bool ZOLT_SH_LINK::GetId(const std::string& strObjectId, std::string& strLinkId) {
  if (ZOLTSH_FAIL_APPEND(strObjectId.empty())) return false;
  ZOLTDBConn* pConn = nullptr;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;
  ZOLTDBResultPtr pResult;
  const int rows =
      Lookup(pConn, "SELECT id FROM link WHERE object_id='@ZOLT:VAR'", strObjectId, pResult);
  ZOLTSHCloseConn(pConn);
  if (rows <= 0) return false;
  const char* szId = ZOLTDBFetchField(pResult.get(), 0, "id");
  if (ZOLTSH_FAIL_SET(NULL == szId, ZOLTSH_ERR_READ_DB)) return false;
  strLinkId = szId;
  return true;
}
