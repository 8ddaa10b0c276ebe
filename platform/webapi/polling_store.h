// The records of the host's background tasks: one root-only file per task.
//
// Layout: the directory TaskDir() (ZOLTRootPath("/var/run/zolt-webapi/tasks"), 0700, root's) holds
// one file per task, named by its id (0600), holding one JSON object:
//   {"id", "prefix", "owner": starting uid, "api", "method", "state", "pid", "start_time",
//    "boot_id", "created", "ended", "remove", "success", "data", "error"}
// "state" is "running", "finished" (the task's method answered; "success" tells how, with "data"
// or "error" {"code", "errors"}), "failed" (the task ended without an answer: killed, or the host
// stopped; "error" says why) or "stopped" (by the user). "pid" and "start_time" (the process's
// start in clock ticks after boot, /proc/PID/stat) with "boot_id" name the task's process, so a
// recycled process id is never taken for the task.
//
// A task id is the prefix, "_" and 32 lowercase hex digits; the prefix is 1 to 64 letters,
// digits, "." or "-". Every id from outside is checked against that form before a path is built,
// so no id ("", "../x", a huge text) names a file outside the directory.
//
// Writes are atomic (a temporary file in the directory, fsync, rename), so a reader sees a whole
// record or the one before. The functions must run as root (the files are root's); they never
// throw; failures return false and are logged.
//
// Thread safety: any thread; the records are shared by every process of the host, and each
// state change is written by one process at a time by design (the task process writes its end,
// the starter writes the running record before the task may end, a reader writes "failed" only
// for a task whose process is gone).
#pragma once

#include <json/value.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/zolt_export.h"

namespace ZOLT::Polling {

inline constexpr const char* kRunning = "running";
inline constexpr const char* kFinished = "finished";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kStopped = "stopped";

// Ended records are removed this long after they ended (at the next start of a task).
inline constexpr long kEndedRecordLifetimeSeconds = 7 * 24 * 3600;

ZOLT_PLATFORM_API std::string TaskDir();
// Makes the directory (0700); false when it cannot be made or is not a root-only directory.
ZOLT_PLATFORM_API bool PrepareTaskDir();

// Whether `prefix` is a valid prefix attribute, and whether `id` is a task id of that prefix.
ZOLT_PLATFORM_API bool ValidPrefix(const std::string& prefix);
ZOLT_PLATFORM_API bool ValidTaskId(const std::string& id, const std::string& prefix);
// A new random id of the prefix; "" when no random bytes could be had.
ZOLT_PLATFORM_API std::string NewTaskId(const std::string& prefix);

ZOLT_PLATFORM_API bool ReadRecord(const std::string& id, Json::Value& record);
ZOLT_PLATFORM_API bool WriteRecord(const std::string& id, const Json::Value& record);
ZOLT_PLATFORM_API bool RemoveRecord(const std::string& id);
// The ids of every record in the directory (well-formed file names only).
ZOLT_PLATFORM_API std::vector<std::string> ListRecords();

// The process's start time (clock ticks after boot), -1 when the process does not exist or is a
// zombie.
ZOLT_PLATFORM_API long long ProcessStartTime(pid_t pid);
ZOLT_PLATFORM_API std::string BootId();
// Whether the process the record names still runs.
ZOLT_PLATFORM_API bool RecordProcessAlive(const Json::Value& record);

// Sets the end of a record: state, time, "success", and "data" (on success) or "error" {"code",
// "errors"} (on failure with a code other than 0).
ZOLT_PLATFORM_API void EndRecord(Json::Value& record, const char* state, bool success,
                                 const Json::Value& data, int code, const Json::Value& detail);

// A record whose state is "running" but whose process is gone becomes "failed" (written back);
// true when it did.
ZOLT_PLATFORM_API bool SettleIfDead(const std::string& id, Json::Value& record);

}  // namespace ZOLT::Polling
