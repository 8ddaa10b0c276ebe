/*
 * Keeps a namespace's indexing progress and rebuild marker in its journal directory.
 * LoadIndexState reads state.json into IndexState, clamping "next" to the journal's current
 * bounds, and SaveIndexState writes it back by temporary file and rename, synced or not. IndexLock
 * holds the namespace's index.lock for as long as the object lives. The rebuild marker is a small
 * JSON file: RebuildPending tests only whether it exists, RequestRebuild creates it and
 * ClearRebuild removes it.
 */
#include "drive/drive_index_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/zolt_file_lock.h"
#include "core/zolt_syslog.h"
#include "drive/drive_fs.h"
#include "drive/drive_journal.h"
#include "json/json_text.h"

namespace zoltdrive {
namespace {

constexpr char kStateName[] = "state.json";

// Replaces dir/name by `data` through a temporary file and a rename, without syncing: a crash
// leaves the old or the new content (after a power failure possibly an older one).
bool ReplaceFileQuick(const std::string& dir, const std::string& name, std::string_view data) {
  // A random suffix together with O_EXCL keeps two concurrent writers from sharing one temporary
  // file.
  TempPath tmp(dir + "/." + name + ".tmp-" + RandomHex(8));
  UniqueFd fd(
      ::open(tmp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // With O_EXCL the failing name may belong to another file, so keep() is called here as it is
  // after the rename, when the name is no longer the temporary's.
  if (!fd.valid()) {
    tmp.keep();
    return false;
  }
  if (!WriteAll(fd.get(), data)) return false;
  fd.reset();
  if (::rename(tmp.path().c_str(), (dir + "/" + name).c_str()) != 0) return false;
  tmp.keep();
  return true;
}

}  // namespace

// Wall-clock time, so it can step when the clock is changed; used for retry times and the rebuild
// marker.
long long WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void LoadIndexState(const std::string& ns, IndexState& state) {
  // The state is reset first, so every early return below leaves a usable state with an empty
  // "held".
  state = IndexState();
  const uint64_t start = JournalStart(ns);
  const uint64_t end = JournalEnd(ns);
  const std::string path = JournalDir(ns) + "/" + kStateName;
  std::string text, error;
  Json::Value root;
  if (!ReadFile(path, text)) {
    // A missing file (ENOENT) is the normal first run and is not logged; both cases start at the
    // journal's start.
    if (errno != ENOENT) {
      ZOLTSyslog(LOG_ERR, "%s:%d cannot read %s: %m; the journal of \"%s\" is handed over again",
                 ZOLTSH_FILE, __LINE__, path.c_str(), ns.c_str());
    }
    state.next = start;
    return;
  }
  // An absent "held" is accepted: jsoncpp iterates a null value as empty, so the loop below then
  // adds nothing.
  if (!Json::fromString(root, text, &error) || !root.isObject() || !root["next"].isUInt64() ||
      !(root["held"].isNull() || root["held"].isArray())) {
    ZOLTSyslog(LOG_ERR, "%s:%d damaged %s (%s); the journal of \"%s\" is handed over again",
               ZOLTSH_FILE, __LINE__, path.c_str(), error.empty() ? "bad members" : error.c_str(),
               ns.c_str());
    state.next = start;
    return;
  }
  state.next = root["next"].asUInt64();
  for (Json::Value& change : root["held"]) {
    // Entries without a string id and op are dropped without a log line.
    if (change.isObject() && change["id"].isString() && change["op"].isString()) {
      state.held.push_back(std::move(change));
    }
  }
  // A next of 0 means never advanced and is reset without a warning. Example: start 1, end 500:
  // next 0 quietly becomes 1, next 700 is logged and becomes 1. With no segments start and end are
  // 0, so any nonzero next is logged and becomes 0.
  if (state.next > end || (state.next < start && state.next != 0)) {
    // The journal was removed or cut by hand: what it holds now is handed over from its start.
    ZOLTSyslog(LOG_WARNING, "%s:%d %s names position %llu outside the journal of \"%s\"",
               ZOLTSH_FILE, __LINE__, path.c_str(), static_cast<unsigned long long>(state.next),
               ns.c_str());
  }
  if (state.next > end || state.next < start) state.next = start;
}

bool SaveIndexState(const std::string& ns, const IndexState& state, bool durable) {
  Json::Value root(Json::objectValue);
  root["next"] = static_cast<Json::UInt64>(state.next);
  Json::Value& held = root["held"] = Json::Value(Json::arrayValue);
  for (const Json::Value& change : state.held) held.append(change);
  const std::string dir = JournalDir(ns);
  const std::string text = Json::toString(root);
  // durable goes through ReplaceFile with its staging name; otherwise ReplaceFileQuick, which does
  // not sync.
  const bool ok =
      MakeJournalDir(ns) && (durable ? ReplaceFile(dir, kStateName, text, "state-staged")
                                     : ReplaceFileQuick(dir, kStateName, text));
  if (!ok) {
    ZOLTSyslog(LOG_ERR, "%s:%d cannot write the indexing state of \"%s\": %m", ZOLTSH_FILE,
               __LINE__, ns.c_str());
  }
  return ok;
}

// A lock never taken, or not granted, leaves fd_ negative and nothing to release.
IndexLock::~IndexLock() {
  if (fd_ < 0) return;
  ZOLTFileLockUnlock(fd_);
  ::close(fd_);
}

bool IndexLock::Take(const std::string& ns, long long waitMs) {
  const std::string dir = JournalDir(ns);
  // The lock file lives in the journal directory, which must exist before the lock can be opened.
  if (!MakeJournalDir(ns)) return false;
  fd_ = ZOLTFileLockTimed(dir + "/index.lock", waitMs * 1000);
  return fd_ >= 0;
}

std::string RebuildMarkerPath(const std::string& ns) { return JournalDir(ns) + "/rebuild"; }

bool RebuildPending(const std::string& ns) {
  // Only existence counts; the marker's content is never read here.
  return ::access(RebuildMarkerPath(ns).c_str(), F_OK) == 0;
}

bool RequestRebuild(const std::string& ns, const std::string& why) {
  // An existing marker keeps its first time and reason, and the call counts as success.
  if (RebuildPending(ns)) return true;
  const std::string dir = JournalDir(ns);
  Json::Value marker(Json::objectValue);
  // Stored in seconds since the epoch.
  marker["requested"] = static_cast<Json::Int64>(WallMs() / 1000);
  marker["why"] = why;
  if (!MakeJournalDir(ns) ||
      !ReplaceFile(dir, "rebuild", Json::toString(marker), "rebuild-staged")) {
    ZOLTSyslog(LOG_ERR, "%s:%d cannot mark a full rebuild of \"%s\" (%s): %m", ZOLTSH_FILE,
               __LINE__, ns.c_str(), why.c_str());
    return false;
  }
  ZOLTSyslog(LOG_NOTICE, "%s:%d full rebuild of \"%s\" requested: %s", ZOLTSH_FILE, __LINE__,
             ns.c_str(), why.c_str());
  return true;
}

bool ClearRebuild(const std::string& ns) {
  // A marker that is already gone (ENOENT) counts as removed.
  if (::unlink(RebuildMarkerPath(ns).c_str()) != 0 && errno != ENOENT) {
    ZOLTSyslog(LOG_ERR, "%s:%d cannot remove %s: %m", ZOLTSH_FILE, __LINE__,
               RebuildMarkerPath(ns).c_str());
    return false;
  }
  // Syncing the directory makes the removal survive a crash; its result is not checked.
  SyncDir(JournalDir(ns));
  return true;
}

}  // namespace zoltdrive
