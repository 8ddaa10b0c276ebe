// The management interface's ports (contract in webapi/vexo.h).
#include "webapi/vexo.h"

#include <cstdlib>
#include <string>

#include "core/zolt_config.h"
#include "core/zolt_root.h"

namespace zoltw3 {
namespace {

// An absent file or key gives the default. A value that is present but not a port, such as "0",
// "99999" or "80x", gives 0.
int Port(const char* key, int fallback) {
  std::string text;
  if (!ZOLTConfigGetKeyValue(ZOLTRootPath("/etc/zolt/vexo.conf"), key, &text)) return fallback;
  // A limit of five digits keeps atoi from overflowing before the range check.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const int port = std::atoi(text.c_str());
  return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace

int VEXO::GetHttpPort() { return Port("http_port", kDefaultHttpPort); }
int VEXO::GetHttpsPort() { return Port("https_port", kDefaultHttpsPort); }

}  // namespace zoltw3
