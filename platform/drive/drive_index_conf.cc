/*
 * Reads and caches the indexer settings file. LoadIndexerConf takes an lstat stamp of the file.
 * Only when that stamp differs from the one of the last read does Read open the file, check that
 * it is a root-owned regular file that no one else may write, and pass its text to Parse, which
 * checks every member and fills the per-namespace settings. The result is immutable and shared by
 * every caller until the stamp changes.
 */
#include "drive/drive_index_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "drive/drive_fs.h"
#include "json/json_text.h"

namespace zoltdrive {
namespace {

// What identifies one version of the file.
struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtimeNs = 0;
  long long ctimeNs = 0;
  std::string path;
  // The path is compared too, so a call that resolves to another path reloads even when the two
  // stamps match.
  bool operator==(const Stamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs && path == o.path;
  }
};

// Gives nanoseconds, so a rewrite within the same second still changes the stamp; for example, 2 s
// and 5 ns give 2000000005.
long long Ns(const struct timespec& ts) {
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// An absent or null member leaves the default already in `out`; a non-integer or negative value
// refuses the whole file.
bool ReadMillis(const Json::Value& member, const char* name, long long& out, std::string& why) {
  const Json::Value& v = member[name];
  if (v.isNull()) return true;
  if (!v.isIntegral() || v.asInt64() < 0) {
    why = std::string("\"") + name + "\" must be a number of milliseconds";
    return false;
  }
  out = v.asInt64();
  return true;
}

// Parses the text of the file; false with the reason.
bool Parse(const std::string& text, IndexerConf& conf, std::string& why) {
  Json::Value root;
  if (!Json::fromString(root, text, &why)) return false;
  if (!root.isObject()) {
    why = "not a JSON object";
    return false;
  }
  // The first bad member ends the parse with false, and Read then discards any members already
  // stored.
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string ns = it.name();
    const Json::Value& m = *it;
    IndexerNsConf one;
    if (ns.empty() || !m.isObject() || !m["library"].isString() ||
        m["library"].asString().empty() || m["library"].asString()[0] != '/') {
      why = "\"" + ns + "\" needs \"library\", an absolute path";
      return false;
    }
    one.library = m["library"].asString();
    if (!m["reindex_marker"].isNull()) {
      if (!m["reindex_marker"].isString() || m["reindex_marker"].asString().empty() ||
          m["reindex_marker"].asString()[0] != '/') {
        why = "\"" + ns + "\": \"reindex_marker\" must be an absolute path";
        return false;
      }
      one.reindexMarker = m["reindex_marker"].asString();
    }
    if (!ReadMillis(m, "writer_wait_ms", one.writerWaitMs, why) ||
        !ReadMillis(m, "retry_min_ms", one.retryMinMs, why) ||
        !ReadMillis(m, "retry_max_ms", one.retryMaxMs, why)) {
      why = "\"" + ns + "\": " + why;
      return false;
    }
    // Clamps the back-off range: retry_min_ms 0 becomes 1, and a retry_max_ms below the minimum is
    // raised to it, so min 5000 with max 100 gives 5000 and 5000.
    if (one.retryMinMs < 1) one.retryMinMs = 1;
    if (one.retryMaxMs < one.retryMinMs) one.retryMaxMs = one.retryMinMs;
    conf.namespaces[ns] = std::move(one);
  }
  return true;
}

std::shared_ptr<const IndexerConf> Read(const std::string& path) {
  auto conf = std::make_shared<IndexerConf>();
  // With O_NONBLOCK, opening a FIFO does not wait for a writer; fstat then refuses it as not a
  // regular file. With O_NOFOLLOW a symlink fails with an errno other than ENOENT, so it is
  // refused rather than treated as missing.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  // For a missing file the status stays kAbsent and there are no namespaces, so Journalled is
  // false for every namespace.
  if (!fd.valid() && errno == ENOENT) return conf;
  struct stat st {};
  std::string why;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    why = std::strerror(errno);
  } else {
    std::string text;
    if (!S_ISREG(st.st_mode)) {
      why = "not a regular file";
    } else if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      why = "must belong to root and be writable by root alone";
    } else if (!ReadFile(path, text)) {
      why = std::strerror(errno);
    } else if (Parse(text, *conf, why)) {
      conf->status = IndexerConf::Status::kValid;
      return conf;
    }
  }
  // Clearing makes a refusal all-or-nothing, and kRefused makes Journalled true for every
  // namespace.
  conf->namespaces.clear();
  conf->status = IndexerConf::Status::kRefused;
  ZOLTSyslog(LOG_ERR,
             "%s:%d %s refused (%s): every namespace's changes are journalled, none indexed",
             ZOLTSH_FILE, __LINE__, path.c_str(), why.c_str());
  return conf;
}

}  // namespace

std::string IndexerConfPath() { return ZOLTRootPath("/var/packages/ZoltDrive/etc/indexers.conf"); }

std::shared_ptr<const IndexerConf> LoadIndexerConf() {
  static std::mutex mutex;
  static Stamp cachedStamp;
  static std::shared_ptr<const IndexerConf> cached;

  // The lstat runs outside the mutex; only the comparison and the reload are serialised. If the
  // lstat fails, exists stays false and the other fields stay zero.
  const std::string path = IndexerConfPath();
  Stamp now;
  now.path = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    now.exists = true;
    now.dev = st.st_dev;
    now.ino = st.st_ino;
    now.size = st.st_size;
    now.mtimeNs = Ns(st.st_mtim);
    now.ctimeNs = Ns(st.st_ctim);
  }
  std::lock_guard<std::mutex> guard(mutex);
  // On the first call cached is null, so the initial default stamp never counts as a match.
  if (cached && now == cachedStamp) return cached;
  // A file replaced between the lstat and the read is read again at the next call.
  cached = Read(path);
  cachedStamp = now;
  return cached;
}

}  // namespace zoltdrive
