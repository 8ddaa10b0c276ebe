// The appliance's external origin (contract in common/zoltsh_http_origin.h).
#include "common/zoltsh_http_origin.h"

#include "common/runas.h"
#include "core/zolt_config.h"
#include "core/zolt_root.h"
#include "webapi/api_runner.h"
#include "webapi/vexo.h"

namespace {

// Read by InfoValue for the external host and the two external port keys.
constexpr const char* kInfoFile = "/etc/zoltinfo.conf";
// Only its "supportddns" key is consulted, to decide whether dynamic-DNS records are asked for at
// all.
constexpr const char* kDefaultInfoFile = "/etc.defaults/zoltinfo.conf";

// A key of the system information file, read as root ("" when missing).
std::string InfoValue(const char* key) {
  std::string value;
  // The critical section brackets the read so it runs as root. A failed read yields "" even if the
  // call wrote into value, so a missing key and a failed read look the same.
  ENTERCriticalSection;
  if (!ZOLTConfigGetKeyValue(ZOLTRootPath(kInfoFile), key, &value)) value.clear();
  LEAVECriticalSection;
  return value;
}

// Runs a core API as "admin", as root; its answer (null when it could not run).
Json::Value RunCoreAPI(const char* api, const char* method) {
  Json::Value out;
  ENTERCriticalSection;
  // Exec is called with version 1, no parameters and the user "admin". A failed run resets out to
  // null, which Succeeded then rejects.
  if (!ZOLT::APIRunner::Exec(out, api, 1, method, Json::Value(), "admin")) out = Json::Value();
  LEAVECriticalSection;
  return out;
}

bool Succeeded(const Json::Value& answer) {
  // Needs an object whose "success" is a real boolean true. A missing key or a text "true" counts
  // as failure.
  return answer.isObject() && answer["success"].isBool() && answer["success"].asBool();
}

}  // namespace

bool ZOLTSHGetOrigin(std::string& origin, std::string& kind, const std::string& scheme,
                     int defaultPort) {
  // An empty scheme is not an error: true, with origin and kind untouched.
  if (scheme.empty()) return true;
  std::string port;
  // Ports are tried in order: the configured external port, then the management interface's own
  // port, then defaultPort (0 means none). Example: "https", no external_port key, own https port
  // 5001 gives "5001".
  if (scheme == "https" || scheme == "http") {
    port = InfoValue(scheme == "https" ? "external_port_vexo_https" : "external_port_vexo_http");
    if (port.empty()) {
      const int own =
          scheme == "https" ? zoltw3::VEXO::GetHttpsPort() : zoltw3::VEXO::GetHttpPort();
      if (own > 0) port = std::to_string(own);
    }
    if (port.empty() && defaultPort != 0) port = std::to_string(defaultPort);
  }
  // A scheme other than http and https never gets a port, so it lands here too: true with the
  // outputs unchanged.
  if (port.empty()) return true;

  // A configured external host wins over dynamic DNS and the relay.
  const std::string host = InfoValue("external_host_ip");
  if (!host.empty()) {
    origin = scheme + "://" + host + ":" + port;
    kind = "external";
    return true;
  }

  if (ZOLTConfigKeyValueIs(ZOLTRootPath(kDefaultInfoFile), "supportddns", "yes")) {
    const Json::Value answer = RunCoreAPI("ZOLT.Core.DDNS.Record", "list");
    if (Succeeded(answer) && answer["data"].isObject() && answer["data"]["records"].isArray()) {
      // The first enabled record with a non-empty hostname gives the origin. Disabled or malformed
      // records are skipped, and if none is usable the relay is tried.
      for (const Json::Value& record : answer["data"]["records"]) {
        if (!record.isObject() || !record["enable"].isBool() || !record["enable"].asBool() ||
            !record["hostname"].isString() || record["hostname"].asString().empty()) {
          continue;
        }
        origin = scheme + "://" + record["hostname"].asString() + ":" + port;
        kind = "ddns";
        return true;
      }
    }
  }

  // The relay origin has no port and is always https, whatever scheme was asked for.
  if (ZOLTSHGetFarlinkOrigin(origin)) {
    kind = "farlink";
    return true;
  }
  return false;
}

bool ZOLTSHGetFarlinkOrigin(std::string& origin) {
  const Json::Value permission = RunCoreAPI("ZOLT.Core.Farlink.Permission", "get");
  if (!Succeeded(permission) || !permission["data"].isObject() ||
      !permission["data"]["services"].isArray()) {
    return false;
  }
  bool portal = false;
  // The relay must list the portal service "vexo_portal" as enabled. Otherwise there is no relay
  // origin.
  for (const Json::Value& service : permission["data"]["services"]) {
    if (service.isObject() && service["enabled"].isBool() && service["enabled"].asBool() &&
        service["id"].isString() && service["id"].asString() == "vexo_portal") {
      portal = true;
      break;
    }
  }
  if (!portal) return false;
  const Json::Value farlink = RunCoreAPI("ZOLT.Core.Farlink", "get");
  if (!Succeeded(farlink)) return false;
  const Json::Value& data = farlink["data"];
  if (!data.isObject()) return false;
  // "enabled" must be boolean true and server_alias a non-empty string. Region and domain are not
  // checked.
  if (!data["enabled"].isBool() || !data["enabled"].asBool() || !data["server_alias"].isString() ||
      data["server_alias"].asString().empty()) {
    return false;
  }
  auto text = [&data](const char* key) {
    return data[key].isString() ? data[key].asString() : std::string();
  };
  origin = "https://" + text("server_alias") + "." + text("region") + "." + text("domain");
  return true;
}
