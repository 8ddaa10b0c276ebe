// Parameter schemas of the management methods (contract in sheet_param.h).
#include "sheet_param.h"

#include <initializer_list>
#include <string>

#include "common/zoltsh_log.h"
#include "link/link.h"

namespace zoltsh::sheet_api {
namespace {

// The JSON kind a parameter's value must have; kStringOrArray accepts either a string or an array,
// as the object_id of set, delete, restore and copy does.
enum class Check { kObject, kInteger, kString, kBool, kArray, kNumber, kStringOrArray };

// One schema entry: the parameter's name, the kind its value must pass, and whether a request
// without it fails.
struct ParamRule {
  const char* name;
  Check check;
  bool required;
};

// The name of the Json::Value predicate a check stands for, used only to build the log line of a
// failed parameter.
const char* CheckName(Check check) {
  switch (check) {
    case Check::kObject:
      return "isObject";
    case Check::kInteger:
      return "isIntegral";
    case Check::kString:
      return "isString";
    case Check::kBool:
      return "isBool";
    case Check::kArray:
      return "isArray";
    case Check::kNumber:
      return "isNumeric";
    case Check::kStringOrArray:
      return "isString";
  }
  // Reached only by a value outside the enumerators, since each enumerator returns above.
  return "";
}

// A parameter sent as JSON null passes none of these checks, so it fails even when it is optional.
bool Passes(const Json::Value& value, Check check) {
  switch (check) {
    case Check::kObject:
      return value.isObject();
    case Check::kInteger:
      return value.isIntegral();
    case Check::kString:
      return value.isString();
    case Check::kBool:
      return value.isBool();
    case Check::kArray:
      return value.isArray();
    case Check::kNumber:
      return value.isNumeric();
    case Check::kStringOrArray:
      return value.isString() || value.isArray();
  }
  return false;
}

// These spell the required flag in the schema tables below, so each entry reads name, kind, R or
// O.
constexpr bool R = true;
constexpr bool O = false;

// Copies the parameters of `rules` that the request has into `out`; false (one log line) at the
// first that fails its check.
bool Collect(ZOLT::APIRequest* req, std::initializer_list<ParamRule> rules, Json::Value& out) {
  // Rules are checked in the order listed, so when several parameters are bad only the first is
  // logged and reported.
  for (const ParamRule& rule : rules) {
    const bool present = req->HasParam(rule.name);
    // The default is the library's static null value, so the reference stays valid when the
    // parameter is missing.
    const Json::Value& value = req->GetParamRef(rule.name, Json::Value::nullSingleton());
    // A present parameter of the right kind is copied; anything else is either skipped below or
    // fails the whole parse.
    if (present && Passes(value, rule.check)) {
      out[rule.name] = value;
      continue;
    }
    // An absent optional parameter is left out of the result; an absent required one, or any
    // present one of the wrong kind, falls through to the failure, e.g. a list request with
    // "limit": "10" logs the isIntegral line and ends the parse.
    if (!present && !rule.required) continue;
    // The string-or-array rule logs the same short line whether the parameter is missing or of
    // another kind.
    if (rule.check == Check::kStringOrArray) {
      ZOLTSH_LOG_ERR("bad parameter %s", rule.name);
    } else if (rule.required) {
      ZOLTSH_LOG_ERR("!req->HasParam(%s) || !(req->GetParam(%s)).%s()", rule.name, rule.name,
                     CheckName(rule.check));
    } else {
      ZOLTSH_LOG_ERR("!(req->GetParam(%s)).%s()", rule.name, CheckName(rule.check));
    }
    return false;
  }
  return true;
}

// Chooses the action's schema and fills `out`; within each list the order of entries is the order
// of checking.
bool CollectAction(int action, ZOLT::APIRequest* req, Json::Value& out) {
  using C = Check;
  switch (action) {
    case kActionList:
      return Collect(req,
                     {{"filter", C::kObject, O},
                      {"filter_not", C::kObject, O},
                      {"field", C::kObject, O},
                      {"offset", C::kInteger, O},
                      {"limit", C::kInteger, O},
                      {"sort_by", C::kString, O},
                      {"sort_direction", C::kString, O},
                      {"mode", C::kString, O}},
                     out);
    case kActionCreate:
      return Collect(req,
                     {{"commit_msg", C::kObject, O},
                      {"encrypt", C::kBool, O},
                      {"password", C::kString, O},
                      {"title", C::kString, R},
                      {"brief", C::kString, O},
                      {"tag", C::kArray, O},
                      {"assign_thumb", C::kObject, O},
                      {"ctime", C::kNumber, O},
                      {"mtime", C::kNumber, O}},
                     out);
    case kActionGet:
      return Collect(req,
                     {{"ver", C::kString, O},
                      {"field", C::kObject, O},
                      {"password", C::kString, O},
                      {"object_id", C::kString, R},
                      {"link_id", C::kString, O}},
                     out);
    // object_id comes first here, so a set request without it fails before any other parameter is
    // looked at.
    case kActionSet:
      return Collect(req,
                     {{"object_id", C::kStringOrArray, R},
                      {"commit_msg", C::kObject, O},
                      {"password", C::kString, O},
                      {"new_password", C::kString, O},
                      {"title", C::kString, O},
                      {"brief", C::kString, O},
                      {"tag", C::kArray, O},
                      {"assign_thumb", C::kObject, O},
                      {"ver", C::kString, O},
                      {"link_id", C::kString, O},
                      {"ctime", C::kNumber, O},
                      {"mtime", C::kNumber, O}},
                     out);
    case kActionDelete:
      return Collect(req,
                     {{"object_id", C::kStringOrArray, R},
                      {"link_id", C::kString, O},
                      {"recycle", C::kBool, O}},
                     out);
    case kActionRestore:
      return Collect(req,
                     {{"object_id", C::kStringOrArray, R},
                      {"password", C::kString, O},
                      {"link_id", C::kString, O}},
                     out);
    case kActionCopy:
      return Collect(req,
                     {{"object_id", C::kStringOrArray, R},
                      {"encrypt", C::kBool, O},
                      {"password", C::kString, O},
                      {"link_id", C::kString, O},
                      {"ver", C::kString, O},
                      {"commit_msg", C::kObject, O},
                      {"title", C::kString, O},
                      {"title_postfix", C::kString, O},
                      {"brief", C::kString, O},
                      {"tag", C::kArray, O}},
                     out);
    case kActionVersionGet:
      return Collect(
          req, {{"ver", C::kString, O}, {"object_id", C::kString, R}, {"link_id", C::kString, O}},
          out);
    case kActionVersionList:
      return Collect(req,
                     {{"offset", C::kInteger, O},
                      {"limit", C::kInteger, O},
                      {"filter", C::kObject, O},
                      {"filter_not", C::kObject, O},
                      {"object_id", C::kString, R},
                      {"link_id", C::kString, O}},
                     out);
    case kActionVersionRestore:
      return Collect(req,
                     {{"object_id", C::kString, R},
                      {"password", C::kString, O},
                      {"link_id", C::kString, O},
                      {"ver", C::kString, R}},
                     out);
    // Any action number without a schema, such as 107, is refused rather than passed on with empty
    // parameters.
    default:
      ZOLTSH_LOG_ERR("Unknown Action [%d]", action);
      return false;
  }
}

}  // namespace

// Null marks failure: a successful parse returns an object even when it has no members.
Json::Value ParmFromReq(int action, ZOLT::APIRequest* req) {
  if (req == nullptr) {
    ZOLTSH_LOG_ERR("Invaild Argument (%s)=[%d]\n", "__null != req", 0);
    return Json::Value();
  }
  // Starting from an empty object keeps a request that sends none of its optional parameters, e.g.
  // a bare list, apart from a failed parse, which returns null.
  Json::Value out(Json::objectValue);
  if (!CollectAction(action, req, out)) return Json::Value();
  // Only a string object_id equal to "link" with a link_id present is resolved; an array object_id
  // never compares equal, so it passes unchanged.
  if (out.isMember("object_id") && out["object_id"] == "link" && out.isMember("link_id")) {
    std::string objectId;
    // When the link cannot be resolved, object_id keeps "link"; link_id was checked as a string
    // when present, so asString reads it as sent.
    if (ZOLT_SH_LINK::GetObjectId(out["link_id"].asString(), objectId)) out["object_id"] = objectId;
  }
  return out;
}

}  // namespace zoltsh::sheet_api
