/*
 * Formats a printf-style line once, with the caller's errno kept for %m, and routes it. An
 * installed hook gets the line first; otherwise the log file takes it, and otherwise syslog(3)
 * does. errno is restored before returning.
 */
#include "core/zolt_syslog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "core/zolt_log_file.h"

namespace {

ZOLTSyslogHook& Hook() {
  static ZOLTSyslogHook hook;
  return hook;
}

}  // namespace

ZOLTSyslogHook ZOLTSyslogSetHook(ZOLTSyslogHook hook) {
  // The swap leaves the old hook in the parameter, which is returned.
  std::swap(Hook(), hook);
  return hook;
}

void ZOLTSyslogPrepare() {
  const int savedErrno = errno;
  ZOLTLogFile::Instance().Prepare();
  errno = savedErrno;
}

std::string ZOLTSyslogFilePath() { return ZOLTLogFile::Path(); }

void ZOLTVSyslog(int priority, const char* fmt, va_list args) {
  const int savedErrno = errno;
  // glibc's printf family expands %m itself, from the errno in force.
  va_list copy;
  // The first vsnprintf consumes a copy, because args may be needed for a second pass.
  va_copy(copy, args);
  char small[512];
  int len = std::vsnprintf(small, sizeof(small), fmt, copy);
  va_end(copy);
  std::string line;
  // The line fits when len is below 512. Otherwise the buffer is resized to len+1 and formatted
  // again with errno restored so that %m matches. A negative len leaves the line empty.
  if (len >= 0 && static_cast<size_t>(len) < sizeof(small)) {
    line.assign(small, static_cast<size_t>(len));
  } else if (len >= 0) {
    line.resize(static_cast<size_t>(len) + 1);
    errno = savedErrno;
    std::vsnprintf(line.data(), line.size(), fmt, args);
    line.resize(static_cast<size_t>(len));
  }
  errno = savedErrno;
  if (ZOLTSyslogHook& hook = Hook()) {
    hook(priority, line);
  } else if (!ZOLTLogFile::Instance().Write(priority, line)) {
    // "%s" keeps any '%' in the line from being read as a conversion.
    syslog(priority, "%s", line.c_str());
  }
  errno = savedErrno;
}

void ZOLTSyslog(int priority, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  ZOLTVSyslog(priority, fmt, args);
  va_end(args);
}
