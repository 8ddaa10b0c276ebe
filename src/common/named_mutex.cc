#include "common/named_mutex.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/runas.h"
#include "common/zoltsh_log.h"
#include "core/zolt_fd.h"
#include "core/zolt_file_lock.h"
#include "core/zolt_root.h"

namespace {

constexpr const char* kLockDir = "/tmp/.zoltsh_lock";
constexpr const char* kLockSuffix = ".mutex";
constexpr const char* kDigestPrefix = "sha256=";

// Whether this process may regain root (it started as root and only its effective ids changed).
bool CanBecomeRoot() {
  uid_t r, e, s;
  return ::getresuid(&r, &e, &s) == 0 && (r == 0 || e == 0 || s == 0);
}

// Makes the lock directory `dir` when it is missing (its missing parents as "mkdir -p" would,
// itself mode 0700), then checks it: a directory, not a link, owned by the effective uid, and
// mode 0700 (a wider one is narrowed). False with errno set otherwise.
bool PrepareLockDir(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    const size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      std::error_code ec;
      std::filesystem::create_directories(dir.substr(0, slash), ec);
      if (ec) {
        errno = ec.value();
        return false;
      }
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  ZOLTUniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return false;
  if (st.st_uid != ::geteuid()) {
    errno = EPERM;
    return false;
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return false;
  errno = 0;
  return true;
}

}  // namespace

namespace zoltsh::utils {

std::string NamedMutex::EncodeName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    if (out.size() > kMaxEncodedName) break;
  }
  if (out.size() <= kMaxEncodedName) return out;

  static const char kLowerHex[] = "0123456789abcdef";
  out = kDigestPrefix;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Should the digest fail, every long name shares the one file "sha256=": more waiting, never
  // two holders of one name.
  if (::EVP_Digest(name.data(), name.size(), digest, &length, ::EVP_sha256(), nullptr) != 1) {
    length = 0;
  }
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kLowerHex[digest[i] >> 4]);
    out.push_back(kLowerHex[digest[i] & 0xF]);
  }
  return out;
}

NamedMutex::NamedMutex(const std::string& name) {
  const std::string dir = ZOLTRootPath(kLockDir);
  path_ = dir + "/" + EncodeName(name) + kLockSuffix;
  struct stat st;
  if (::lstat(dir.c_str(), &st) == 0) return;
  auto makeDir = [&dir]() {
    errno = 0;
    if (PrepareLockDir(dir)) return;
    if (errno != 0) {
      ZOLTSH_LOG_ERR("Failed to create folder: %s [err: %m]", dir.c_str());
      errno = 0;
    } else {
      ZOLTSH_LOG_ERR("Failed to create folder: %s", dir.c_str());
    }
  };
  if (CanBecomeRoot()) {
    IF_RUN_AS(0, 0) { makeDir(); }
  } else {
    makeDir();
  }
}

NamedMutex::~NamedMutex() {
  if (held_) Release();
}

bool NamedMutex::Acquire(int timeout) {
  if (held_) return true;
  const std::string dir = ZOLTRootPath(kLockDir);
  int fd = -1;
  bool locked = false;
  auto lock = [&]() {
    if (!PrepareLockDir(dir)) {
      ZOLTSH_LOG_ERR("Failed to use lock folder: %s, %m", dir.c_str());
      return;
    }
    fd = ZOLTFileLockOpen(path_);
    if (fd < 0) {
      ZOLTSH_LOG_ERR("Failed to open lock file %s, %m", path_.c_str());
      return;
    }
    locked = ZOLTFileLockWait(fd, timeout);
  };
  // Opened and locked as root: the directory and the files are root's alone.
  if (CanBecomeRoot()) {
    IF_RUN_AS(0, 0) { lock(); }
  } else {
    lock();
  }
  if (!locked) {
    if (fd >= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
    }
    held_ = false;
    return false;
  }
  fd_ = fd;
  held_ = true;
  return true;
}

void NamedMutex::Release() {
  if (!held_ || fd_ < 0) return;
  // flock(LOCK_UN) and the lock's queue place: a child forked meanwhile may share the file.
  ZOLTFileLockUnlock(fd_);
  ::close(fd_);
  held_ = false;
  fd_ = -1;
}

}  // namespace zoltsh::utils
