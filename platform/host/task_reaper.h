// The host parent's share in the background tasks of webapi/api_polling.h.
//
// The tasks are started by workers (double fork), so the parent adopts them: it becomes a child
// subreaper at start, and its SIGCHLD loop reaps them with the workers. At start it settles the
// records of tasks that were running when an earlier host went down (their processes are gone:
// "failed"); at shutdown it ends the tasks that still run (SIGHUP: each records "failed", "the
// host stopped"), waits for them, kills those that do not end in time and reaps them, so no task
// outlives the host and none reads as running forever.
//
// Failure: logged; the host starts and stops anyway.
// Thread: the parent's main thread, as root.
#pragma once

#include <chrono>

namespace ZOLT::Host {

// Makes this process the reaper of its orphaned descendants.
void AdoptTasks();
// Settles the records of tasks whose processes are gone.
void SettleTasks();
// Ends every running task and reaps it; those still alive after `wait` are killed.
void StopTasks(std::chrono::milliseconds wait);

}  // namespace ZOLT::Host
