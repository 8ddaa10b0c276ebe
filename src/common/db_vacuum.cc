// The maintenance job: counts its runs and vacuums the catalogue and the search store once in
// 10002 runs, in a forked grandchild, after the web answer went out (contract in
// common/zoltsh_db.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/db_connect.h"
#include "common/runas.h"
#include "common/zoltsh_db.h"
#include "common/zoltsh_error.h"
#include "common/zoltsh_log.h"
#include "core/zolt_fd.h"
#include "core/zolt_file_lock.h"
#include "core/zolt_root.h"
#include "fts/sheet_sqlite.h"
#include "json/json_text.h"

namespace {

constexpr size_t kMaxCounterFile = 64 * 1024;

// The counter file as JSON; a missing, unreadable, oversized or invalid file, or anything but a
// regular file (a link is not followed), reads as an empty value. Call as root.
Json::Value ReadCounter(const std::string& path) {
  Json::Value value;
  ZOLTUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > kMaxCounterFile) {
    errno = 0;
    return value;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (text.size() <= kMaxCounterFile &&
         ((n = ::read(fd.get(), buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  if (!Json::fromString(value, text)) value = Json::Value();
  errno = 0;
  return value;
}

// Replaces the counter file with `value`: a new file (O_EXCL, never through a link) renamed over
// the path, so whatever was planted there is replaced, never written through. Call as root.
bool WriteCounter(const std::string& path, const Json::Value& value) {
  std::string tmpl = path + ".XXXXXX";
  ZOLTUniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (ZOLTSH_FAIL_LOG(!fd.valid())) return false;
  const std::string text = Json::toString(value);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && ::fchmod(fd.get(), 0644) == 0;
  fd.reset();
  if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
  if (ZOLTSH_FAIL_LOG(!ok)) {
    ::unlink(tmpl.c_str());
    return false;
  }
  return true;
}

// Vacuums the catalogue and the search store; false (logged, recorded) when the catalogue could
// not be vacuumed.
bool Vacuum() {
  ZOLTDBConn* pVacuumConn = ZOLTSHOpenConn();
  if (ZOLTSH_FAIL_SET(NULL == pVacuumConn, ZOLTSH_ERR_OPEN_DB)) return false;
  const bool ok = !ZOLTSH_FAIL_SET_DETAIL(0 != ZOLTSHDBExecute(pVacuumConn, "VACUUM ANALYZE"),
                                          ZOLTSH_ERR_OPERATION_FAILED, ZOLTDBErrorGet(pVacuumConn));
  // This process opened the connection (a fresh process of its own): it ends with it.
  ZOLTSHCloseGlobalConn();
  if (!ok) return false;
  TabvaleSheetSQLite store;
  ZOLTSH_FAIL_LOG(SHEETSQLITE_OK != store.vacuum());
  return true;
}

// The job's work in the grandchild.
void RunJob() {
  const std::string lockPath = ZOLTRootPath(kZOLTSHVacuumLockFile);
  const std::string counterPath = ZOLTRootPath(kZOLTSHVacuumFile);
  ZOLTUniqueFd lock;
  ENTERCriticalSection;
  lock.reset(ZOLTFileLockTimed(lockPath, kZOLTSHVacuumLockWaitUs));
  LEAVECriticalSection;
  if (ZOLTSH_FAIL_LOG(!lock.valid())) return;

  Json::Value jsCounter;
  ENTERCriticalSection;
  jsCounter = ReadCounter(counterPath);
  LEAVECriticalSection;
  if (!jsCounter.isObject()) jsCounter = Json::Value(Json::objectValue);
  const Json::Value& cnt = jsCounter["vacuum_cnt"];
  const long long count = cnt.isIntegral() && !cnt.isBool() ? cnt.asLargestInt() : 0;

  bool write = true;
  if (count <= kZOLTSHVacuumThreshold) {
    jsCounter["vacuum_cnt"] = static_cast<Json::LargestInt>(count + 1);
  } else if (Vacuum()) {
    jsCounter["vacuum_cnt"] = 0;
  } else {
    write = false;  // tried again by the next job
  }
  if (write) {
    ENTERCriticalSection;
    WriteCounter(counterPath, jsCounter);
    LEAVECriticalSection;
  }
  ZOLTFileLockUnlock(lock.get());
}

}  // namespace

void ZOLTSHDBCheckVaccum(void* /*arg*/) {
  const pid_t child = ::fork();
  if (ZOLTSH_FAIL_LOG(child < 0)) return;
  if (child > 0) {
    // The first child only forks again and ends: reaping it here leaves no zombie behind, and the
    // grandchild, whose parent it was, is taken over by the system.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    errno = 0;
    return;
  }
  const pid_t grandchild = ::fork();
  if (grandchild != 0) ::_exit(0);
  RunJob();
  ::_exit(0);
}
