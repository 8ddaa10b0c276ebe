/*
 * Performs one indexing pass over a namespace. Run loads the saved state, optionally retries held
 * changes through RetryHeld, then walks the journal from the state's next sequence. Decide waits
 * for each change's writer and checks the object's HEAD and incarnation. Applicable changes
 * collect in group_ until the op changes or a removal repeats, and Flush then hands them to the
 * plug-in. Failed or busy changes go to Hold, which queues them with a back-off. result_ points at
 * the caller's PassResult only while Run is executing.
 */
#include "drive/drive_index_pass.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/zolt_syslog.h"
#include "drive/drive_change.h"
#include "drive/drive_error.h"
#include "drive/drive_journal.h"
#include "drive/drive_store.h"
#include "json/json_text.h"

namespace zoltdrive {
namespace {

// A counter rather than a flag, so the end of a nested scope does not clear the mark of the outer
// one.
thread_local int t_pluginCalls = 0;

constexpr long long kFirstPauseUs = 100;
constexpr long long kLongestPauseUs = 5000;

long long MonotonicUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

// Splits microseconds for nanosleep; for example, 1500000 gives 1 s and 500000000 ns.
void PauseUs(long long us) {
  timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  ::nanosleep(&ts, nullptr);
}

// Only shapes that CallOne and CallList can turn into arguments are accepted: an index change
// needs a null or object param, a removal needs an object member, and any other op fails.
bool WellFormed(const Json::Value& change) {
  if (!change.isObject() || !change["id"].isString() || change["id"].asString().empty()) {
    return false;
  }
  const Json::Value& op = change["op"];
  if (op == "index") return change["param"].isNull() || change["param"].isObject();
  if (op == "remove") return change["object"].isObject();
  return false;
}

std::string Op(const Json::Value& change) { return change["op"].asString(); }
std::string Id(const Json::Value& change) { return change["id"].asString(); }
// The journal body has no seq; Run stores the record's sequence in the change before deciding or
// holding it, so log lines can name the change.
unsigned long long Seq(const Json::Value& change) { return change["seq"].asUInt64(); }

}  // namespace

bool InPluginCall() { return t_pluginCalls > 0; }

// Saves the caller's errno and last store error first, so the destructor can restore them after
// the plug-in has changed them.
PluginCallScope::PluginCallScope()
    : errno_(errno), code_(ZOLTDriveErrCodeGet()), message_(ZOLTDriveErrMsgGet()) {
  ++t_pluginCalls;
}

PluginCallScope::~PluginCallScope() {
  --t_pluginCalls;
  ZOLTDriveErrSet(code_, message_);
  errno = errno_;
}

// Doubles retry_min_ms once per earlier attempt and stops at retry_max_ms, so a large count cannot
// overflow. With 1000 and 300000, attempt 1 gives 1000, attempt 3 gives 4000, and attempt 10
// reaches 512000, which is cut to 300000.
long long IndexPass::BackoffMs(int attempts) const {
  long long delay = conf_.retryMinMs;
  for (int i = 1; i < attempts && delay < conf_.retryMaxMs; ++i) delay *= 2;
  return std::min(delay, conf_.retryMaxMs);
}

bool IndexPass::WriterGone(const std::string& id) {
  // Any open error other than ENOENT makes the object count as busy, so the change is held.
  UniqueFd fd(::open(LockPath(ns_, id).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT;  // never locked: no writer
  const long long deadline = MonotonicUs() + conf_.writerWaitMs * 1000;
  long long pause = kFirstPauseUs;
  for (;;) {
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return true;  // released with the descriptor
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    // Pauses grow 100, 200, 400 µs and so on up to 5000 µs, and never run past the deadline; with
    // writer_wait_ms 0 the lock is tried only once.
    const long long left = deadline - MonotonicUs();
    if (left <= 0) return false;
    PauseUs(std::min(pause, left));
    pause = std::min(pause * 2, kLongestPauseUs);
  }
}

IndexPass::Verdict IndexPass::Decide(const Json::Value& change) {
  const std::string id = Id(change);
  if (!WriterGone(id)) return Verdict::kBusy;
  const bool exists = ::access((ObjectDir(ns_, id) + "/HEAD").c_str(), F_OK) == 0;
  if (Op(change) == "index") return exists ? Verdict::kApply : Verdict::kVoid;
  // A removal of an object that is gone, or that now exists under another incarnation, is applied;
  // only a matching incarnation means its delete never completed.
  if (!exists) return Verdict::kApply;
  std::string head;
  Json::Value meta;
  if (!ReadHead(ns_, id, head) || !ReadMeta(ns_, id, head, head, meta)) return Verdict::kError;
  const std::string now = meta["incarnation"].isString() ? meta["incarnation"].asString() : "";
  return now == change["incarnation"].asString() ? Verdict::kVoid : Verdict::kApply;
}

int IndexPass::CallOne(const Json::Value& change) {
  const std::string id = Id(change);
  if (Op(change) == "index") {
    const std::string param = Json::toString(change["param"]);
    return RunPluginCall([&] { return plugin_.IndexObject(ns_, id, param); });
  }
  const std::string object = Json::toString(change["object"]);
  return RunPluginCall([&] { return plugin_.RemoveObject(ns_, id, object); });
}

int IndexPass::CallList(const std::vector<Json::Value>& group) {
  Json::Value list(Json::arrayValue);
  // A group holds changes of a single op: index entries carry id and param, and removals carry
  // only their object.
  const bool index = Op(group.front()) == "index";
  for (const Json::Value& change : group) {
    if (index) {
      Json::Value& entry = list.append(Json::Value(Json::objectValue));
      entry["id"] = change["id"];
      entry["param"] = change["param"];
    } else {
      list.append(change["object"]);
    }
  }
  const std::string text = Json::toString(list);
  return RunPluginCall(
      [&] { return index ? plugin_.IndexObjects(ns_, text) : plugin_.RemoveObjects(ns_, text); });
}

void IndexPass::Hold(Json::Value change, const std::string& why) {
  const std::string id = Id(change);
  const bool attempted = !why.empty();
  // The held list and heldIds_ are kept in step, so find_if always reaches a held change of this
  // id. Only an unattempted index change is merged, and only into a held index change.
  if (!attempted && heldIds_.count(id) != 0 && Op(change) == "index") {
    // Behind a held change of the same object: a run of index changes becomes one.
    Json::Value& last = *std::find_if(state_.held.rbegin(), state_.held.rend(),
                                      [&id](const Json::Value& c) { return Id(c) == id; });
    if (Op(last) == "index") {
      last["param"] = MergeChangeParams(last["param"], change["param"]);
      changed_ = true;
      return;
    }
  }
  if (attempted) {
    const int attempts = change["attempts"].asInt() + 1;
    const long long delay = BackoffMs(attempts);
    change["attempts"] = attempts;
    change["retry_at"] = static_cast<Json::Int64>(WallMs() + delay);
    ZOLTSyslog(LOG_ERR,
               "%s:%d %s of \"%s\" in \"%s\" (change %llu) left pending: %s; retry in %lld ms",
               ZOLTSH_FILE, __LINE__, Op(change).c_str(), id.c_str(), ns_.c_str(), Seq(change),
               why.c_str(), delay);
  } else {
    // A zero retry_at makes the change due at once, but RetryHeld still keeps it behind the
    // object's earlier held changes.
    change["attempts"] = 0;
    change["retry_at"] = 0;
    ZOLTSyslog(LOG_NOTICE, "%s:%d %s of \"%s\" in \"%s\" (change %llu) waits behind a pending one",
               ZOLTSH_FILE, __LINE__, Op(change).c_str(), id.c_str(), ns_.c_str(), Seq(change));
  }
  state_.held.push_back(std::move(change));
  heldIds_.insert(id);
  heldGrew_ = true;
  changed_ = true;
}

std::string IndexPass::Why(Verdict verdict, int rc) const {
  switch (verdict) {
    case Verdict::kBusy:
      return "its writer held the object longer than " + std::to_string(conf_.writerWaitMs) + " ms";
    case Verdict::kError:
      return "the object could not be read";
    default:
      return "the plug-in returned " + std::to_string(rc);
  }
}

void IndexPass::Flush() {
  if (group_.empty()) return;
  std::vector<Json::Value> group;
  // Swapping first leaves group_ empty for the next group.
  group.swap(group_);
  const bool index = Op(group.front()) == "index";
  // A list call is made only for two or more changes and only when the plug-in exports the
  // matching entry point. A failed list call counts once in failed and then retries every change
  // singly, so only single-call failures are held.
  if (group.size() >= 2 && (index ? plugin_.HasIndexObjects() : plugin_.HasRemoveObjects())) {
    const int rc = CallList(group);
    if (rc == 0) {
      result_->indexed += static_cast<int>(group.size());
      return;
    }
    ++result_->failed;
    ZOLTSyslog(LOG_WARNING, "%s:%d list call for %zu changes of \"%s\" returned %d; one by one",
               ZOLTSH_FILE, __LINE__, group.size(), ns_.c_str(), rc);
  }
  for (Json::Value& change : group) {
    const int rc = CallOne(change);
    if (rc == 0) {
      ++result_->indexed;
    } else {
      ++result_->failed;
      Hold(std::move(change), Why(Verdict::kApply, rc));
    }
  }
}

void IndexPass::RetryHeld(Retry retry) {
  const long long now = WallMs();
  std::set<std::string> stopped;  // objects whose first held change stays held in this pass
  for (size_t i = 0; i < state_.held.size();) {
    Json::Value& change = state_.held[i];
    const std::string id = Id(change);
    if (stopped.count(id) != 0) {
      ++i;
      continue;
    }
    // A change that is not yet due stops its object, so later held changes of that object cannot
    // overtake it; kAll ignores retry_at.
    if (retry == Retry::kDue && change["retry_at"].asInt64() > now) {
      stopped.insert(id);
      ++i;
      continue;
    }
    // A malformed held change is voided and dropped.
    const Verdict verdict = WellFormed(change) ? Decide(change) : Verdict::kVoid;
    int rc = 0;
    if (verdict == Verdict::kApply) rc = CallOne(change);
    if (verdict == Verdict::kVoid || (verdict == Verdict::kApply && rc == 0)) {
      if (verdict == Verdict::kApply) {
        ++result_->indexed;
        if (change["attempts"].asInt() > 0) {
          ZOLTSyslog(LOG_NOTICE,
                     "%s:%d %s of \"%s\" in \"%s\" (change %llu) handed over after %d "
                     "failed attempts",
                     ZOLTSH_FILE, __LINE__, Op(change).c_str(), id.c_str(), ns_.c_str(),
                     Seq(change), change["attempts"].asInt());
        }
      } else {
        ++result_->voided;
      }
      // Not advancing i lets the object's next held change be tried in this same pass.
      state_.held.erase(state_.held.begin() + static_cast<std::ptrdiff_t>(i));
      changed_ = true;
      continue;
    }
    // Only plug-in failures count in failed; busy or unreadable objects just get the next
    // back-off.
    if (verdict == Verdict::kApply) ++result_->failed;
    stopped.insert(id);
    const int attempts = change["attempts"].asInt() + 1;
    const long long delay = BackoffMs(attempts);
    change["attempts"] = attempts;
    change["retry_at"] = static_cast<Json::Int64>(WallMs() + delay);
    changed_ = true;
    ZOLTSyslog(LOG_ERR,
               "%s:%d %s of \"%s\" in \"%s\" (change %llu) still pending: %s; retry in %lld ms",
               ZOLTSH_FILE, __LINE__, Op(change).c_str(), id.c_str(), ns_.c_str(), Seq(change),
               Why(verdict, rc).c_str(), delay);
    ++i;
  }
  // Rebuilt because the erasures may have removed every held change of an object.
  heldIds_.clear();
  for (const Json::Value& c : state_.held) heldIds_.insert(Id(c));
}

void IndexPass::Run(Retry retry, PassResult& result) {
  result = PassResult();
  result_ = &result;
  LoadIndexState(ns_, state_);
  const uint64_t startNext = state_.next;
  for (const Json::Value& c : state_.held) heldIds_.insert(Id(c));
  if (retry != Retry::kNone) RetryHeld(retry);

  JournalScan scan;
  if (!JournalRead(ns_, state_.next, scan)) {
    ZOLTSyslog(LOG_ERR, "%s:%d cannot read the journal of \"%s\": %m", ZOLTSH_FILE, __LINE__,
               ns_.c_str());
    result.readFailed = true;
  }
  for (JournalRecord& rec : scan.records) {
    Json::Value change;
    change.swap(rec.body);
    // Skipped records still move next past them, so they are not read again.
    if (!WellFormed(change)) {
      ZOLTSyslog(LOG_ERR, "%s:%d malformed change %llu in the journal of \"%s\" skipped",
                 ZOLTSH_FILE, __LINE__, static_cast<unsigned long long>(rec.seq), ns_.c_str());
      continue;
    }
    change["seq"] = static_cast<Json::UInt64>(rec.seq);
    const std::string op = Op(change), id = Id(change);
    auto inGroup = std::find_if(group_.begin(), group_.end(),
                                [&id](const Json::Value& c) { return Id(c) == id; });
    // Ends the group on a change of op, or on a removal of an object already in the group, so
    // order is kept and each object appears once in a list call.
    if (!group_.empty() &&
        (op != Op(group_.front()) || (op == "remove" && inGroup != group_.end()))) {
      Flush();
      inGroup = group_.end();
    }
    // Checked after the flush, so no newer change of an object is handed over ahead of the
    // object's held changes.
    if (heldIds_.count(id) != 0) {
      Hold(std::move(change), std::string());
      continue;
    }
    // Merged without a second Decide, because the grouped change already waited for this object's
    // writer.
    if (inGroup != group_.end()) {  // another index change of an object already in the run
      (*inGroup)["param"] = MergeChangeParams((*inGroup)["param"], change["param"]);
      continue;
    }
    const Verdict verdict = Decide(change);
    switch (verdict) {
      case Verdict::kApply:
        group_.push_back(std::move(change));
        break;
      case Verdict::kVoid:
        ++result.voided;
        break;
      case Verdict::kBusy:
      case Verdict::kError:
        Hold(std::move(change), Why(verdict, 0));
        break;
    }
  }
  Flush();
  // next moves past every scanned record, held ones included, since those now live in state_.held.
  state_.next = scan.end;
  if (state_.next != startNext) changed_ = true;
  // The state is saved only when something changed; otherwise result.saved keeps its default of
  // true.
  if (changed_) result.saved = SaveIndexState(ns_, state_, heldGrew_);
  result.held = state_.held.size();
  result.next = state_.next;
  result.uncheckedTail = scan.tailEnd > scan.end;
  result_ = nullptr;
}

}  // namespace zoltdrive
