// The uniqueness check of a user's tag titles (contract in tag/tag.h).
#include "common/db_connect.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "drive/zolt_drive.h"
#include "tag/tag.h"
#include "tag/tag_private.h"

namespace zoltsh::tag {
namespace {

// Whether the catalogue holds another tag of the requester with this title.
bool TakenInCatalogue(const Requester& requester, const std::string& title,
                      const std::string& excluded, bool& taken) {
  // Opens a catalogue connection; each failure path below closes it before returning false, and a
  // false return leaves `taken` untouched, so it means the lookup could not be made, not that the
  // title is free.
  ZOLTDBConn* pConn = NULL;
  if (ZOLTSH_FAIL_APPEND(NULL == (pConn = ZOLTSHOpenConn()))) return false;
  // The uid goes in as a signed 64-bit value to fill the @ZOLT:LLINT placeholder.
  const long long owner = static_cast<long long>(requester.uid);
  // With `excluded` empty, as when a new tag is checked, any tag of the owner with this title
  // counts. Otherwise the row of the tag being changed is left out, so a tag keeping its own title
  // is no clash. LIMIT 1 is enough because only whether a row exists matters.
  ZOLTDBSqlPtr szSQLQuery(
      excluded.empty()
          ? ZOLTDBTemplateBuild(
                pConn, "SELECT 1 FROM tag WHERE title='@ZOLT:VAR' AND owner=@ZOLT:LLINT LIMIT 1",
                {title, owner})
          : ZOLTDBTemplateBuild(pConn,
                                "SELECT 1 FROM tag WHERE title='@ZOLT:VAR' AND owner=@ZOLT:LLINT "
                                "AND object_id !='@ZOLT:VAR' LIMIT 1",
                                {title, owner, excluded}));
  if (ZOLTSH_FAIL_SET_DETAIL(NULL == szSQLQuery, ZOLTSH_ERR_ALLOC, ZOLTDBErrorGet(pConn))) {
    ZOLTSHCloseConn(pConn);
    return false;
  }
  ZOLTDBResultPtr pResult;
  if (ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pConn, szSQLQuery.get(), &pResult),
                             ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pConn))) {
    ZOLTSHCloseConn(pConn);
    return false;
  }
  // One row or more means the title is taken.
  taken = ZOLTDBNumRows(pResult.get()) > 0;
  ZOLTSHCloseConn(pConn);
  return true;
}

// Whether the store holds another tag of the requester with this title: the catalogue follows the
// store, but a write whose indexing failed reaches it only when the indexer retries.
bool TakenInStore(const Requester& requester, const std::string& title, const std::string& excluded,
                  bool& taken) {
  // Lists the requester's tag objects with this title. Text and metatext are not fetched, because
  // only the ids are compared.
  Json::Value jsList(Json::objectValue);
  jsList["ns"] = kNamespace;
  jsList["requester"] = requester.json();
  jsList["filter"]["owner_uid"] = requester.json();
  jsList["filter"]["category"] = "tag";
  jsList["filter"]["metatext"]["title"] = title;
  jsList["field"]["metatext"] = false;
  jsList["field"]["text"] = false;
  ZOLT_DRIVE_OBJECT_LIST list;
  int total = 0;
  if (ZOLTSH_FAIL_SET(0 > list.ListObject(jsList, total), ZOLTSH_ERR_DRIVE_GET)) return false;
  taken = false;
  // A listed tag whose id equals `excluded` is the tag being changed and does not count. Every
  // other match sets `taken`.
  for (const ZOLT_DRIVE_OBJECT& obj : list) {
    if (obj.get_ref_id() != excluded) taken = true;
  }
  return true;
}

}  // namespace

// The catalogue is asked first. The store is listed only when the catalogue finds no clash, which
// skips the store call once a clash is known. A failed lookup also returns false, so callers tell
// "taken" from "could not check" only by the recorded error.
bool CheckTitleFree(const Requester& requester, const std::string& strNewTitle,
                    const std::string& excluded) {
  bool taken = false;
  if (ZOLTSH_FAIL_APPEND(!TakenInCatalogue(requester, strNewTitle, excluded, taken))) {
    return false;
  }
  if (!taken && ZOLTSH_FAIL_APPEND(!TakenInStore(requester, strNewTitle, excluded, taken))) {
    return false;
  }
  // 1023 "New tag title is already exist."
  return !ZOLTSH_FAIL_SET(taken, ZOLTSH_ERR_TAG_EXISTS);
}

}  // namespace zoltsh::tag

using namespace zoltsh::tag;

// The check needs "requester" and a non-empty text "title". "object_id" is optional, but when
// present it must be a non-empty text. For example, with "title" "Work" and "object_id" "t1", tag
// t1 may already be called "Work", but no other tag of the requester may.
bool ZOLT_SH_TAG::CheckTag(const Json::Value& jsParam) {
  Requester requester;
  // Only an object is indexed, and any other param yields a null title and so an empty
  // strNewTitle.
  const Json::Value& title = jsParam.isObject() ? jsParam["title"] : Json::Value::nullSingleton();
  const std::string strNewTitle = title.isString() ? title.asString() : std::string();
  if (ZOLTSH_FAIL_SET(!jsParam.isObject() || !jsParam.isMember("requester") || strNewTitle.empty(),
                      ZOLTSH_ERR_USER_INPUT)) {
    return false;
  }
  if (!ReadRequester(jsParam, requester)) return false;
  std::string excluded;
  if (jsParam.isMember("object_id") && !ReadId(jsParam, "object_id", excluded)) return false;
  return CheckTitleFree(requester, strNewTitle, excluded);
}
