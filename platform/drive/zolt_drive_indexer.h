// The Drive object store's indexer as zolt-drive-indexer drives it: one cycle over every
// namespace that has an indexer, and a status report. The design and the guarantees are in
// drive/drive_indexer.h; the plug-in contract in drive/zolt_drive_index_plugin.h.
//
// A cycle, for each namespace named in indexers.conf:
//   1. rebuild requests: the namespaces in `rebuild`, a file at the namespace's reindex_marker
//      (its path below the appliance root; removed once the indexer's own marker is durable),
//      and, with `check`, the plug-in's zolt_drive_index_check answering 1 — each writes the
//      indexer's own marker first;
//   2. while that marker exists: the plug-in's zolt_drive_index_all under the indexing lock; the
//      marker goes when it returns 0, else it is tried again with back-off (at once with `once`).
//      Nothing else of the namespace is handed over while a rebuild is pending;
//   3. a pass (drive_index_pass.h) with held changes retried when their back-off ran out (all of
//      them with `once`), and the journal's new changes;
//   4. bytes after the journal's last good record are cut off (the torn tail of an append that
//      died), and the journal is compacted up to what was handed over.
// Journals of namespaces that a valid indexers.conf no longer names are removed.
//
// Failures are logged and counted in the report, never thrown. Thread safety: one cycle at a time
// per process (zolt-drive-indexer is single-threaded); other processes may index meanwhile.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "core/zolt_export.h"

struct ZOLTDriveIndexerOptions {
  bool once = false;                 // retry every held change and a pending rebuild now
  bool check = false;                // ask each plug-in's zolt_drive_index_check
  std::vector<std::string> rebuild;  // namespaces to rebuild in full
};

struct ZOLTDriveIndexerReport {
  int indexed = 0;           // changes handed over successfully
  int failed = 0;            // failed calls (their changes stay pending)
  int pending = 0;           // changes still pending after the cycle (held or not yet read)
  int rebuilt = 0;           // full rebuilds finished
  int rebuildsPending = 0;   // full rebuilds still to run
  int unfinished = 0;        // namespaces not processed: plug-in not loadable, lock busy, journal
                             // unreadable
  int checksUnanswered = 0;  // plug-in checks that could not tell (ask again next cycle)
  bool confRefused = false;  // indexers.conf was refused: nothing is indexed

  // Whether nothing is left to do.
  bool Clean() const {
    return failed == 0 && pending == 0 && rebuildsPending == 0 && unfinished == 0 &&
           checksUnanswered == 0 && !confRefused;
  }
};

ZOLT_PLATFORM_API void ZOLTDriveIndexerCycle(const ZOLTDriveIndexerOptions& options,
                                             ZOLTDriveIndexerReport& report);

// {ns: {"library", "journal_end", "next", "pending" (changes not yet handed over, held ones
// included), "held" (their count), "rebuild_pending" (bool)}} for every namespace of indexers.conf
// and every journal; read without taking any lock.
ZOLT_PLATFORM_API Json::Value ZOLTDriveIndexerStatus();
