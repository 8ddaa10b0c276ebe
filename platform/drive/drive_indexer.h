// The Drive object store's indexer, as the store's own writes use it (internal).
//
// Design. The store knows nothing of what is derived from its objects. A namespace that has an
// indexer plug-in (drive_index_conf.h, contract in zolt_drive_index_plugin.h) gets a durable
// change journal (drive_journal.h), and every committed write of it is indexed like this:
//
//   1. Under the object's lock, after the new version is complete on disk and before it is
//      published (HEAD replaced, or the object moved away for a delete), the write appends its
//      change (drive_change.h) to the journal and fdatasyncs it: RecordChange. If that fails the
//      write fails and nothing was published. So every published write has its change in the
//      journal; a writer that dies between the append and the publication leaves a change whose
//      write never happened, which the indexer recognises as void (drive_index_pass.h).
//   2. The write publishes its version and releases the object's lock.
//   3. Still inside the same call, before it returns, the writer indexes: IndexOwnChange takes
//      the namespace's indexing lock (waiting at most the namespace's writer_wait_ms, in turn
//      with other processes) and hands every change from the journal's "next" up to the end to
//      the plug-in, its own among them (drive_index_pass.h). A failure leaves the change pending
//      (held, logged); the write still succeeds. When 1 MiB of journal lies before the state's
//      "next", the writer also compacts it, so the journal stays bounded without the daemon.
//   4. zolt-drive-indexer (ZOLTDriveIndexerCycle, zolt_drive_indexer.h) retries held changes
//      with back-off, hands over what writers left (a writer that died before step 3, a busy
//      lock), runs full rebuilds and compacts the journal.
//
// The guarantee a caller gets: when a write of a namespace with an indexer returns success, its
// change has been handed to the plug-in and the plug-in reported success, so the caller's next
// read of what the plug-in derives (the catalogue) sees it, unless one of these held: the
// namespace's indexing lock stayed busy for writer_wait_ms; a full rebuild is pending; an
// earlier change of the same object is still pending; the plug-in failed or could not be
// loaded; the write was made from inside a plug-in call; the write was part of a list
// operation (then the whole list is indexed once at its end, still before it returns). In those
// cases a line is logged, the change stays pending, and zolt-drive-indexer hands it over later
// (at its next cycle, or when the back-off of a failed change runs out). In every case each
// change is handed over at least once and, per object, in commit order.
//
// Thread safety: any thread; the list-operation deferral (IndexBatch) is per thread.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

namespace zoltdrive {

// Step 1: journals `change` when `ns` has an indexer (or the indexer file was refused); `seq`
// becomes its sequence number, or 0 when nothing was journalled. False (store error 1000 set)
// when the journal could not take it: the caller must then fail the write unpublished.
bool RecordChange(const std::string& ns, Json::Value change, uint64_t& seq);

// Step 3: called after the write is published and the object's lock released; does nothing for
// `seq` 0. Never fails the write: what it cannot do stays pending and is logged. Keeps errno and
// the store's last error as the caller had them.
void IndexOwnChange(const std::string& ns, uint64_t seq);

// While one lives on a thread, IndexOwnChange only notes the namespace; the outermost one indexes
// each noted namespace once when it goes away (a list Set or Delete of many ids).
class IndexBatch {
 public:
  IndexBatch();
  ~IndexBatch();
  IndexBatch(const IndexBatch&) = delete;
  IndexBatch& operator=(const IndexBatch&) = delete;
};

}  // namespace zoltdrive
