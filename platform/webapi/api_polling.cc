// Background tasks of the web-API host (contract in api_polling.h, records in polling_store.h).
#include "webapi/api_polling.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <thread>

#include "core/zolt_fd.h"
#include "core/zolt_syslog.h"
#include "json/json_text.h"
#include "webapi/polling_store.h"

namespace ZOLT {
namespace {

constexpr int kErrHostFailed = 100;
constexpr int kErrTaskDied = 106;
constexpr int kErrHandlerThrew = 107;
constexpr int kErrNoAnswer = 108;
constexpr int kErrNoRequest = 117;
constexpr size_t kMaxResultBytes = 64u << 20;

int gWorkerChannel = -1;
void* gTaskArgument = nullptr;

// Retries only when a signal interrupted waitpid. A reaped pid or any other failure is returned as
// it is.
pid_t WaitChild(pid_t pid, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, 0);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Loops because write may take only part of the text. A zero-byte write counts as failure so the
// loop cannot spin. false means the text did not fully reach the descriptor.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// An unnamed root-only file in the task directory for the handler's answer.
int OpenResultFile() {
  const std::string dir = Polling::TaskDir();
  // With O_TMPFILE the file has no name in the directory, so nothing is left behind however the
  // task ends. The errno values checked are those open gives where O_TMPFILE is not supported; any
  // other failure returns -1 as it is.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // The fallback creates a named file exclusively and unlinks it at once, so only the descriptor
  // keeps it. The first unlink clears a leftover with the same pid, which O_EXCL would otherwise
  // refuse.
  const std::string path = dir + "/.result." + std::to_string(::getpid());
  ::unlink(path.c_str());
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

bool ReadResult(int fd, Json::Value& answer) {
  // The size from fstat bounds the read. An empty file means no answer was kept, and one above
  // kMaxResultBytes (64 MiB) is refused.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0 ||
      static_cast<size_t>(st.st_size) > kMaxResultBytes) {
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  // pread starts at offset 0 because the handler child shares this file description, and its write
  // left the offset at the end.
  if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
  // Only an object with a boolean "success" counts, which is the form RunHandler writes. Anything
  // else reads as no answer.
  return Json::fromString(answer, text) && answer.isObject() && answer["success"].isBool();
}

// The handler's process: runs fn with a copy of the request, keeps the answer in `resultFd`, then
// runs the response callbacks. Never returns.
[[noreturn]] void RunHandler(const APIRequest& request, APIHandler fn, void* arg, int resultFd,
                             pid_t taskPid) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal is requested after the fork, so if the task process already ended, the parent
  // is another process. The handler then exits instead of running with no one to collect its
  // answer.
  if (::getppid() != taskPid) ::_exit(1);
  // The signal mask and dispositions come from the task process, which blocked signals for
  // sigwait. The handler gets an empty mask and default SIGTERM, SIGHUP and SIGINT back, so these
  // end it.
  sigset_t none;
  sigemptyset(&none);
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // This is the only assignment of gTaskArgument, so GetTaskArgument returns null outside a
  // handler's process.
  gTaskArgument = arg;

  APIRequest copy(request.GetAPIName(), request.GetAPIVersion(), request.GetAPIMethod(),
                  request.GetParams(), request.GetLoginUID(), request.GetLoginUserName(),
                  request.GetUILanguage(), request.GetRemoteAddress());
  APIResponse response;
  try {
    fn(&copy, &response);
  } catch (const std::exception& e) {
    ZOLTSyslog(LOG_ERR, "webapi/api_polling:%d a task's handler threw: %s", __LINE__, e.what());
    response.SetError(kErrHandlerThrew);
  } catch (...) {
    ZOLTSyslog(LOG_ERR, "webapi/api_polling:%d a task's handler threw", __LINE__);
    response.SetError(kErrHandlerThrew);
  }
  // The error code takes precedence over a success that was also set. A handler that set neither
  // gets kErrNoAnswer, unlike a crashed handler, which leaves no answer and ends as kErrTaskDied.
  Json::Value answer(Json::objectValue);
  if (response.GetError() != 0) {
    answer["success"] = false;
    answer["error"]["code"] = response.GetError();
    if (!response.GetErrorDetail().isNull()) answer["error"]["errors"] = response.GetErrorDetail();
  } else if (response.HasSuccess()) {
    answer["success"] = true;
    answer["data"] = response.GetData();
  } else {
    answer["success"] = false;
    answer["error"]["code"] = kErrNoAnswer;
  }
  // The answer is written before the callbacks run. RunTask reads it only after exit status 0, so
  // a short write, or a callback that kills the process, makes the task fail.
  const bool kept = WriteAll(resultFd, Json::toString(answer));
  for (const auto& [callback, callbackArg] : response.GetCallbacks()) {
    try {
      callback(callbackArg);
    } catch (...) {
      ZOLTSyslog(LOG_ERR, "webapi/api_polling:%d a task's response callback threw", __LINE__);
    }
  }
  // _exit skips stdio flushing, so buffers are flushed here.
  std::fflush(nullptr);
  ::_exit(kept ? 0 : 1);
}

// Becomes the parent-death signal's target of the host parent once the intermediate child is
// gone: the task then hears of the host's end. Outside a host nothing is asked.
void WatchHost(pid_t intermediate, pid_t host) {
  // Polls for up to about one second (1000 × 1 ms) until the intermediate child has exited and
  // this process was reparented. The death signal follows the parent at the time of the prctl
  // call, so it is requested only once that parent is the host.
  for (int i = 0; i < 1000 && ::getppid() == intermediate; ++i) ::usleep(1000);
  if (host <= 1 || ::getppid() != host) return;
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  // The host may have ended between the check and the request.
  if (::getppid() != host) ::raise(SIGHUP);
}

// The task process. Never returns.
[[noreturn]] void RunTask(const APIRequest& request, APIHandler fn, void* arg, Json::Value record,
                          int readyFd, pid_t intermediate, pid_t host) {
  // These signals are blocked and taken with sigwait, so none is lost between checks. SIGCHLD gets
  // its default disposition because an inherited SIG_IGN would let the kernel reap the handler
  // child, and waitpid could then not read its status.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGCHLD, SIG_DFL);
  WatchHost(intermediate, host);

  // Nothing of the worker's call stays with the task: its channel and its standard output.
  if (gWorkerChannel >= 0) ::close(gWorkerChannel);
  std::fflush(nullptr);
  // Descriptors 0 to 2 are pointed at /dev/null, so the task and the handler no longer write to or
  // read from the worker's standard streams.
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(devNull, fd);
    ::close(devNull);
  }

  // The record gets this process's identity before its first write. Stop signals the pid kept
  // here.
  record["pid"] = static_cast<int>(::getpid());
  record["start_time"] = static_cast<Json::Int64>(Polling::ProcessStartTime(::getpid()));
  record["boot_id"] = Polling::BootId();
  const std::string id = record["id"].asString();
  // The result file is opened before the fork so the handler child inherits it, and this process
  // can read what the child wrote after it ended.
  ZOLTUniqueFd result(OpenResultFile());
  if (result.get() < 0 || !Polling::WriteRecord(id, record)) {
    ZOLTSyslog(LOG_ERR, "webapi/api_polling:%d cannot start the task %s [%m]", __LINE__,
               id.c_str());
    // Any byte other than 'R' makes Start report a failed start.
    WriteAll(readyFd, "F");
    ::_exit(1);
  }

  pid_t child = ::fork();
  if (child == 0) {
    ::close(readyFd);
    RunHandler(request, fn, arg, result.get(), ::getppid());
  }
  // The record already says running, so a failed fork ends it as "failed" before 'R' is sent.
  // Start then returns an id whose Status shows that failure.
  if (child < 0) {
    Polling::EndRecord(record, Polling::kFailed, false, Json::Value(), kErrHostFailed,
                       Json::Value("the task's process could not be started"));
    Polling::WriteRecord(id, record);
    WriteAll(readyFd, "R");
    ::_exit(1);
  }
  // 'R' is sent only after the record is written and the handler forked, so an id that Start
  // returns always has a record.
  WriteAll(readyFd, "R");
  ::close(readyFd);

  // end keeps the first stop cause. Later signals neither change it nor send SIGKILL again.
  enum class End { kNone, kStopped, kHost } end = End::kNone;
  int status = 0;
  for (;;) {
    int sig = 0;
    // Every blocked signal, SIGCHLD included, wakes the loop. waitpid with WNOHANG then checks the
    // child, so the loop is left only once the handler is reaped or waitpid fails for good.
    if (::sigwait(&set, &sig) != 0) continue;
    if (sig == SIGTERM && end == End::kNone) {
      end = End::kStopped;
      ::kill(child, SIGKILL);
    } else if ((sig == SIGHUP || sig == SIGINT) && end == End::kNone) {
      end = End::kHost;
      ::kill(child, SIGKILL);
    }
    pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r == child || (r < 0 && errno != EINTR)) break;
  }

  // An answer that was kept wins: the handler's work is done, whatever came after it.
  Json::Value answer;
  // A kept answer wins even after a stop request. For example, a handler that wrote
  // {"success":true,"data":{…}} and exited 0 just as SIGTERM came ends as "finished" with success
  // true.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && ReadResult(result.get(), answer)) {
    const Json::Value& error = answer["error"];
    Polling::EndRecord(record, Polling::kFinished, answer["success"].asBool(), answer["data"],
                       error["code"].asInt(), error["errors"]);
  } else if (end == End::kStopped) {
    Polling::EndRecord(record, Polling::kStopped, false, Json::Value(), 0, Json::Value());
  } else {
    // Without an answer: SIGTERM gives "stopped" with no error, and SIGHUP or SIGINT gives
    // "failed" with reason "the host stopped". Otherwise the task is "failed" as a death, and the
    // signal is added only then, since after a stop it would be this process's own SIGKILL.
    Json::Value detail(Json::objectValue);
    detail["reason"] = end == End::kHost ? "the host stopped" : "the task's process died";
    if (end == End::kNone && WIFSIGNALED(status)) detail["signal"] = WTERMSIG(status);
    Polling::EndRecord(record, Polling::kFailed, false, Json::Value(), kErrTaskDied, detail);
  }
  if (!Polling::WriteRecord(id, record)) {
    ZOLTSyslog(LOG_ERR, "webapi/api_polling:%d cannot record the end of the task %s", __LINE__,
               id.c_str());
  }
  ::_exit(0);
}

bool IsRunning(const Json::Value& record) {
  return record["state"].asString() == Polling::kRunning;
}

}  // namespace

APIPolling::APIPolling() = default;
APIPolling::~APIPolling() = default;

// The request is copied so the task can run after the caller's object is gone. A null request
// clears it, so Start answers 117 and Status and Stop return false.
void APIPolling::SetRequest(const APIRequest* request) {
  if (request == nullptr) {
    request_.reset();
    return;
  }
  request_ = std::make_unique<APIRequest>(request->GetAPIName(), request->GetAPIVersion(),
                                          request->GetAPIMethod(), request->GetParams(),
                                          request->GetLoginUID(), request->GetLoginUserName(),
                                          request->GetUILanguage(), request->GetRemoteAddress());
}

void APIPolling::SetPrefixAttr(const std::string& prefix) { prefix_ = prefix; }
void APIPolling::SetRemoveAttr(bool remove) { remove_ = remove; }

void* APIPolling::GetTaskArgument() { return gTaskArgument; }
void APIPolling::SetWorkerChannel(int fd) { gWorkerChannel = fd; }

bool APIPolling::Start(APIResponse* response, APIHandler fn, void* arg) {
  if (response == nullptr) return false;
  // An invalid prefix or a null handler gives the same 117 as a missing request.
  if (!request_ || fn == nullptr || !Polling::ValidPrefix(prefix_)) {
    response->SetError(kErrNoRequest);
    return false;
  }
  if (!Polling::PrepareTaskDir()) {
    response->SetError(kErrHostFailed);
    return false;
  }
  // Old ends are forgotten; the user's running tasks are counted.
  const unsigned owner = request_->GetLoginUID();
  const Json::Int64 now = static_cast<Json::Int64>(::time(nullptr));
  int running = 0;
  // Each record is settled first, so a dead "running" record counts as ended. Ended records older
  // than kEndedRecordLifetimeSeconds are removed, and those with no integral "ended" stay. Only
  // running records whose "owner" equals this uid count, so a user with 16 running tasks gets
  // error 100.
  for (const std::string& id : Polling::ListRecords()) {
    Json::Value record;
    if (!Polling::ReadRecord(id, record)) continue;
    Polling::SettleIfDead(id, record);
    if (!IsRunning(record)) {
      if (record["ended"].isIntegral() &&
          now - record["ended"].asInt64() > Polling::kEndedRecordLifetimeSeconds) {
        Polling::RemoveRecord(id);
      }
    } else if (record["owner"].isUInt() && record["owner"].asUInt() == owner) {
      ++running;
    }
  }
  if (running >= kMaxRunningPerUser) {
    ZOLTSyslog(LOG_WARNING, "webapi/api_polling:%d user %u already runs %d tasks", __LINE__, owner,
               running);
    Json::Value detail(Json::objectValue);
    detail["reason"] = "too many running tasks";
    response->SetError(kErrHostFailed, detail);
    return false;
  }

  const std::string id = Polling::NewTaskId(prefix_);
  if (id.empty()) {
    response->SetError(kErrHostFailed);
    return false;
  }
  Json::Value record(Json::objectValue);
  record["id"] = id;
  record["prefix"] = prefix_;
  record["owner"] = owner;
  record["api"] = request_->GetAPIName();
  record["method"] = request_->GetAPIMethod();
  // The record starts as "running". The task process adds its pid and identity before writing it.
  record["state"] = Polling::kRunning;
  record["created"] = now;
  record["remove"] = remove_;

  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    response->SetError(kErrHostFailed);
    return false;
  }
  ZOLTUniqueFd readEnd(ready[0]);
  ZOLTUniqueFd writeEnd(ready[1]);
  // The worker's parent is taken before forking and passed down, so WatchHost can tell when the
  // task was reparented to it.
  const pid_t host = ::getppid();
  // Pending stdio output is flushed before fork, so the children do not inherit and later flush a
  // copy of it.
  std::fflush(nullptr);
  std::cout.flush();
  pid_t intermediate = ::fork();
  if (intermediate == 0) {
    // The intermediate child closes the read end itself. release keeps the wrapper from closing
    // that number a second time.
    readEnd.release();
    ::close(ready[0]);
    ::setsid();
    const pid_t self = ::getpid();
    pid_t task = ::fork();
    if (task == 0) RunTask(*request_, fn, arg, record, ready[1], self, host);
    ::_exit(task < 0 ? 1 : 0);
  }
  // The parent closes its write end, so read sees end of file once every child copy is closed
  // without 'R'. Without this, a task that failed to start would block Start forever.
  writeEnd.reset();
  if (intermediate < 0) {
    ZOLTSyslog(LOG_ERR, "webapi/api_polling:%d fork failed [%m]", __LINE__);
    response->SetError(kErrHostFailed);
    return false;
  }
  int status = 0;
  // Reaping the intermediate child leaves no zombie. A failed second fork shows up as end of file
  // on the pipe.
  WaitChild(intermediate, &status);
  char byte = 0;
  ssize_t n;
  do {
    n = ::read(readEnd.get(), &byte, 1);
  } while (n < 0 && errno == EINTR);
  // 'F', end of file or a read error all count as a failed start.
  if (n != 1 || byte != 'R') {
    ZOLTSyslog(LOG_ERR, "webapi/api_polling:%d the task %s did not start", __LINE__, id.c_str());
    response->SetError(kErrHostFailed);
    return false;
  }
  Json::Value data(Json::objectValue);
  data["task_id"] = id;
  response->SetSuccess(data);
  return true;
}

// Every refusal returns the same false: a bad id, an unreadable record, a mismatched id or prefix,
// or another owner. A caller cannot tell a foreign task from an unknown one.
bool APIPolling::Visible(const std::string& taskId, Json::Value& record) const {
  if (!request_ || !Polling::ValidTaskId(taskId, prefix_)) return false;
  if (!Polling::ReadRecord(taskId, record)) return false;
  return record["id"].asString() == taskId && record["prefix"].asString() == prefix_ &&
         record["owner"].isUInt() && record["owner"].asUInt() == request_->GetLoginUID();
}

bool APIPolling::Status(const std::string& taskId, Json::Value& out) {
  Json::Value record;
  if (!Visible(taskId, record)) return false;
  Polling::SettleIfDead(taskId, record);
  out = Json::Value(Json::objectValue);
  out["task_id"] = taskId;
  out["state"] = record["state"];
  const bool finished = !IsRunning(record);
  out["finished"] = finished;
  if (finished) {
    out["success"] = record["success"].asBool();
    if (record.isMember("data")) out["data"] = record["data"];
    if (record.isMember("error")) out["error"] = record["error"];
    // With remove set, the first Status that returns the end also deletes the record, and later
    // calls return false.
    if (record["remove"].asBool()) Polling::RemoveRecord(taskId);
  }
  return true;
}

bool APIPolling::Stop(const std::string& taskId, bool remove) {
  Json::Value record;
  if (!Visible(taskId, record)) return false;
  Polling::SettleIfDead(taskId, record);
  if (IsRunning(record) && record.isMember("pid")) {
    const pid_t pid = static_cast<pid_t>(record["pid"].asInt());
    // SIGTERM is sent only while RecordProcessAlive says the recorded process runs.
    if (Polling::RecordProcessAlive(record)) ::kill(pid, SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    bool killed = false;
    // Polls every 5 ms and leaves only once the process is no longer alive. After kStopWaitMs (10
    // s) it sends SIGKILL once and keeps waiting.
    for (;;) {
      Json::Value now;
      const bool alive = Polling::RecordProcessAlive(record);
      const bool ended = Polling::ReadRecord(taskId, now) && !IsRunning(now);
      if (!alive) {
        // A process killed before writing its end leaves "running" behind, so Stop writes
        // "stopped" from its own copy of the record.
        if (!ended) {
          // Killed before it could write its end.
          Polling::EndRecord(record, Polling::kStopped, false, Json::Value(), 0, Json::Value());
          Polling::WriteRecord(taskId, record);
        }
        break;
      }
      if (!killed &&
          std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kStopWaitMs)) {
        ZOLTSyslog(LOG_WARNING, "webapi/api_polling:%d task %s did not stop: killed", __LINE__,
                   taskId.c_str());
        ::kill(pid, SIGKILL);
        killed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Removal and true happen for any visible task, running or already ended.
  if (remove) Polling::RemoveRecord(taskId);
  return true;
}

}  // namespace ZOLT
