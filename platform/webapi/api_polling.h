// Background tasks of the web-API host: a handler starts another handler of its module in a
// process of its own, and later calls ask for its state or stop it by the task's id.
//
//   ZOLT::APIPolling poll;
//   poll.SetRequest(req);            // the request the task runs with, and its starting user
//   poll.SetPrefixAttr("Tabvale");   // the task namespace: ids are "Tabvale_" + 32 hex digits
//   poll.SetRemoveAttr(false);       // keep the record after its end was read
//   poll.Start(resp, Handler, arg);  // resp: {"task_id": id} or an error
//   poll.Status(id, out);            // out: {"task_id", "state", "finished", ...}
//   poll.Stop(id, true);             // stop when running, and forget the task
//
// Process model. Start forks twice: the intermediate child starts the task process and ends at
// once (Start reaps it), so the task is no child of the worker that started it, outlives the
// request and survives the worker; it belongs to the host parent (a child subreaper, which reaps
// it) or, outside a host, to the nearest subreaper or init. The task process leaves the worker's
// session, closes the worker's channel (SetWorkerChannel) and standard descriptors, and runs the
// handler in a child of its own with a copy of the request (same API, method, parameters, login
// uid and name, language, address) and a fresh response; the response callbacks run after the
// answer was kept. The task process writes the end into the task's record
// (webapi/polling_store.h): "finished" with the handler's answer, "failed" when the handler's
// process died without one or the host stopped (SIGHUP, also sent when the host parent dies),
// "stopped" when Stop asked (SIGTERM). The handler's process ends with the task process (SIGKILL),
// so no process is ever left behind. A record whose process is gone while it still says
// "running" reads as "failed": no task runs forever, also across a restart of the host or of the
// machine. A stopped handler is killed wherever it is; what it wrote is what the store it wrote
// to keeps on a crash (the Drive store's writes are atomic: a copy is whole or absent).
//
// Who may see a task: Status and Stop answer only calls of the user who started it (the login
// uid of the request given to SetRequest); for anyone else, for an id of another prefix or of a
// malformed form, and for a forgotten task they fail exactly as for an unknown id.
//
// Limits: at most kMaxRunningPerUser running tasks per user; records of ended tasks are removed
// kEndedRecordLifetimeSeconds after their end.
//
// Failure: Start answers error 100 (no task started) or 117 (no request set); Status and Stop
// return false. Every call needs root (the records are root's): the caller runs them as root.
// Thread safety: one object per request, on the request's thread; forking from a process with
// other threads running is not supported (the host's workers have one).
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

#include "core/zolt_export.h"
#include "webapi/webapi.h"

namespace ZOLT {

class ZOLT_PLATFORM_API APIPolling {
 public:
  static constexpr int kMaxRunningPerUser = 16;
  // How long Stop waits for a task to end after SIGTERM before it kills it.
  static constexpr int kStopWaitMs = 10000;

  APIPolling();
  ~APIPolling();
  APIPolling(const APIPolling&) = delete;
  APIPolling& operator=(const APIPolling&) = delete;

  // The request the task runs with (copied now) and whose login uid owns the task.
  void SetRequest(const APIRequest* request);
  // The task namespace (letters, digits, "." and "-"; default "task").
  void SetPrefixAttr(const std::string& prefix);
  // With true (the default), a record whose end a Status call returned is removed afterwards.
  void SetRemoveAttr(bool remove);

  // Starts fn(request copy, fresh response) as a task; the response gets {"task_id": id}, or an
  // error when no task started. false when none started. `arg` is handed to the task as
  // GetTaskArgument() in its process (a copy of this process's memory, as fork gives it).
  bool Start(APIResponse* response, APIHandler fn, void* arg);
  // The task's state: {"task_id", "state", "finished"} and, once finished, "success" with "data"
  // or "error" {"code", "errors"}. false when the caller may not see such a task.
  bool Status(const std::string& taskId, Json::Value& out);
  // Stops a running task (SIGTERM, SIGKILL after kStopWaitMs) and waits for its end; with
  // `remove` the record is removed afterwards. true also for a task that had already ended.
  bool Stop(const std::string& taskId, bool remove);

  // Inside a task's handler: the argument given to Start; null elsewhere.
  static void* GetTaskArgument();
  // The worker's channel to the host parent: a task process closes it, so the parent sees the
  // worker's end when it dies. -1: none.
  static void SetWorkerChannel(int fd);

 private:
  // The record of `taskId` when the caller may see it.
  bool Visible(const std::string& taskId, Json::Value& record) const;

  std::unique_ptr<APIRequest> request_;
  std::string prefix_ = "task";
  bool remove_ = true;
};

}  // namespace ZOLT
