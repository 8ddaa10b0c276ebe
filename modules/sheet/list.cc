// "list": the spreadsheets the caller sees, one page of them, or only their number.
//
// "limit" 0 answers {"total": n} (the count of what the listing would show without paging; a
// failed count answers the code it recorded, never a count of 0). Otherwise the page of the
// explicit-only listing (the caller's own spreadsheets and those shared with him or his groups)
// answers {"sheets": [the "field" selection of each record, in the listing order], "offset": the
// requested offset or 0, "total": the number of records on the page}. Nothing is changed, so no
// maintenance job is registered.
#include <json/value.h>

#include <memory>
#include <vector>

#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "sheet/sheet.h"
#include "sheet_frame.h"
#include "sheet_methods.h"
#include "sheet_param.h"

namespace zoltsh::sheet_api {
namespace {

// Owns the records List appends; they are released on every path out.
class SheetList {
 public:
  SheetList() = default;
  ~SheetList() { ZOLT_SH_SHEET::Destruct(records_); }
  SheetList(const SheetList&) = delete;
  SheetList& operator=(const SheetList&) = delete;
  std::vector<ZOLT_SH_SHEET*>& records() { return records_; }

 private:
  std::vector<ZOLT_SH_SHEET*> records_;
};

void ListBody(MethodContext& ctx) {
  const Json::Value& param = ctx.param;
  const Json::Value& limit = param["limit"];
  if (limit.isIntegral() && limit.asLargestInt() == 0) {
    // GetTotal answers 0 on failure too: only the error stack tells a failed count from an empty
    // one, and a failed count must not reach the page as "nothing there".
    const unsigned long long serial = ZOLTSHErrSerialGet();
    const int count = ZOLT_SH_SHEET::GetTotal(param);
    if (ZOLTSH_FAIL_APPEND(count == 0 && ZOLTSHErrSerialGet() != serial)) return;
    Json::Value total(Json::objectValue);
    total["total"] = count;
    ctx.resp->SetSuccess(total);
    return;
  }
  SheetList list;
  const int count = ZOLT_SH_SHEET::List(list.records(), param, true);
  if (ZOLTSH_FAIL_APPEND(count < 0)) return;

  const Json::Value& field = param["field"];
  Json::Value answer(Json::objectValue);
  Json::Value& sheets = answer["sheets"] = Json::Value(Json::arrayValue);
  for (const ZOLT_SH_SHEET* record : list.records()) {
    Json::Value entry;
    if (ZOLTSH_FAIL_APPEND(!record->toJson(field, entry))) return;
    sheets.append(std::move(entry));
  }
  answer["offset"] = param.isMember("offset") ? param["offset"] : Json::Value(0);
  answer["total"] = static_cast<Json::UInt>(list.records().size());
  ctx.resp->SetSuccess(answer);
}

}  // namespace

void List(ZOLT::APIRequest* req, ZOLT::APIResponse* resp) {
  FrameOptions options;
  options.action = kActionList;
  RunMethod(req, resp, options, ListBody);
}

}  // namespace zoltsh::sheet_api
