// Internal to platform/account: the account files' change lock and their read and atomic write,
// shared by the users, groups and shares.
#pragma once

#include <json/value.h>

#include <string>

namespace ZOLT::Account::internal {

// Exclusive lock over a change of the account files, across processes (flock on
// ZOLTRootPath("/etc/zolt/.accounts.lock")); held from construction to destruction.
class ChangeLock {
 public:
  ChangeLock();
  ~ChangeLock();
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Reads {"<member>": [...]} into list; a missing file is an empty list, a malformed one false.
bool ReadList(const std::string& path, const char* member, Json::Value& list);
// Replaces the file with {"<member>": list} atomically (root-only, 0600).
bool WriteList(const std::string& path, const char* member, const Json::Value& list,
               std::string* error);
// Replaces the file with `text` atomically (temporary file in the same directory, fsync, rename,
// fsync of the directory; root-only, 0600).
bool WriteAtomically(const std::string& path, const std::string& text, std::string* error);
// A name of a user, group or share: not empty, no "/", ":", space or control characters.
bool ValidName(const std::string& name);

}  // namespace ZOLT::Account::internal
