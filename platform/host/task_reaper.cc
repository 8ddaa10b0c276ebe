// The host parent's share in the background tasks (see task_reaper.h).
#include "host/task_reaper.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/zolt_syslog.h"
#include "webapi/polling_store.h"

namespace ZOLT::Host {
namespace {

// Collects every child that has already ended, without blocking; waitpid returns 0 while children
// remain but none has ended, and -1 when none is left, and either ends the loop.
void ReapAll() {
  int status = 0;
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
}

}  // namespace

void AdoptTasks() {
  // As subreaper this process, not init, inherits the double-forked tasks when their intermediate
  // parent exits, so it can reap them; failure is only logged.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    ZOLTSyslog(LOG_ERR, "host/task_reaper:%d cannot adopt background tasks [%m]", __LINE__);
  }
}

void SettleTasks() {
  for (const std::string& id : Polling::ListRecords()) {
    Json::Value record;
    // Logged only for records that SettleIfDead reports as settled now.
    if (Polling::ReadRecord(id, record) && Polling::SettleIfDead(id, record)) {
      ZOLTSyslog(LOG_WARNING, "host/task_reaper:%d task %s ended while no host ran", __LINE__,
                 id.c_str());
    }
  }
}

void StopTasks(std::chrono::milliseconds wait) {
  std::vector<std::pair<std::string, Json::Value>> running;
  for (const std::string& id : Polling::ListRecords()) {
    Json::Value record;
    // Only tasks recorded as running whose process is still alive get SIGHUP and are watched
    // below.
    if (!Polling::ReadRecord(id, record) || record["state"].asString() != Polling::kRunning ||
        !Polling::RecordProcessAlive(record)) {
      continue;
    }
    ::kill(static_cast<pid_t>(record["pid"].asInt()), SIGHUP);
    running.emplace_back(id, std::move(record));
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool killed = false;
  for (;;) {
    ReapAll();
    bool anyAlive = false;
    for (const auto& [id, record] : running)
      anyAlive = anyAlive || Polling::RecordProcessAlive(record);
    if (!anyAlive) break;
    // SIGKILL goes out once, on the first round past the deadline: with a wait of 2000 ms, about 2
    // s after the SIGHUPs, checked every 10 ms.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      for (const auto& [id, record] : running) {
        if (!Polling::RecordProcessAlive(record)) continue;
        ZOLTSyslog(LOG_WARNING, "host/task_reaper:%d task %s did not end: killed", __LINE__,
                   id.c_str());
        ::kill(static_cast<pid_t>(record["pid"].asInt()), SIGKILL);
      }
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Those killed could not write their end.
  for (auto& [id, record] : running) Polling::SettleIfDead(id, record);
  // A last sweep collects any child that ended after the final round.
  ReapAll();
}

}  // namespace ZOLT::Host
