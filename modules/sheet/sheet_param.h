// The parameters of the spreadsheet management methods: every method that takes parameters reads
// them through ParmFromReq with its action, which checks each parameter of the action's schema and
// copies the ones present into a fresh object.
//
// Schemas (O optional, R required; a check names the JSON kind the value must be):
//   100 list            filter, filter_not, field: object O; offset, limit: integer O;
//                       sort_by, sort_direction, mode: string O
//   101 create          commit_msg: object O; encrypt: bool O; password: string O;
//                       title: string R; brief: string O; tag: array O;
//                       assign_thumb: object O; ctime, mtime: number O
//   102 get             ver: string O; field: object O; password: string O;
//                       object_id: string R; link_id: string O
//   103 set             object_id: string or array R; commit_msg: object O;
//                       password, new_password, title, brief: string O; tag: array O;
//                       assign_thumb: object O; ver, link_id: string O; ctime, mtime: number O
//   104 delete          object_id: string or array R; link_id: string O; recycle: bool O
//   105 restore         object_id: string or array R; password, link_id: string O
//   106 copy            object_id: string or array R; encrypt: bool O;
//                       password, link_id, ver: string O; commit_msg: object O;
//                       title, title_postfix, brief: string O; tag: array O
//   108 version get     ver: string O; object_id: string R; link_id: string O
//   109 version list    offset, limit: integer O; filter, filter_not: object O;
//                       object_id: string R; link_id: string O
//   110 version restore object_id: string R; password, link_id: string O; ver: string R
// Parameters are checked in this order; the first failure ends the parsing (one log line naming
// the parameter and the check).
//
// Share-link addressing: an "object_id" equal to "link" together with a "link_id" names the
// spreadsheet the link resolves to; an unknown link leaves "link", which then fails in the library.
#pragma once

#include <json/value.h>

#include "webapi/webapi.h"

namespace zoltsh::sheet_api {

enum ParamAction : int {
  kActionList = 100,
  kActionCreate = 101,
  kActionGet = 102,
  kActionSet = 103,
  kActionDelete = 104,
  kActionRestore = 105,
  kActionCopy = 106,
  kActionVersionGet = 108,
  kActionVersionList = 109,
  kActionVersionRestore = 110,
};

// The parameter object of `action`, or null when the request is null (platform error 3328), the
// action is unknown, or a parameter fails its check.
Json::Value ParmFromReq(int action, ZOLT::APIRequest* req);

}  // namespace zoltsh::sheet_api
