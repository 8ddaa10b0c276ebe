/*
 * Sends log lines to an append-only file when the system log is not to be used, through one
 * process-wide instance whose mutex serialises every call. Write and Prepare both take the mutex,
 * then ask Destination whether lines go to a file at all: an explicit ZOLT_LOG_FILE decides at
 * once, otherwise /dev/log is probed and the answer cached for kSyslogRecheck. Descriptor then
 * supplies a descriptor cached together with its path. It re-opens on a path change, allows a
 * failed open again only after kFileRecheck, and compares device and inode with the path once per
 * kFileRecheck to follow a rotated file.
 */
#include "core/zolt_log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/zolt_root.h"

namespace {

constexpr char kDefaultPath[] = "/var/log/zolt/zoltsheet.log";
constexpr char kSyslogSocket[] = "/dev/log";

// True when something accepts a connection on the machine's /dev/log, as syslog(3) would try it.
bool SyslogListens() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address starts zeroed and at most size-1 bytes are copied, so sun_path stays
  // NUL-terminated.
  std::strncpy(addr.sun_path, kSyslogSocket, sizeof(addr.sun_path) - 1);
  // A stream socket at the path makes a datagram connect fail with EPROTOTYPE, so only that error
  // moves on to SOCK_STREAM; any other failure counts as nothing listening.
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    ZOLTUniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
    if (errno != EPROTOTYPE) return false;
  }
  return false;
}

// Makes the directory of `path` with its parents; the directory itself gets 0750.
void MakeParents(const std::string& path) {
  size_t last = path.rfind('/');
  // No slash, or only the leading one ("/x.log"), leaves no directory to make.
  if (last == 0 || last == std::string::npos) return;
  // Each prefix ending at a slash is made in turn, with errors such as EEXIST ignored, so existing
  // directories keep their mode. For "/a/b/c.log", last is 4: "/a" gets 0755 and "/a/b" gets 0750.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    ::mkdir(path.substr(0, pos).c_str(), pos == last ? 0750 : 0755);
  }
}

int OpenFile(const std::string& path) {
  MakeParents(path);
  ZOLTUniqueFd fd(
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0640));
  struct stat st {};
  // Anything but a regular file is refused, which covers a FIFO that O_NONBLOCK let open without
  // blocking.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return fd.release();
}

const char* PriorityName(int priority) {
  static const char* const kNames[] = {"emerg",   "alert",  "crit", "err",
                                       "warning", "notice", "info", "debug"};
  // LOG_PRI drops the facility bits and leaves 0 to 7, so the index stays inside kNames.
  return kNames[LOG_PRI(priority)];
}

// "2024-05-01T12:34:56.789+02:00 prog[pid]: priority: text\n" (format in the header).
std::string FormatLine(int priority, const std::string& text) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  char stamp[64];
  size_t n = std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is in seconds east of UTC. For example, -19800 s gives -330 min, which is written as
  // "-05:30".
  long offset = local.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::snprintf(stamp + n, sizeof(stamp) - n, ".%03ld%c%02ld:%02ld", ts.tv_nsec / 1000000L, sign,
                offset / 60, offset % 60);
  std::string line = stamp;
  line += ' ';
  line += program_invocation_short_name;
  line += '[' + std::to_string(::getpid()) + "]: ";
  line += PriorityName(priority);
  line += ": ";
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\n') --end;
  for (size_t i = 0; i < end; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Control characters and DEL become '#' and three octal digits, e.g. a tab (9) becomes "#011",
    // so one call never spans two lines of the file.
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "#%03o", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  return line;
}

}  // namespace

ZOLTLogFile& ZOLTLogFile::Instance() {
  static ZOLTLogFile instance;
  return instance;
}

// Holding the mutex across fork means the child never inherits it locked by a thread that does not
// exist there; both parent and child unlock after the fork.
ZOLTLogFile::ZOLTLogFile() {
  // Runs once, from Instance's guarded initialisation.
  ::pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                   [] { Instance().mutex_.unlock(); });
}

std::string ZOLTLogFile::Path() {
  const char* forced = std::getenv("ZOLT_LOG_FILE");
  // Only an absolute value counts as a path; "1" and anything else fall back to the path below the
  // root.
  if (forced != nullptr && forced[0] == '/') return forced;
  return ZOLTRootPath(kDefaultPath);
}

std::string ZOLTLogFile::Destination(SteadyTime now) {
  const char* forced = std::getenv("ZOLT_LOG_FILE");
  if (forced != nullptr && (std::strcmp(forced, "1") == 0 || forced[0] == '/')) return Path();
  // The probe runs on first use and again once kSyslogRecheck has passed, not on every line.
  if (!syslogChecked_ || now - syslogCheckedAt_ >= kSyslogRecheck) {
    syslogListens_ = SyslogListens();
    syslogChecked_ = true;
    syslogCheckedAt_ = now;
  }
  return syslogListens_ ? std::string() : Path();
}

int ZOLTLogFile::Descriptor(const std::string& path, SteadyTime now) {
  // A descriptor is only ever used for the path it was opened for.
  if (fd_.valid() && path != fdPath_) fd_.reset();  // another root or file: never the old one
  if (!fd_.valid()) {
    // A failed open of the same path is retried only after kFileRecheck; a different path is tried
    // at once.
    if (openTried_ && path == fdPath_ && now - openTriedAt_ < kFileRecheck) return -1;
    openTried_ = true;
    openTriedAt_ = now;
    fdPath_ = path;
    fd_.reset(OpenFile(path));
    fileCheckedAt_ = now;
    return fd_.get();
  }
  if (now - fileCheckedAt_ >= kFileRecheck) {
    fileCheckedAt_ = now;
    struct stat atPath {};
    struct stat open {};
    // lstat makes a symbolic link at the path compare as different, and O_NOFOLLOW then refuses to
    // re-open through it, so the old descriptor stays.
    bool same = ::lstat(path.c_str(), &atPath) == 0 && ::fstat(fd_.get(), &open) == 0 &&
                atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino;
    if (!same) {
      int fresh = OpenFile(path);
      if (fresh >= 0) fd_.reset(fresh);  // else keep writing where we can; retried in a second
    }
  }
  return fd_.get();
}

bool ZOLTLogFile::Write(int priority, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  SteadyTime now = std::chrono::steady_clock::now();
  std::string path = Destination(now);
  // An empty destination means syslog(3) takes the line.
  if (path.empty()) return false;
  int fd = Descriptor(path, now);
  if (fd < 0) return false;
  std::string line = FormatLine(priority, text);
  size_t done = 0;
  // Short writes are continued and EINTR is retried; true is returned even if the line was lost,
  // because the file was still the destination.
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk loses the line; the system log would not have it either
    done += static_cast<size_t>(n);
  }
  return true;
}

void ZOLTLogFile::Prepare() {
  std::lock_guard<std::mutex> lock(mutex_);
  SteadyTime now = std::chrono::steady_clock::now();
  std::string path = Destination(now);
  // Opens the descriptor now and writes nothing.
  if (!path.empty()) Descriptor(path, now);
}
