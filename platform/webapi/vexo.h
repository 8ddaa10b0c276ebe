// The management interface's own HTTP and HTTPS ports.
//
// The stand-in reads them from ZOLTRootPath("/etc/zolt/vexo.conf") (key-value lines,
// core/zolt_config.h): "http_port" and "https_port". Without the file or the key they are the
// appliance's defaults, 5000 and 5001; a value that is not a port number (1..65535) gives 0, which
// means the interface does not serve that scheme.
//
// Thread safety: reads the file on every call; any thread.
#pragma once

#include "core/zolt_export.h"

namespace zoltw3 {

class ZOLT_PLATFORM_API VEXO {
 public:
  static constexpr int kDefaultHttpPort = 5000;
  static constexpr int kDefaultHttpsPort = 5001;

  static int GetHttpPort();
  static int GetHttpsPort();
};

}  // namespace zoltw3
