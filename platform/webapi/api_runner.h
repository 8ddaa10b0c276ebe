// Running another platform API as a user, from inside a module: ZOLT::APIRunner::Exec.
//
// The stand-in serves the appliance's core APIs that the library asks about its external address,
// with answers kept in files under the appliance root (root-only JSON, written by the operator or
// a test; a missing file gives the answer of an appliance where the service is off):
//
//   "ZOLT.Core.DDNS.Record" 1 "list"        {"records": records}
//       records: the "records" array of ZOLTRootPath("/etc/zolt/core/ddns.json") ([] without it),
//       each {"enable": bool, "hostname": text, ...}
//   "ZOLT.Core.Farlink.Permission" 1 "get"  {"services": services}
//       services: the "services" array of ZOLTRootPath("/etc/zolt/core/farlink.json") ([]), each
//       {"id": text, "enabled": bool}
//   "ZOLT.Core.Farlink" 1 "get"             {"enabled", "server_alias", "region", "domain"}
//       from the same file ("enabled" false and "" texts without it)
//
// The answer has the host's wire form: {"success": true, "data": ...} or {"success": false,
// "error": {"code": N}} with 102 (no such API), 103 (no such method), 104 (no such version), 119
// (the caller is not root, or the user is neither "admin" nor an administrator of the accounts).
//
// Thread safety: no state; any thread.
#pragma once

#include <json/value.h>

#include <string>

#include "core/zolt_export.h"

namespace ZOLT {

class ZOLT_PLATFORM_API APIRunner {
 public:
  // Runs api/version/method with `params` as `user` and sets `out` to its answer. True when the
  // API ran (its answer may still be an error).
  static bool Exec(Json::Value& out, const std::string& api, int version, const std::string& method,
                   const Json::Value& params, const std::string& user);
};

}  // namespace ZOLT
