// One pass of handing a namespace's journalled changes to its plug-in (internal).
//
// A pass runs under the namespace's indexing lock (drive_index_state.h) and
//   1. retries held changes (none, those whose back-off has run out, or all of them): per object
//      the first held change; when it succeeds the next one of that object follows at once;
//   2. reads the journal from the state's "next" and hands over each change in order. Before a
//      change is handed over, the pass waits until no writer holds the object's lock (at most
//      the namespace's writer_wait_ms), so the write that journalled it has been published or
//      has died: the change is journalled before its write is published (see drive_store.h),
//      and the plug-in must see the object as that write left it. Then:
//        - an index change of an object that does not exist (any more) is void: a removal
//          follows, or its create never completed;
//        - a removal whose object exists with the same incarnation is void: its delete never
//          completed;
//        - a change of an object that has held changes is held behind them (order per object);
//        - a change whose writer still holds the lock after the wait is held for a retry;
//        - runs of index changes (of distinct objects; repeated changes of one object are merged)
//          and runs of removals go to the plug-in's list entry points when it has them (falling
//          back to one call per change when a list call fails), else one call each;
//        - a failed call holds the change with back-off (retry_min_ms doubling to retry_max_ms).
//   3. saves the state (fsynced when held changes were added).
// Malformed changes (not an object with "op" and "id") are logged and skipped: never a crash,
// never a call with made-up arguments.
//
// Every plug-in call runs with the effective uid 0 and keeps errno and the store's last error as
// the caller had them; while it runs, the thread is marked so that a store write made by the
// plug-in is not indexed from inside the call (drive_indexer.h).
//
// Thread safety: one Pass per thread; the indexing lock serialises passes across processes.
#pragma once

#include <json/value.h>

#include <set>
#include <string>
#include <vector>

#include "drive/drive_fs.h"
#include "drive/drive_index_conf.h"
#include "drive/drive_index_plugin.h"
#include "drive/drive_index_state.h"

namespace zoltdrive {

struct PassResult {
  int indexed = 0;             // changes handed over successfully (merged ones count once each)
  int voided = 0;              // changes found void
  int failed = 0;              // calls that failed
  size_t held = 0;             // changes held after the pass
  uint64_t next = 0;           // the state's "next" after the pass
  bool uncheckedTail = false;  // bytes after the last record that checks (a torn tail, or an
                               // append in progress)
  bool readFailed = false;     // the journal could not be read
  bool saved = true;           // the state was written (or needed no writing)
};

class IndexPass {
 public:
  enum class Retry { kNone, kDue, kAll };

  IndexPass(std::string ns, const IndexerNsConf& conf, const IndexPlugin& plugin)
      : ns_(std::move(ns)), conf_(conf), plugin_(plugin) {}

  // The caller holds the namespace's indexing lock.
  void Run(Retry retry, PassResult& result);

 private:
  enum class Verdict { kApply, kVoid, kBusy, kError };

  Verdict Decide(const Json::Value& change);
  bool WriterGone(const std::string& id);
  int CallOne(const Json::Value& change);
  int CallList(const std::vector<Json::Value>& group);
  void RetryHeld(Retry retry);
  // Holds `change`: after a failed attempt (`why` says what failed), or behind a held change of
  // the same object (`why` empty).
  void Hold(Json::Value change, const std::string& why);
  std::string Why(Verdict verdict, int rc) const;
  void Flush();
  long long BackoffMs(int attempts) const;

  std::string ns_;
  const IndexerNsConf& conf_;
  const IndexPlugin& plugin_;
  IndexState state_;
  std::set<std::string> heldIds_;
  bool heldGrew_ = false;
  bool changed_ = false;
  std::vector<Json::Value> group_;  // decided changes of one op, not yet handed over
  PassResult* result_ = nullptr;
};

// Runs `call` as a plug-in call: effective uid 0, errno and the store's last error kept, the
// thread marked as indexing. Returns what `call` returned.
template <typename Call>
int RunPluginCall(Call&& call);

// Whether this thread is inside a plug-in call.
bool InPluginCall();

// The RAII part of RunPluginCall (exposed for the template).
class PluginCallScope {
 public:
  PluginCallScope();
  ~PluginCallScope();
  PluginCallScope(const PluginCallScope&) = delete;
  PluginCallScope& operator=(const PluginCallScope&) = delete;

 private:
  int errno_;
  int code_;
  std::string message_;
  RootSection root_;  // made after the caller's state was saved, undone before it is restored
};

template <typename Call>
int RunPluginCall(Call&& call) {
  PluginCallScope scope;
  return call();
}

}  // namespace zoltdrive
