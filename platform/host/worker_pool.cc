/*
 * Keeps a pool of worker processes. Each Slot holds a worker's pid and the parent end of its
 * channel, and every slot field is read and changed under mutex_. Start forks the base workers,
 * then a manager thread that adds workers while none is idle, up to the limit, and retires idle
 * extras. Acquire marks an idle slot busy and wraps it in a Lease, whose Finish hands it back once
 * through Release. WorkerExited drops the slots of workers that died. wake_ rouses the manager and
 * idle_ rouses waiting callers; Shutdown stops both and ends the workers.
 */
#include "host/worker_pool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "core/zolt_syslog.h"
#include "json/json_text.h"

namespace ZOLT::Host {

struct Lease::Slot {
  pid_t pid = -1;
  Channel channel;
  bool busy = false;
  // Retirement measures idle time from here.
  std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();
};

void Lease::Finish(bool healthy) {
  // pool_ is cleared first, so a second Finish does nothing and Release runs once per lease.
  if (pool_ == nullptr) return;
  WorkerPool* pool = pool_;
  pool_ = nullptr;
  channel_ = nullptr;
  pool->Release(slot_, healthy);
}

WorkerPool::WorkerPool(std::string exe, std::vector<std::string> args, PoolLimits limits)
    : exe_(std::move(exe)), args_(std::move(args)), limits_(limits) {
  // There is at least one base worker, and max is never below base: base 0 and max 0 become 1 and
  // 1.
  limits_.base = std::max<size_t>(limits_.base, 1);
  limits_.max = std::max(limits_.max, limits_.base);
}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::Spawn(Slot& slot, std::string* error) const {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    if (error) *error = "socketpair failed";
    return false;
  }
  Channel parentEnd(pair[0]);
  Channel childEnd(pair[1]);
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) {
    if (error) *error = "cannot open /dev/null";
    return false;
  }
  // Everything the child needs is built before fork: between fork and exec only
  // async-signal-safe calls run.
  std::vector<std::string> argStrings;
  argStrings.push_back(exe_);
  argStrings.insert(argStrings.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  sigset_t none;
  // The child starts with an empty signal mask whatever this thread had blocked, since a blocked
  // mask survives exec.
  sigemptyset(&none);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 gives descriptor 3 without close-on-exec, so the channel survives execv while every
    // descriptor from 4 up is closed.
    if (::dup2(devnull, STDIN_FILENO) < 0 || ::dup2(devnull, STDOUT_FILENO) < 0 ||
        ::dup2(childEnd.fd(), 3) < 0) {
      ::_exit(127);
    }
    ::close_range(4, ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(devnull);
  if (pid < 0) {
    if (error) *error = "fork failed";
    return false;
  }
  // Closing the child's end here lets the parent see end of file when the worker dies, instead of
  // waiting.
  childEnd.Close();
  std::string helloText;
  Json::Value hello;
  // A worker that neither reports nor dies within this time is taken for hung.
  parentEnd.SetDeadline(Channel::Clock::now() + std::chrono::seconds(60));
  if (!parentEnd.RecvFrame(helloText) || !Json::fromString(hello, helloText) ||
      !hello["ok"].asBool()) {
    std::string why =
        hello["error"].isString() ? hello["error"].asString() : "worker did not start";
    if (error) *error = why;
    ZOLTSyslog(LOG_ERR, "host/worker_pool:%d worker %d failed: %s", __LINE__, static_cast<int>(pid),
               why.c_str());
    ::kill(pid, SIGKILL);
    return false;
  }
  parentEnd.SetDeadline(Channel::Clock::time_point::max());
  slot.pid = pid;
  slot.channel = std::move(parentEnd);
  slot.busy = false;
  slot.idleSince = Clock::now();
  return true;
}

bool WorkerPool::Start(std::string* error) {
  for (size_t i = 0; i < limits_.base; ++i) {
    auto slot = std::make_unique<Slot>();
    // Base workers start one after another, each hello awaited; the first failure returns false,
    // leaving earlier slots in place and no manager thread.
    if (!Spawn(*slot, error)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back(std::move(slot));
  }
  manager_ = std::thread([this] { Manage(); });
  return true;
}

size_t WorkerPool::IdleCount() const {
  // Callers hold mutex_; a slot whose channel is no longer valid does not count as idle.
  return static_cast<size_t>(std::count_if(
      slots_.begin(), slots_.end(), [](const auto& s) { return !s->busy && s->channel.valid(); }));
}

std::unique_ptr<Lease> WorkerPool::Acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // An empty Lease tells the caller that no worker will come.
    if (stopping_) return std::make_unique<Lease>();
    for (auto& slot : slots_) {
      if (slot->busy || !slot->channel.valid()) continue;
      slot->busy = true;
      // The last idle worker was just taken: have the next one ready.
      if (IdleCount() == 0) wake_.notify_one();
      return std::make_unique<Lease>(this, slot.get(), &slot->channel, slot->pid);
    }
    if (slots_.empty() && starting_ == 0 && spawnFailing_) {
      return std::make_unique<Lease>();  // no worker alive and none can be started
    }
    // With no idle worker, the manager is woken to add one and the caller waits for a Release or a
    // new slot.
    wake_.notify_one();
    idle_.wait(lock);
  }
}

void WorkerPool::Release(Slot* slot, bool healthy) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any deadline set during the call is lifted.
  slot->channel.SetDeadline(Channel::Clock::time_point::max());
  if (!healthy) {
    // Removing the slot destroys it with its channel; the manager is woken to replace the worker.
    if (slot->pid > 0) ::kill(slot->pid, SIGKILL);
    slots_.remove_if([slot](const auto& s) { return s.get() == slot; });
    wake_.notify_one();
  } else {
    slot->busy = false;
    slot->idleSince = Clock::now();
  }
  idle_.notify_all();
}

void WorkerPool::WorkerExited(pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    Slot& slot = **it;
    if (slot.pid != pid) continue;
    // A busy slot keeps pid -1, so its later Release sends no SIGKILL to a pid that may have been
    // reused.
    slot.pid = -1;
    // The busy case is seen by its call, which gives the slot back broken.
    if (!slot.busy) slots_.erase(it);
    wake_.notify_one();
    return;
  }
}

void WorkerPool::Manage() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    const size_t total = slots_.size() + starting_;
    // Example with base 2 and max 4: two busy slots and nothing starting give total 2 and no idle
    // worker, so a third is forked.
    if (total < limits_.base || (IdleCount() == 0 && total < limits_.max)) {
      ++starting_;
      // Spawn runs without the lock, so calls go on during the fork and the hello wait; starting_
      // stops a second start for the same shortfall and keeps Acquire from giving up meanwhile.
      lock.unlock();
      auto slot = std::make_unique<Slot>();
      std::string error;
      bool ok = Spawn(*slot, &error);
      lock.lock();
      --starting_;
      if (ok && !stopping_) {
        if (total >= limits_.base) {
          ZOLTSyslog(LOG_INFO, "host/worker_pool:%d every worker is busy; worker %d added (%zu)",
                     __LINE__, static_cast<int>(slot->pid), slots_.size() + 1);
        }
        slots_.push_back(std::move(slot));
        spawnFailing_ = false;
        idle_.notify_all();
        continue;
      }
      if (ok) ::kill(slot->pid, SIGTERM);  // stopping: reaped by the parent
      if (!ok) {
        ZOLTSyslog(LOG_ERR, "host/worker_pool:%d cannot start a worker: %s", __LINE__,
                   error.c_str());
        spawnFailing_ = true;
        idle_.notify_all();
        // Pause before the next try instead of forking in a loop.
        wake_.wait_for(lock, std::chrono::seconds(1));
      }
      continue;
    }
    // Extra workers that stayed idle end; the base ones stay.
    const auto now = Clock::now();
    // Stops once only the base count remains.
    for (auto it = slots_.begin(); it != slots_.end() && slots_.size() > limits_.base;) {
      Slot& slot = **it;
      if (!slot.busy && slot.channel.valid() && now - slot.idleSince >= limits_.idleRetire) {
        ZOLTSyslog(LOG_INFO, "host/worker_pool:%d idle worker %d retired", __LINE__,
                   static_cast<int>(slot.pid));
        if (slot.pid > 0) ::kill(slot.pid, SIGTERM);
        it = slots_.erase(it);
      } else {
        ++it;
      }
    }
    // Waking every 500 ms lets retirement notice idle time without being signalled.
    wake_.wait_for(lock, std::chrono::milliseconds(500));
  }
}

void WorkerPool::Shutdown() {
  std::vector<pid_t> pids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call returns at once; a pool whose manager never started still marks itself
    // stopping and ends its slots.
    if (stopping_ && !manager_.joinable()) return;
    stopping_ = true;
    wake_.notify_all();
    idle_.notify_all();
  }
  // Joined outside the lock, because Manage needs mutex_ to see stopping_.
  if (manager_.joinable()) manager_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& slot : slots_) {
      if (slot->pid > 0) {
        pids.push_back(slot->pid);
        ::kill(slot->pid, SIGTERM);
      }
      // The channels stay open: a call still reading one sees the worker's end instead of a
      // descriptor closed under it.
      slot->pid = -1;
    }
  }
  // One five-second deadline covers all workers together; past it, each one not yet reaped gets
  // SIGKILL every 10 ms until it is.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (pid_t pid : pids) {
    for (;;) {
      pid_t r = ::waitpid(pid, nullptr, WNOHANG);
      // Any other waitpid error, such as a child already reaped elsewhere, ends the wait for that
      // pid.
      if (r == pid || (r < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace ZOLT::Host
