// The external address (origin) under which the appliance can be reached, for links the system
// hands out: the configured external host, a dynamic-DNS name, or the relay service's address.
//
// Configuration: "/etc/zoltinfo.conf" keys "external_host_ip", "external_port_vexo_https",
// "external_port_vexo_http" (read as root); "/etc.defaults/zoltinfo.conf" key "supportddns"; the
// management interface's own ports (zoltw3::VEXO); the core APIs "ZOLT.Core.DDNS.Record",
// "ZOLT.Core.Farlink.Permission" and "ZOLT.Core.Farlink", run as root as the user "admin".
//
// Failures are only the false result. Thread safety: one thread at a time (root sections switch
// the whole process).
#pragma once

#include <string>

#include "common/zoltsh_export.h"

// Sets origin (scheme + "://" + host + ":" + port) and kind ("external" or "ddns"), or the
// relay's origin with kind "farlink". An empty scheme, or one other than "http" and "https", or no
// port at all: true with both outputs unchanged. False when no address is found.
ZOLTSH_API bool ZOLTSHGetOrigin(std::string& origin, std::string& kind, const std::string& scheme,
                                int defaultPort);

// The relay service's origin "https://" + alias + "." + region + "." + domain, when the relay is
// enabled and serves the management portal ("vexo_portal"). False otherwise.
ZOLTSH_API bool ZOLTSHGetFarlinkOrigin(std::string& origin);
