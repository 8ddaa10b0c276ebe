/*
 * Runs indexing of journalled changes by two routes: writers, through RecordChange and
 * IndexOwnChange, and the daemon, through ZOLTDriveIndexerCycle. Both end in IndexPass::Run under
 * the namespace's IndexLock. The writer route steps aside while a rebuild is pending, whereas the
 * cycle first runs that rebuild in CycleRebuild, then the pass, then cuts a torn tail and compacts
 * up to the saved position. IndexBatch gathers namespaces per thread so a list operation indexes
 * each once at its end, and CallerErrors wraps the entry points so indexing leaves errno and the
 * store's last error as the caller had them.
 */
#include "drive/drive_indexer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "drive/drive_change.h"
#include "drive/drive_error.h"
#include "drive/drive_fs.h"
#include "drive/drive_index_conf.h"
#include "drive/drive_index_pass.h"
#include "drive/drive_index_plugin.h"
#include "drive/drive_index_state.h"
#include "drive/drive_journal.h"
#include "drive/drive_store.h"
#include "drive/zolt_drive_indexer.h"
#include "json/json_text.h"

namespace zoltdrive {
namespace {

// How long zolt-drive-indexer waits for a namespace's indexing lock: for a pass (writers hold it
// briefly; a busy lock is tried again at the next cycle), and for a full rebuild.
constexpr long long kCycleLockWaitMs = 1000;
// A rebuild waits 30 s instead of 1 s, because without the lock it stays pending until the next
// cycle.
constexpr long long kRebuildLockWaitMs = 30000;
// A writer compacts the journal when what lies before its "next" has grown to this.
constexpr uint64_t kWriterCompactBytes = 1u << 20;

// Nesting depth of IndexBatch on this thread, and the namespaces noted while it is above zero;
// thread_local, so batches on different threads never see each other's.
thread_local int t_batchDepth = 0;
thread_local std::set<std::string> t_batchNamespaces;

// Keeps errno and the store's last error as the caller had them.
class CallerErrors {
 public:
  // Both are captured at construction and restored by the destructor, so any error set while
  // indexing is hidden from the caller.
  CallerErrors() : errno_(errno), code_(ZOLTDriveErrCodeGet()), message_(ZOLTDriveErrMsgGet()) {}
  ~CallerErrors() {
    ZOLTDriveErrSet(code_, message_);
    errno = errno_;
  }
  CallerErrors(const CallerErrors&) = delete;
  CallerErrors& operator=(const CallerErrors&) = delete;

 private:
  int errno_;
  int code_;
  std::string message_;
};

// A writer's pass over `ns` (step 3 of drive_indexer.h).
void IndexNamespaceNow(const std::string& ns) {
  const auto conf = LoadIndexerConf();
  // The configuration is reloaded on every call; a namespace missing from it gets no indexing
  // here.
  const IndexerNsConf* nsConf = conf->Find(ns);
  if (nsConf == nullptr) return;  // journalled only because indexers.conf was refused
  if (RebuildPending(ns)) {
    ZOLTSyslog(LOG_INFO, "%s:%d a full rebuild of \"%s\" is pending: changes left to the indexer",
               ZOLTSH_FILE, __LINE__, ns.c_str());
    return;
  }
  const IndexPlugin* plugin = IndexPlugin::Load(nsConf->library);
  if (plugin == nullptr) return;  // logged by Load
  IndexLock lock;
  if (!lock.Take(ns, nsConf->writerWaitMs)) {
    ZOLTSyslog(LOG_WARNING,
               "%s:%d the indexing lock of \"%s\" was not granted within %lld ms (%m): changes "
               "left to the indexer",
               ZOLTSH_FILE, __LINE__, ns.c_str(), nsConf->writerWaitMs);
    return;
  }
  // Checked again after the wait: a rebuild requested meanwhile must run before any pass.
  if (RebuildPending(ns)) return;  // asked for while this writer waited
  IndexPass pass(ns, *nsConf, *plugin);
  PassResult result;
  pass.Run(IndexPass::Retry::kNone, result);
  // Without zolt-drive-indexer running, writers keep the journal from growing without end.
  if (result.saved &&
      result.next - std::min(result.next, JournalStart(ns)) >= kWriterCompactBytes) {
    // The std::min keeps the subtraction from wrapping when next lies below the journal's start.
    // Example: start 1, next 1048577 gives 1048576, exactly 1 MiB, so the journal is compacted.
    JournalCompact(ns, result.next);
  }
}

// Back-off of a failing rebuild: the failures so far, and the wall time in ms before which no new
// try is made.
struct RebuildRetry {
  int attempts = 0;
  long long next = 0;
};

// Doubles retryMinMs once per attempt after the first, stopping once retryMaxMs is reached.
// Example: min 1000, max 60000: attempts 1, 2 and 3 give 1000, 2000 and 4000; attempt 7 reaches
// 64000 and is capped at 60000.
long long RebuildBackoffMs(const IndexerNsConf& conf, int attempts) {
  long long delay = conf.retryMinMs;
  for (int i = 1; i < attempts && delay < conf.retryMaxMs; ++i) delay *= 2;
  return std::min(delay, conf.retryMaxMs);
}

// Steps 1 and 2 of a cycle; false when the namespace is done for this cycle (a rebuild is still
// pending or the lock is busy). Takes `lock` when it returns true.
bool CycleRebuild(const std::string& ns, const IndexerNsConf& conf, const IndexPlugin& plugin,
                  const ZOLTDriveIndexerOptions& options, ZOLTDriveIndexerReport& report,
                  IndexLock& lock) {
  // Function-local static, so the back-off lasts only as long as this process; after a restart a
  // pending rebuild is tried at once.
  static std::map<std::string, RebuildRetry> retries;  // this process's back-off per namespace
  // Each source of a request only writes the marker; the rebuild itself runs further down, once
  // RebuildPending sees it.
  if (std::find(options.rebuild.begin(), options.rebuild.end(), ns) != options.rebuild.end()) {
    RequestRebuild(ns, "asked for by the operator");
  }
  if (!conf.reindexMarker.empty()) {
    const std::string marker = ZOLTRootPath(conf.reindexMarker);
    struct stat st {};
    // The reindex marker is removed only after the rebuild request is written, so a crash between
    // the two repeats the request instead of losing it; when RequestRebuild fails, the reindex
    // marker stays for the next cycle.
    if (::lstat(marker.c_str(), &st) == 0 &&
        RequestRebuild(ns, "reindex marker " + conf.reindexMarker) &&
        ::unlink(marker.c_str()) != 0 && errno != ENOENT) {
      ZOLTSyslog(LOG_ERR, "%s:%d cannot remove %s: %m", ZOLTSH_FILE, __LINE__, marker.c_str());
    }
  }
  if (options.check && plugin.HasIndexCheck()) {
    const int rc = RunPluginCall([&] { return plugin.IndexCheck(ns); });
    // The check's answer: 1 asks for a rebuild, 0 needs nothing, and any other value is counted as
    // unanswered.
    if (rc == 1) {
      RequestRebuild(ns, "asked for by the plug-in's check");
    } else if (rc != 0) {
      ZOLTSyslog(LOG_WARNING, "%s:%d the plug-in's check of \"%s\" could not tell (%d)",
                 ZOLTSH_FILE, __LINE__, ns.c_str(), rc);
      ++report.checksUnanswered;
    }
  }
  const bool rebuild = RebuildPending(ns);
  RebuildRetry& retry = retries[ns];
  // A failed rebuild waits out its back-off, except when options.once asks for a single run.
  if (rebuild && !options.once && WallMs() < retry.next) {
    ++report.rebuildsPending;
    return false;
  }
  if (!lock.Take(ns, rebuild ? kRebuildLockWaitMs : kCycleLockWaitMs)) {
    ZOLTSyslog(LOG_WARNING, "%s:%d the indexing lock of \"%s\" is busy (%m); next cycle",
               ZOLTSH_FILE, __LINE__, ns.c_str());
    if (rebuild) ++report.rebuildsPending;
    ++report.unfinished;
    return false;
  }
  // Without a rebuild, the lock is returned held for the pass that follows.
  if (!rebuild) return true;
  ZOLTSyslog(LOG_NOTICE, "%s:%d full rebuild of \"%s\" starts", ZOLTSH_FILE, __LINE__, ns.c_str());
  const long long start = WallMs();
  const int rc = RunPluginCall([&] { return plugin.IndexAll(ns); });
  // Success needs both the plug-in's 0 and the marker's removal; if the marker stays, the rebuild
  // counts as failed and is retried with back-off.
  if (rc == 0 && ClearRebuild(ns)) {
    ZOLTSyslog(LOG_NOTICE, "%s:%d full rebuild of \"%s\" finished in %lld ms", ZOLTSH_FILE,
               __LINE__, ns.c_str(), WallMs() - start);
    ++report.rebuilt;
    // Reset, so a later failure starts its back-off again from retryMinMs.
    retry = RebuildRetry();
    return true;
  }
  ++retry.attempts;
  const long long delay = RebuildBackoffMs(conf, retry.attempts);
  retry.next = WallMs() + delay;
  ZOLTSyslog(LOG_ERR, "%s:%d full rebuild of \"%s\" failed (plug-in returned %d); again in %lld ms",
             ZOLTSH_FILE, __LINE__, ns.c_str(), rc, delay);
  // The lock taken above is released when the caller's IndexLock goes away; no pass runs until the
  // rebuild succeeds.
  ++report.rebuildsPending;
  return false;
}

void CycleNamespace(const std::string& ns, const IndexerNsConf& conf,
                    const ZOLTDriveIndexerOptions& options, ZOLTDriveIndexerReport& report) {
  const IndexPlugin* plugin = IndexPlugin::Load(conf.library);
  if (plugin == nullptr) {
    ++report.unfinished;
    return;
  }
  IndexLock lock;
  if (!CycleRebuild(ns, conf, *plugin, options, report, lock)) return;
  IndexPass pass(ns, conf, *plugin);
  PassResult result;
  // options.once passes Retry::kAll, every other cycle Retry::kDue.
  pass.Run(options.once ? IndexPass::Retry::kAll : IndexPass::Retry::kDue, result);
  report.indexed += result.indexed;
  report.failed += result.failed;
  report.pending += static_cast<int>(result.held);
  if (result.readFailed) ++report.unfinished;
  // The tail cut and the compaction run after the pass, while the indexing lock is still held.
  if (result.uncheckedTail) JournalCutTornTail(ns);
  if (result.saved) JournalCompact(ns, result.next);
}

}  // namespace

bool RecordChange(const std::string& ns, Json::Value change, uint64_t& seq) {
  // Cleared first, so every early return reports that no change was journalled.
  seq = 0;
  if (!LoadIndexerConf()->Journalled(ns)) return true;
  // An oversize change is shrunk before journalling; the id read below comes from the shrunk
  // change.
  if (Json::toString(change).size() > kMaxJournalPayload) ShrinkChange(change);
  const std::string id = change["id"].asString();
  if (!JournalAppend(ns, change, seq)) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot journal the change of \"" + id + "\" in \"" +
                                                  ns + "\": " + std::strerror(errno));
  }
  // Failing here fails the write after its change is already journalled, which leaves the void
  // change described in step 1 of the header.
  if (!FaultPoint("journal-appended")) {
    return ZOLT_DRIVE_FAIL(ZOLT_DRIVE_ERR_IO, "cannot publish the change of \"" + id + "\"");
  }
  return true;
}

void IndexOwnChange(const std::string& ns, uint64_t seq) {
  if (seq == 0) return;
  // Declared before RootSection, so it is destroyed last and the errors it restores are the final
  // ones.
  CallerErrors keep;
  RootSection root;
  if (!FaultPoint("committed")) return;
  // Indexing here would call the plug-in from inside one of its own calls, so the change waits for
  // the daemon.
  if (InPluginCall()) {
    ZOLTSyslog(LOG_INFO,
               "%s:%d change %llu of \"%s\" made inside a plug-in call: left to the "
               "indexer",
               ZOLTSH_FILE, __LINE__, static_cast<unsigned long long>(seq), ns.c_str());
    return;
  }
  // Inside a batch only the namespace is noted; the set keeps each one once, however many changes
  // it had.
  if (t_batchDepth > 0) {
    t_batchNamespaces.insert(ns);
    return;
  }
  IndexNamespaceNow(ns);
}

IndexBatch::IndexBatch() { ++t_batchDepth; }

IndexBatch::~IndexBatch() {
  // Only the outermost batch indexes.
  if (--t_batchDepth > 0) return;
  std::set<std::string> names;
  // Swapped out so the thread's set is empty for the next batch; the depth is already 0, so
  // changes made while indexing here are indexed directly.
  names.swap(t_batchNamespaces);
  if (names.empty()) return;
  CallerErrors keep;
  RootSection root;
  for (const std::string& ns : names) IndexNamespaceNow(ns);
}

}  // namespace zoltdrive

using namespace zoltdrive;

void ZOLTDriveIndexerCycle(const ZOLTDriveIndexerOptions& options, ZOLTDriveIndexerReport& report) {
  // Reset first, so the counters cover this cycle only.
  report = ZOLTDriveIndexerReport();
  CallerErrors keep;
  RootSection root;
  const auto conf = LoadIndexerConf();
  // A refused configuration does nothing at all, journal removal included.
  if (conf->status == IndexerConf::Status::kRefused) {
    report.confRefused = true;
    return;
  }
  for (const auto& [ns, nsConf] : conf->namespaces) CycleNamespace(ns, nsConf, options, report);
  // Journals are removed only with a fully valid configuration, so a configuration in any other
  // state never deletes the journal of a namespace it failed to list.
  if (conf->status != IndexerConf::Status::kValid) return;
  for (const std::string& ns : JournalNamespaces()) {
    if (conf->Find(ns) != nullptr) continue;
    ZOLTSyslog(LOG_NOTICE, "%s:%d \"%s\" has no indexer any more: its journal is removed",
               ZOLTSH_FILE, __LINE__, ns.c_str());
    if (!JournalRemove(ns)) {
      ZOLTSyslog(LOG_ERR, "%s:%d cannot remove the journal of \"%s\": %m", ZOLTSH_FILE, __LINE__,
                 ns.c_str());
    }
  }
}

Json::Value ZOLTDriveIndexerStatus() {
  CallerErrors keep;
  RootSection root;
  const auto conf = LoadIndexerConf();
  // Namespaces come from both the configuration and the journal directory, so a journal without an
  // indexer still appears, with a null library.
  std::set<std::string> names;
  for (const auto& [ns, nsConf] : conf->namespaces) names.insert(ns);
  for (const std::string& ns : JournalNamespaces()) names.insert(ns);
  Json::Value out(Json::objectValue);
  for (const std::string& ns : names) {
    IndexState state;
    LoadIndexState(ns, state);
    JournalScan scan;
    JournalRead(ns, state.next, scan);
    Json::Value& entry = out[ns];
    const IndexerNsConf* nsConf = conf->Find(ns);
    entry["library"] = nsConf != nullptr ? Json::Value(nsConf->library) : Json::Value();
    entry["journal_end"] = static_cast<Json::UInt64>(JournalEnd(ns));
    entry["next"] = static_cast<Json::UInt64>(state.next);
    entry["held"] = static_cast<Json::UInt64>(state.held.size());
    // Example: 2 held changes and 5 records after next give pending 7.
    entry["pending"] = static_cast<Json::UInt64>(state.held.size() + scan.records.size());
    entry["rebuild_pending"] = RebuildPending(ns);
  }
  return out;
}
