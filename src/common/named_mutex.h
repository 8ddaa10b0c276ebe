// An exclusive lock on a name, shared by every process of the machine, granted in the order it was
// asked for.
//
// Each name has one lock file, "/tmp/.zoltsh_lock/" + encoded name + ".mutex" below the appliance
// root, locked through the platform's timed file lock (core/zolt_file_lock.h: an flock for mutual
// exclusion, behind a queue of tickets so that waiters are served first come, first served).
//
// File names: a name is encoded (every byte outside [A-Za-z0-9_-] becomes %XX), so a name such as
// an object id holding "../" never leaves the lock directory and two different names never share a
// file. An encoded name longer than 128 bytes is replaced by "sha256=" and the 64 hexadecimal
// digits of the SHA-256 digest of the name: file names stay bounded, and the two forms never meet
// ("=" never appears in an encoded name).
//
// The lock directory and its files belong to root and to nobody else: the directory is created
// (with its missing parents) mode 0700 by the constructor, or by Acquire when it has gone since;
// a directory or file left wider by an earlier version is narrowed to 0700 / 0600. A lock file is
// created on first use mode 0600, never truncated, and opened (O_NOFOLLOW, as is the directory)
// and locked as root, so no user can open, and so hold, a lock file. A process that cannot become
// root (one that did not start as root) does all of this as itself instead. A lock directory that
// is a link, not a directory, or owned by someone else is refused.
//
// The lock belongs to the open file: it is released by Release, by the destructor, or by the
// kernel when the holding process dies. It is not re-entrant: a second NamedMutex of the same name
// in the same process waits like any other holder.
//
// Failure: Acquire returns false (nothing is thrown); a failure to create the lock directory in
// the constructor is only logged.
//
// Thread safety: one object per thread.
#pragma once

#include <string>

#include "common/zoltsh_export.h"

namespace zoltsh::utils {

class ZOLTSH_API NamedMutex {
 public:
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the lock, waiting in turn at most `timeout` microseconds (0: one try, which succeeds
  // only when nobody holds or waits for the lock). True when held.
  bool Acquire(int timeout);

  // Unlocks and closes; does nothing when not held.
  void Release();

  bool IsHeld() const { return held_; }
  const std::string& Path() const { return path_; }

  // The file name part of a lock name (without ".mutex"): every byte outside [A-Za-z0-9_-] as %XX,
  // or, when that is longer than kMaxEncodedName, "sha256=" + the hex digest of the name.
  static std::string EncodeName(const std::string& name);
  static constexpr size_t kMaxEncodedName = 128;

 private:
  std::string path_;
  bool held_ = false;
  int fd_ = -1;
};

}  // namespace zoltsh::utils
