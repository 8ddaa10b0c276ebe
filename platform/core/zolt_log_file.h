// The log file: where the system log's lines go when no system log listens.
//
// syslog(3) drops lines silently when nothing listens on /dev/log (a machine without a log daemon).
// The log file takes them instead: ZOLTRootPath("/var/log/zolt/zoltsheet.log"), or the file named
// by the environment variable ZOLT_LOG_FILE. Lines go to the file when
//   - ZOLT_LOG_FILE is "1" (the default path) or an absolute path (that file), whatever listens; or
//   - nothing accepts a connection on the machine's own /dev/log (never below the appliance root),
//     checked at first use and again at most every kSyslogRecheck.
// Otherwise (and when the file cannot be opened) Write declines and the caller hands the line to
// syslog(3).
//
// File format: one line per log line, written with a single write(2) on a descriptor opened with
// O_APPEND, so lines of several processes never interleave:
//   2024-05-01T12:34:56.789+02:00 zolt-webapi-host[4242]: warning: host/host_main:163 text
// (local time with milliseconds and UTC offset, program name, process id, priority name, the text
// as syslog would get it; a trailing newline is dropped, control characters are written as #ooo in
// octal). The directory is made with its parents (0755) and itself 0750; the file 0640.
//
// Descriptor: opened once (close-on-exec) and kept, so a process that switches its effective uid
// after Prepare still writes. At most once a second the path is compared with the descriptor
// (device and inode); a file that was renamed or removed (rotated) is opened anew at the path. A
// re-open that fails (for example while the effective uid is a user's) keeps the old descriptor and
// is tried again a second later. A changed path (another ZOLT_ROOT or ZOLT_LOG_FILE) closes the old
// descriptor first.
//
// Thread safety: one instance per process (Instance); all members may be called from any thread.
// A fork (pthread_atfork) never happens while another thread holds the instance's lock, so a child
// may log at once.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "core/zolt_fd.h"

class ZOLTLogFile {
 public:
  static constexpr std::chrono::seconds kSyslogRecheck{3};
  static constexpr std::chrono::seconds kFileRecheck{1};

  static ZOLTLogFile& Instance();

  // Writes `text` (priority with or without facility bits) to the log file when that is where
  // lines go now; false when the caller should hand it to syslog(3).
  bool Write(int priority, const std::string& text);
  // Decides where lines go and opens the file now when it is the destination.
  void Prepare();
  // The file lines go to when they go to a file (also when they go to the system log now).
  static std::string Path();

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;

  ZOLTLogFile();
  // The file path when lines go to the file now; "" when they go to the system log.
  std::string Destination(SteadyTime now);
  // An open descriptor for `path`, or -1.
  int Descriptor(const std::string& path, SteadyTime now);

  std::mutex mutex_;
  bool syslogChecked_ = false;
  bool syslogListens_ = false;
  SteadyTime syslogCheckedAt_{};
  ZOLTUniqueFd fd_;
  std::string fdPath_;
  SteadyTime fileCheckedAt_{};
  bool openTried_ = false;
  SteadyTime openTriedAt_{};
};
