// The parent's set of prefork workers.
//
// The pool starts `base` workers (see worker.h) and keeps at least that many. Whenever no worker
// is idle it starts one more in the background, up to `max`, so a call that finds every worker
// busy (a handler waiting on the collaboration server, a long flush) is served by a fresh one
// instead of queueing behind them; a worker beyond `base` that stayed idle for `idleRetire` ends.
// A call takes an idle worker with Acquire, talks to it through the returned Lease and gives it
// back when the lease ends: healthy (the worker sent 'R') or broken (the worker is killed, reaped
// by the parent's signal loop, and replaced when needed).
//
// Ownership: the pool owns the worker processes and their channels; a Lease borrows one worker.
// Failure: Start returns false (with a message) when a first worker does not report its modules
// loaded; Acquire returns an empty lease once Shutdown began, or when no worker is alive and none
// could be started.
// Thread safety: Acquire, leases and WorkerExited may be used from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/channel.h"

namespace ZOLT::Host {

class WorkerPool;

struct PoolLimits {
  size_t base = 2;
  size_t max = 16;
  std::chrono::milliseconds idleRetire{60000};
};

class Lease {
 public:
  struct Slot;
  Lease() = default;
  Lease(WorkerPool* pool, Slot* slot, Channel* channel, pid_t pid)
      : pool_(pool), slot_(slot), channel_(channel), pid_(pid) {}
  ~Lease() { Finish(false); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  explicit operator bool() const { return channel_ != nullptr; }
  Channel& channel() { return *channel_; }
  pid_t pid() const { return pid_; }
  // Gives the worker back. healthy: it finished its call and is ready for the next.
  void Finish(bool healthy);

 private:
  WorkerPool* pool_ = nullptr;
  Slot* slot_ = nullptr;
  Channel* channel_ = nullptr;
  pid_t pid_ = -1;
};

class WorkerPool {
 public:
  // exe: this program; args: the worker's arguments after the program name (descriptor 3 is
  // the channel).
  WorkerPool(std::string exe, std::vector<std::string> args, PoolLimits limits);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the base workers and the thread that adds and retires workers.
  bool Start(std::string* error);
  std::unique_ptr<Lease> Acquire();
  // Called by the signal loop for a reaped child; an idle worker's slot goes.
  void WorkerExited(pid_t pid);
  // Stops every worker (SIGTERM, then SIGKILL after a grace period) and reaps them.
  void Shutdown();

 private:
  friend class Lease;
  using Slot = Lease::Slot;
  using Clock = std::chrono::steady_clock;

  void Release(Slot* slot, bool healthy);
  // Starts a worker into `slot` without the lock; false when it did not come up.
  bool Spawn(Slot& slot, std::string* error) const;
  // Adds workers while none is idle (up to the limit) and retires idle extras.
  void Manage();
  size_t IdleCount() const;

  std::string exe_;
  std::vector<std::string> args_;
  PoolLimits limits_;
  std::mutex mutex_;
  std::condition_variable idle_;  // a worker became idle, or the pool cannot grow
  std::condition_variable wake_;  // the manager has something to do
  std::list<std::unique_ptr<Slot>> slots_;
  size_t starting_ = 0;
  bool spawnFailing_ = false;
  bool stopping_ = false;
  std::thread manager_;
};

}  // namespace ZOLT::Host
