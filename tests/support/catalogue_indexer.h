// Test support: registers libzoltsheet as the Drive store's indexer plug-in of "Tabvale" in a
// test's appliance root, as the run command does for its root, so the store's writes reach the
// catalogue before they return (drive/zolt_drive_index_plugin.h, convert/index_plugin.h).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zoltsh::testing {

// Writes <rootDir>/var/packages/ZoltDrive/etc/indexers.conf (root's, 0600) naming `library` with
// the reindex marker "/var/packages/Tabvale/etc/reindex" and short back-off; "" on success.
inline std::string RegisterCatalogueIndexer(const std::string& rootDir,
                                            const std::string& library = ZOLTSH_LIBRARY_FILE) {
  const std::string dir = rootDir + "/var/packages/ZoltDrive/etc";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::create_directories(rootDir + "/var/packages/Tabvale/etc", ec);
  const std::string path = dir + "/indexers.conf";
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "{\"Tabvale\": {\"library\": \"" << library
        << "\", \"reindex_marker\": \"/var/packages/Tabvale/etc/reindex\", "
           "\"writer_wait_ms\": 2000, \"retry_min_ms\": 50, \"retry_max_ms\": 400}}\n";
    if (!out) return "cannot write " + tmp;
  }
  if (::chmod(tmp.c_str(), 0600) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
    return "cannot install " + path;
  }
  return "";
}

}  // namespace zoltsh::testing
