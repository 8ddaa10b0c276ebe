#include "core/zolt_file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/zolt_fd.h"

namespace {

constexpr off_t kCounterOffset = 0;
constexpr off_t kCounterSize = 8;
constexpr off_t kTicketBase = 8;
// Tickets wrap long before byte 8 + T could leave the range of off_t.
constexpr uint64_t kTicketLimit = uint64_t{1} << 62;
// A ticket byte found locked (a counter set back by hand) is skipped; this many at most.
constexpr int kTicketTries = 64;
// How long even a one-try wait may wait for the counter's lock.
constexpr long long kCounterGraceUs = 10000;
constexpr long long kFirstPauseUs = 50;
constexpr long long kLongestPauseUs = 1000;

long long NowUs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

// A deadline and the pauses of a poll towards it.
class Deadline {
 public:
  explicit Deadline(long long timeoutUs) : end_(NowUs() + (timeoutUs > 0 ? timeoutUs : 0)) {}

  long long LeftUs() const { return end_ - NowUs(); }

  // Sleeps a short pause, growing up to `longestUs` (never past the deadline). False, with errno
  // ETIMEDOUT, once the deadline has passed.
  bool Pause(long long longestUs = kLongestPauseUs) {
    const long long left = end_ - NowUs();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pauseUs_ = std::min(pauseUs_, longestUs);
    const long long pause = std::min(pauseUs_, left);
    struct timespec ts = {static_cast<time_t>(pause / 1000000),
                          static_cast<long>(pause % 1000000) * 1000};
    ::nanosleep(&ts, nullptr);
    pauseUs_ = std::min(pauseUs_ * 2, longestUs);
    return true;
  }

 private:
  long long end_;
  long long pauseUs_ = kFirstPauseUs;
};

// An OFD byte-range lock request without waiting: 0, or -1 with errno.
int OfdLock(int fd, short type, off_t start, off_t length) {
  struct flock request = {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = start;
  request.l_len = length;  // never 0 here: 0 would mean "to the end and beyond"
  request.l_pid = 0;
  return ::fcntl(fd, F_OFD_SETLK, &request);
}

bool Busy(int error) { return error == EAGAIN || error == EACCES || error == EINTR; }

// Takes `type` on [start, start + length) polling towards `deadline`. False with errno set.
bool OfdLockPolling(int fd, short type, off_t start, off_t length, Deadline& deadline) {
  for (;;) {
    if (OfdLock(fd, type, start, length) == 0) return true;
    if (!Busy(errno) || !deadline.Pause()) return false;
  }
}

bool ReadCounter(int fd, uint64_t& value) {
  unsigned char bytes[kCounterSize] = {};
  size_t got = 0;
  while (got < sizeof(bytes)) {
    const ssize_t n = ::pread(fd, bytes + got, sizeof(bytes) - got, kCounterOffset + got);
    if (n == 0) break;  // a shorter file: the missing bytes are 0
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  value = 0;
  for (int i = kCounterSize - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return true;
}

bool WriteCounter(int fd, uint64_t value) {
  unsigned char bytes[kCounterSize];
  for (unsigned char& b : bytes) {
    b = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  size_t done = 0;
  while (done < sizeof(bytes)) {
    const ssize_t n = ::pwrite(fd, bytes + done, sizeof(bytes) - done, kCounterOffset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Takes the next ticket and locks its byte. False with errno set; nothing stays locked then.
bool TakeTicket(int fd, Deadline& counterDeadline, uint64_t& ticket) {
  if (!OfdLockPolling(fd, F_WRLCK, kCounterOffset, kCounterSize, counterDeadline)) return false;
  uint64_t next = 0;
  bool taken = ReadCounter(fd, next);
  if (taken) {
    taken = false;
    for (int i = 0; i < kTicketTries && !taken; ++i, ++next) {
      if (next >= kTicketLimit) next = 0;
      if (OfdLock(fd, F_WRLCK, kTicketBase + static_cast<off_t>(next), 1) == 0) {
        ticket = next;
        taken = true;
      } else if (!Busy(errno)) {
        break;
      }
    }
    if (taken && !WriteCounter(fd, next)) {
      OfdLock(fd, F_UNLCK, kTicketBase + static_cast<off_t>(ticket), 1);
      taken = false;
    }
  }
  const int saved = errno;
  OfdLock(fd, F_UNLCK, kCounterOffset, kCounterSize);
  errno = saved;
  return taken;
}

// Whether no ticket before `ticket` is locked any more: a read lock over their bytes, taken and at
// once dropped, is granted only then. False with errno EAGAIN while some are.
bool TurnCame(int fd, uint64_t ticket) {
  if (ticket == 0) return true;
  if (OfdLock(fd, F_RDLCK, kTicketBase, static_cast<off_t>(ticket)) != 0) return false;
  OfdLock(fd, F_UNLCK, kTicketBase, static_cast<off_t>(ticket));
  return true;
}

// A blocking wait for every ticket before `ticket` to be released, on a thread of its own so that
// it can be given up at the deadline: the kernel wakes the waiter the moment the last earlier byte
// is unlocked, and no waiter spends the wait polling. The thread runs only C code: cancelling it in
// the blocked fcntl (a cancellation point) unwinds nothing of ours. Its lock request lives here, in
// the waiting caller's frame, so that the cancelled thread's own frame holds no object (a stack
// object's guard bytes would stay marked on that stack after the cancel, where the address checker
// then reports the thread's own clean-up as an overflow).
struct TurnWait {
  int fd;
  off_t length;
  struct flock request = {};
  int result = -1;
  int error = 0;
};

extern "C" void* WaitForEarlierTickets(void* arg) {
  auto* wait = static_cast<TurnWait*>(arg);
  wait->request.l_type = F_RDLCK;
  wait->request.l_whence = SEEK_SET;
  wait->request.l_start = kTicketBase;
  wait->request.l_len = wait->length;
  wait->result = ::fcntl(wait->fd, F_OFD_SETLKW, &wait->request);
  wait->error = errno;
  return nullptr;
}

// True once every ticket before `ticket` was released (the read lock that showed it is dropped
// again); false with errno ETIMEDOUT at the deadline, or another errno when the wait failed.
bool WaitForTurn(int fd, uint64_t ticket, const Deadline& deadline) {
  TurnWait wait{fd, static_cast<off_t>(ticket)};
  pthread_t thread;
  if (int e = ::pthread_create(&thread, nullptr, WaitForEarlierTickets, &wait); e != 0) {
    errno = e;
    return false;
  }
  const long long left = std::max(deadline.LeftUs(), 0LL);
  struct timespec until;
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(left / 1000000);
  until.tv_nsec += static_cast<long>(left % 1000000) * 1000;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  if (::pthread_clockjoin_np(thread, nullptr, CLOCK_MONOTONIC, &until) != 0) {
    ::pthread_cancel(thread);
    ::pthread_join(thread, nullptr);
    // The lock may have been granted just before the cancel took effect; it is not wanted now.
    OfdLock(fd, F_UNLCK, kTicketBase, static_cast<off_t>(ticket));
    errno = ETIMEDOUT;
    return false;
  }
  if (wait.result != 0) {
    errno = wait.error;
    return false;
  }
  OfdLock(fd, F_UNLCK, kTicketBase, static_cast<off_t>(ticket));
  return true;
}

}  // namespace

int ZOLTFileLockOpen(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return -1;
  }
  // The directory is opened without following a link at its place, then the file inside it.
  ZOLTUniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.valid()) return -1;
  // O_NONBLOCK: a FIFO planted at the path must not block the open; the type check refuses it.
  ZOLTUniqueFd fd(::openat(dirFd.get(), name.c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd.valid()) return -1;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    errno = S_ISREG(st.st_mode) ? EPERM : EINVAL;
    return -1;
  }
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return -1;
  return fd.release();
}

bool ZOLTFileLockWait(int fd, long long timeoutUs) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  Deadline deadline(timeoutUs);
  Deadline counterDeadline(timeoutUs > kCounterGraceUs ? timeoutUs : kCounterGraceUs);
  uint64_t ticket = 0;
  if (!TakeTicket(fd, counterDeadline, ticket)) return false;
  bool turn = TurnCame(fd, ticket);
  if (!turn && Busy(errno)) {
    if (deadline.LeftUs() > 0) {
      turn = WaitForTurn(fd, ticket, deadline);
    } else {
      errno = ETIMEDOUT;
    }
  }
  // Mutual exclusion is the flock's: a holder outside the queue (a descriptor that took the flock
  // without a ticket) is still waited for here.
  bool held = false;
  while (turn) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (!deadline.Pause()) break;
  }
  if (!held) {
    const int saved = errno;
    OfdLock(fd, F_UNLCK, kTicketBase + static_cast<off_t>(ticket), 1);
    errno = saved;
  }
  return held;
}

void ZOLTFileLockUnlock(int fd) {
  if (fd < 0) return;
  const int saved = errno;
  ::flock(fd, LOCK_UN);
  // Every ticket byte at once (a length of 0 reaches to the end of the range).
  struct flock request = {};
  request.l_type = F_UNLCK;
  request.l_whence = SEEK_SET;
  request.l_start = kTicketBase;
  request.l_len = 0;
  ::fcntl(fd, F_OFD_SETLK, &request);
  errno = saved;
}

int ZOLTFileLockTimed(const std::string& path, long long timeoutUs) {
  int fd = ZOLTFileLockOpen(path);
  if (fd < 0) return -1;
  if (!ZOLTFileLockWait(fd, timeoutUs)) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}
