// A helper program for the log tests: logs numbered lines through ZOLTSyslog.
//
//   zolt_log_lines COUNT TAG [PAUSE_MS [WIDTH]]
//
// Line i (from 0) is "TAG i " followed by WIDTH (default 200) letters; PAUSE_MS (default 0) passes
// between lines. Exit status 0, or 2 on a usage error.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/zolt_syslog.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return 2;
  int count = std::atoi(argv[1]);
  int pauseMs = argc > 3 ? std::atoi(argv[3]) : 0;
  int width = argc > 4 ? std::atoi(argv[4]) : 200;
  std::string padding;
  for (int i = 0; i < width; ++i) padding += static_cast<char>('a' + i % 26);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    ZOLTSyslog(LOG_INFO, "%s %d %s", argv[2], i, padding.c_str());
  }
  return 0;
}
