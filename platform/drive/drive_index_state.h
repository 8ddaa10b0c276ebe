// How far a namespace's journal has been indexed, and the locks and marker around it (internal).
//
// Beside the journal's segments (drive_journal.h), in the same directory:
//
//   index.lock    the namespace's indexing lock (ZOLTFileLock: granted in turn, with a time-out).
//                 Whoever hands changes to the plug-in, reads or writes state.json, compacts the
//                 journal or runs a full rebuild holds it, so one object's changes are handed over
//                 one at a time and in order, whichever processes index.
//   state.json    {"next": position, "held": [change, ...]}: every change before "next" was
//                 handed over successfully or is in "held"; "held" keeps, in journal order, the
//                 changes that failed (each with "seq", "attempts" and "retry_at", milliseconds
//                 since the epoch) and the later changes of the same objects, which wait behind
//                 them. Replaced atomically (temporary file and rename). It is fsynced only when
//                 "held" grew: losing a newer "next" in a power failure merely hands changes over
//                 again, while a held change must never be lost once the journal may be
//                 compacted past it. A state file that is missing starts at the journal's start;
//                 one that does not parse is logged and treated the same (everything still in the
//                 journal is handed over again).
//   rebuild       the indexer's own marker of a full rebuild to run: written (and fsynced) before
//                 anything that asked for the rebuild is consumed, removed only when the plug-in's
//                 zolt_drive_index_all returned success. While it exists, writers leave their
//                 changes to zolt-drive-indexer, which runs the rebuild before anything else.
//
// Thread safety: no state of its own; callers hold the indexing lock around Load/Save.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zoltdrive {

struct IndexState {
  uint64_t next = 0;
  std::vector<Json::Value> held;
};

// Reads the state of `ns` (see above for a missing or damaged file). Always usable.
void LoadIndexState(const std::string& ns, IndexState& state);
// Writes it; fsynced when `durable`. False (logged) when it could not be written.
bool SaveIndexState(const std::string& ns, const IndexState& state, bool durable);

// The namespace's indexing lock, held from Take until destruction.
class IndexLock {
 public:
  IndexLock() = default;
  ~IndexLock();
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;
  // Waits at most `waitMs` for the lock (0: one try). False (errno set) when not granted.
  bool Take(const std::string& ns, long long waitMs);

 private:
  int fd_ = -1;
};

std::string RebuildMarkerPath(const std::string& ns);
bool RebuildPending(const std::string& ns);
// Writes the marker durably (nothing when it exists); `why` is logged and kept in it.
bool RequestRebuild(const std::string& ns, const std::string& why);
// Removes the marker after a rebuild that succeeded.
bool ClearRebuild(const std::string& ns);

// Milliseconds since the epoch.
long long WallMs();

}  // namespace zoltdrive
