// Records of the host's background tasks (layout in polling_store.h).
#include "webapi/polling_store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/zolt_fd.h"
#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "json/json_text.h"

namespace ZOLT::Polling {
namespace {

constexpr size_t kHexDigits = 32;
constexpr size_t kMaxPrefix = 64;
constexpr size_t kMaxRecordBytes = 64u << 20;

// Accepts lowercase only; NewTaskId writes lowercase, so an id with an uppercase hex digit is
// invalid.
bool IsHex(const std::string& s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string RecordPath(const std::string& id) { return TaskDir() + "/" + id; }

// Whether a file name read from the directory is a task id of some valid prefix.
bool WellFormedName(const std::string& name) {
  // The last '_' splits the name, since a prefix holds no '_'. A temporary file ".p_<32
  // hex>.123.tmp" splits into ".p", which is a valid prefix, but the name is longer than the
  // prefix plus 33 characters, so it is not listed.
  const size_t sep = name.rfind('_');
  if (sep == std::string::npos) return false;
  return ValidTaskId(name, name.substr(0, sep));
}

}  // namespace

std::string TaskDir() { return ZOLTRootPath("/var/run/zolt-webapi/tasks"); }

bool PrepareTaskDir() {
  const std::string dir = TaskDir();
  // The parents are made one level at a time with mode 0755; an existing one is kept as it is.
  for (const std::string& d :
       {ZOLTRootPath("/var"), ZOLTRootPath("/var/run"), ZOLTRootPath("/var/run/zolt-webapi")}) {
    if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) {
      ZOLTSyslog(LOG_ERR, "webapi/polling_store:%d cannot make %s [%m]", __LINE__, d.c_str());
      return false;
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    ZOLTSyslog(LOG_ERR, "webapi/polling_store:%d cannot make %s [%m]", __LINE__, dir.c_str());
    return false;
  }
  // lstat refuses a symbolic link at the task directory instead of following it. The directory
  // must belong to root and have no group or other bits, whatever mode an earlier mkdir left.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & 0077) != 0) {
    ZOLTSyslog(LOG_ERR, "webapi/polling_store:%d %s is not a root-only directory", __LINE__,
               dir.c_str());
    return false;
  }
  return true;
}

// "a.b-1" passes; "a_b" fails, since '_' separates the prefix from the hex part.
bool ValidPrefix(const std::string& prefix) {
  if (prefix.empty() || prefix.size() > kMaxPrefix) return false;
  for (char c : prefix) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  // "." and ".." alone are file names of their own.
  return prefix != "." && prefix != "..";
}

bool ValidTaskId(const std::string& id, const std::string& prefix) {
  if (!ValidPrefix(prefix)) return false;
  // For the prefix "job", an id is exactly 3 + 1 + 32 = 36 characters.
  if (id.size() != prefix.size() + 1 + kHexDigits) return false;
  if (id.compare(0, prefix.size(), prefix) != 0 || id[prefix.size()] != '_') return false;
  return IsHex(id.substr(prefix.size() + 1));
}

std::string NewTaskId(const std::string& prefix) {
  // 16 random bytes give the 32 hex digits that ValidTaskId expects; the prefix itself is not
  // checked here.
  unsigned char bytes[kHexDigits / 2];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return "";
  std::string id = prefix + "_";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 15];
  }
  return id;
}

bool ReadRecord(const std::string& id, Json::Value& record) {
  // O_NOFOLLOW and the S_ISREG check refuse links and special files, and the 64 MiB cap keeps a
  // huge file from being loaded.
  ZOLTUniqueFd fd(::open(RecordPath(id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > kMaxRecordBytes) {
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    // An interrupted read is retried. A 0 before the expected size, as when the file shrank, fails
    // the read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  // A record must parse and be a JSON object; an array or a scalar is refused.
  return Json::fromString(record, text) && record.isObject();
}

bool WriteRecord(const std::string& id, const Json::Value& record) {
  if (!PrepareTaskDir()) return false;
  const std::string path = RecordPath(id);
  // The temporary name starts with "." and holds the pid, so writers in different processes use
  // different files. A leftover from an earlier process with the same pid is removed first.
  const std::string temp = TaskDir() + "/." + id + "." + std::to_string(::getpid()) + ".tmp";
  ::unlink(temp.c_str());
  ZOLTUniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    ZOLTSyslog(LOG_ERR, "webapi/polling_store:%d cannot write %s [%m]", __LINE__, temp.c_str());
    return false;
  }
  const std::string text = Json::toString(record);
  size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    if (n > 0) done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so the new name points at data that has been written.
  ok = ok && ::fsync(fd.get()) == 0;
  fd.reset();
  // On any failure the temporary file is removed and the old record stays in place.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ZOLTSyslog(LOG_ERR, "webapi/polling_store:%d cannot write the task record %s [%m]", __LINE__,
               id.c_str());
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool RemoveRecord(const std::string& id) {
  // A record that is already gone counts as removed.
  return ::unlink(RecordPath(id).c_str()) == 0 || errno == ENOENT;
}

std::vector<std::string> ListRecords() {
  std::vector<std::string> ids;
  // A missing or unreadable directory yields an empty list.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(TaskDir().c_str()), ::closedir);
  if (!dir) return ids;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    // ".", ".." and the temporary files fail WellFormedName and are skipped.
    if (WellFormedName(name)) ids.push_back(name);
  }
  return ids;
}

long long ProcessStartTime(pid_t pid) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  // The command name (field 2) may hold spaces and parentheses: fields resume after the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  // The stream after the ')' starts at field 3, the state.
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  rest >> state;
  // A zombie or dead process counts as gone.
  if (state == "Z" || state == "X" || state == "x") return -1;
  std::string field;
  // Fields 4 to 21, then the start time (field 22).
  for (int i = 4; i <= 21; ++i) rest >> field;
  long long start = -1;
  if (!(rest >> start)) return -1;
  return start;
}

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

bool RecordProcessAlive(const Json::Value& record) {
  // Without a pid and a start time the process cannot be identified, so it counts as gone.
  if (!record["pid"].isIntegral() || !record["start_time"].isIntegral()) return false;
  // A record from another boot does not match, since start times count from boot.
  if (record["boot_id"].asString() != BootId()) return false;
  const long long start = ProcessStartTime(static_cast<pid_t>(record["pid"].asInt()));
  // A recycled pid has a different start time and does not match.
  return start >= 0 && start == record["start_time"].asInt64();
}

void EndRecord(Json::Value& record, const char* state, bool success, const Json::Value& data,
               int code, const Json::Value& detail) {
  // Any earlier "data" and "error" are dropped first, so a changed outcome keeps no stale member.
  record["state"] = state;
  record["ended"] = static_cast<Json::Int64>(::time(nullptr));
  record["success"] = success;
  record.removeMember("data");
  record.removeMember("error");
  // A failure with code 0 gets no "error" member, only "success": false.
  if (success) {
    record["data"] = data;
  } else if (code != 0) {
    Json::Value& error = record["error"] = Json::Value(Json::objectValue);
    error["code"] = code;
    if (!detail.isNull()) error["errors"] = detail;
  }
}

bool SettleIfDead(const std::string& id, Json::Value& record) {
  if (record["state"].asString() != kRunning) return false;
  // A record written before its process was known has no pid yet: it is being started.
  if (!record.isMember("pid")) return false;
  if (RecordProcessAlive(record)) return false;
  // The process may have written its end just now: read again before declaring it failed.
  Json::Value again;
  // When the re-read shows an end, that record goes back to the caller, and false reports that
  // this call wrote nothing.
  if (ReadRecord(id, again) && again["state"].asString() != kRunning) {
    record.swap(again);
    return false;
  }
  Json::Value detail(Json::objectValue);
  detail["reason"] = "the task ended without an answer";
  // The record gets state "failed", code 106 and the reason under "errors".
  EndRecord(record, kFailed, false, Json::Value(), 106, detail);
  WriteRecord(id, record);
  return true;
}

}  // namespace ZOLT::Polling
