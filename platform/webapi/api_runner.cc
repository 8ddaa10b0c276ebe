// The API runner and the core APIs it serves (contract in webapi/api_runner.h).
#include "webapi/api_runner.h"

#include <unistd.h>

#include "account/account.h"
#include "core/zolt_root.h"
#include "json/json_text.h"

namespace ZOLT {
namespace {

// Builds the wire form of a failed answer, which carries only the code.
Json::Value Error(int code) {
  Json::Value out(Json::objectValue);
  out["success"] = false;
  out["error"]["code"] = code;
  return out;
}

Json::Value Success(Json::Value data) {
  Json::Value out(Json::objectValue);
  out["success"] = true;
  // swap moves the data into the answer without copying it.
  out["data"].swap(data);
  return out;
}

// The object kept in the file, or an empty object.
Json::Value ReadFile(const char* appliancePath) {
  Json::Value value;
  // A missing, unparsable or non-object file gives an empty object, so lookups yield null and
  // Array yields [].
  if (!Json::fromFile(value, ZOLTRootPath(appliancePath)) || !value.isObject()) {
    return Json::Value(Json::objectValue);
  }
  return value;
}

// A missing or non-array field becomes [], as the contract lists.
Json::Value Array(const Json::Value& value) {
  return value.isArray() ? value : Json::Value(Json::arrayValue);
}

}  // namespace

bool APIRunner::Exec(Json::Value& out, const std::string& api, int version,
                     const std::string& method, const Json::Value& /*params*/,
                     const std::string& user) {
  // The root check comes before everything else. The user "admin" passes without a lookup; any
  // other name needs an existing administrator account. Only these refusals return false.
  if (::geteuid() != 0) {
    out = Error(119);
    return false;
  }
  if (user != "admin") {
    std::optional<Account::User> account = Account::GetUserByName(user);
    if (!account || !account->admin) {
      out = Error(119);
      return false;
    }
  }
  if (api == "ZOLT.Core.DDNS.Record") {
    // Version is checked before method, so a wrong version with a wrong method gives 104. The
    // comma expression returns true because the API ran.
    if (version != 1) return out = Error(104), true;
    if (method != "list") return out = Error(103), true;
    Json::Value data(Json::objectValue);
    data["records"] = Array(ReadFile("/etc/zolt/core/ddns.json")["records"]);
    out = Success(std::move(data));
    return true;
  }
  if (api == "ZOLT.Core.Farlink.Permission") {
    if (version != 1) return out = Error(104), true;
    if (method != "get") return out = Error(103), true;
    Json::Value data(Json::objectValue);
    data["services"] = Array(ReadFile("/etc/zolt/core/farlink.json")["services"]);
    out = Success(std::move(data));
    return true;
  }
  if (api == "ZOLT.Core.Farlink") {
    if (version != 1) return out = Error(104), true;
    if (method != "get") return out = Error(103), true;
    const Json::Value file = ReadFile("/etc/zolt/core/farlink.json");
    Json::Value data(Json::objectValue);
    // "enabled" is true only for a boolean true, and a missing or non-string text becomes "".
    data["enabled"] = file["enabled"].isBool() && file["enabled"].asBool();
    for (const char* key : {"server_alias", "region", "domain"}) {
      data[key] = file[key].isString() ? file[key].asString() : "";
    }
    out = Success(std::move(data));
    return true;
  }
  // An unknown API still returns true with 102.
  out = Error(102);
  return true;
}

}  // namespace ZOLT
