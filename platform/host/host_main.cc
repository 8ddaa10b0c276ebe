// zolt-webapi-host: serves the web-API modules over HTTP on 127.0.0.1.
//
//   zolt-webapi-host [--root DIR] [--port N] [--workers N] [--max-workers N]
//                    [--call-timeout S] [--header-timeout S] [--max-json-values N]
//                    [--worker-max-rss MB] [--worker-idle S] [--max-waiting N] --module PATH...
//   zolt-webapi-host [--root DIR] extra-auth 'name=value&...'
//
// The parent process runs the event-driven HTTP front (http_server.h) and the call threads of
// host_app.h, which hand each call to an idle prefork worker (worker.h, worker_pool.h) that runs
// the module's check function and handler. See platform/host/README.md for the wire form, the
// limits and the error codes.
#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "host/host_app.h"
#include "host/http_server.h"
#include "host/login_throttle.h"
#include "host/session_store.h"
#include "host/task_reaper.h"
#include "host/worker.h"
#include "host/worker_pool.h"
#include "webapi/cgi.h"

namespace ZOLT::Host {
namespace {

struct Options {
  std::string root;
  int port = 0;
  int workers = 2;
  int maxWorkers = 0;  // 0: max(16, workers)
  int callTimeout = 360;
  int headerTimeout = 10;
  int maxJsonValues = 1000000;
  int workerMaxRss = 512;
  int workerIdle = 60;
  int maxWaiting = 512;
  std::vector<std::string> modules;
  int workerFd = -1;
  std::vector<std::string> command;
};

int Usage() {
  std::fprintf(stderr,
               "usage: zolt-webapi-host [--root DIR] [--port N] [--workers N] [--max-workers N]\n"
               "                        [--call-timeout S] [--header-timeout S]\n"
               "                        [--max-json-values N] [--worker-max-rss MB]\n"
               "                        [--worker-idle S] [--max-waiting N]\n"
               "                        --module PATH...\n"
               "       zolt-webapi-host [--root DIR] extra-auth 'name=value&...'\n");
  return 2;
}

bool ParseInt(const std::string& text, int lo, int hi, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseOptions(int argc, char** argv, Options& opt) {
  if (const char* root = std::getenv("ZOLT_ROOT")) opt.root = root;
  std::vector<std::string> args(argv + 1, argv + argc);
  struct IntOption {
    const char* name;
    int lo, hi;
    int* target;
  } ints[] = {
      {"--port", 0, 65535, &opt.port},
      {"--workers", 1, 256, &opt.workers},
      {"--max-workers", 1, 256, &opt.maxWorkers},
      {"--call-timeout", 1, 86400, &opt.callTimeout},
      {"--header-timeout", 1, 3600, &opt.headerTimeout},
      {"--max-json-values", 1000, 100000000, &opt.maxJsonValues},
      {"--worker-max-rss", 16, 1 << 20, &opt.workerMaxRss},
      {"--worker-idle", 1, 86400, &opt.workerIdle},
      {"--max-waiting", 1, 65536, &opt.maxWaiting},
      {"--worker-fd", 0, 1 << 20, &opt.workerFd},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasNext = i + 1 < args.size();
    bool matched = false;
    for (IntOption& o : ints) {
      if (a == o.name && hasNext) {
        if (!ParseInt(args[++i], o.lo, o.hi, *o.target)) return false;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (a == "--root" && hasNext) {
      opt.root = args[++i];
    } else if (a == "--module" && hasNext) {
      opt.modules.push_back(args[++i]);
    } else if (!a.empty() && a[0] != '-') {
      opt.command.assign(args.begin() + static_cast<long>(i), args.end());
      return true;
    } else {
      return false;
    }
  }
  if (opt.maxWorkers == 0) opt.maxWorkers = std::max(16, opt.workers);
  return opt.maxWorkers >= opt.workers;
}

std::vector<std::string> WorkerArgs(const Options& opt) {
  std::vector<std::string> args{
      "--worker-fd", "3", "--root", opt.root, "--worker-max-rss", std::to_string(opt.workerMaxRss)};
  for (const std::string& m : opt.modules) {
    args.push_back("--module");
    args.push_back(m);
  }
  return args;
}

bool PrepareDirs() {
  for (const char* dir : {"/var", "/var/run", "/var/run/zolt-webapi"}) {
    std::string path = ZOLTRootPath(dir);
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  std::string out = OutputDir();
  if ((::mkdir(out.c_str(), 0700) != 0 && errno != EEXIST) || ::chmod(out.c_str(), 0700) != 0) {
    return false;
  }
  return PrepareSessionDir();
}

int RunHost(const Options& opt, const std::string& exe) {
  if (!PrepareDirs()) {
    std::fprintf(stderr, "zolt-webapi-host: cannot prepare %s\n",
                 ZOLTRootPath("/var/run/zolt-webapi").c_str());
    return 1;
  }
  if (!ZOLTCgiPrepareKey()) {
    std::fprintf(stderr, "zolt-webapi-host: cannot read or make %s\n", ZOLTCgiKeyPath().c_str());
    return 1;
  }

  HttpLimits httpLimits;
  httpLimits.headerTimeout = std::chrono::seconds(opt.headerTimeout);
  httpLimits.maxWaiting = static_cast<size_t>(opt.maxWaiting);
  HostLimits hostLimits;
  hostLimits.callTimeout = std::chrono::seconds(opt.callTimeout);
  hostLimits.maxJsonValues = static_cast<size_t>(opt.maxJsonValues);
  PoolLimits poolLimits;
  poolLimits.base = static_cast<size_t>(opt.workers);
  poolLimits.max = static_cast<size_t>(opt.maxWorkers);
  poolLimits.idleRetire = std::chrono::seconds(opt.workerIdle);

  WorkerPool pool(exe, WorkerArgs(opt), poolLimits);
  // Every call of a worker holds a call thread; a few more serve logins and refusals meanwhile.
  LoginThrottle throttle;
  HostApp app(pool, throttle, hostLimits, poolLimits.max + 8);
  HttpServer server(app, httpLimits);
  std::string error;
  // The port first: a host that cannot listen must not start workers.
  if (!server.Bind(opt.port, &error)) {
    std::fprintf(stderr, "zolt-webapi-host: %s\n", error.c_str());
    ZOLTSyslog(LOG_ERR, "host/host_main:%d %s", __LINE__, error.c_str());
    return 1;
  }
  // Tasks of an earlier host that went down are settled before any call can ask for them.
  AdoptTasks();
  SettleTasks();
  if (!pool.Start(&error)) {
    std::fprintf(stderr, "zolt-webapi-host: %s\n", error.c_str());
    pool.Shutdown();
    return 1;
  }
  server.Start();
  std::printf("listening %d\n", server.port());
  std::fflush(stdout);
  ZOLTSyslog(LOG_INFO,
             "host/host_main:%d listening on 127.0.0.1:%d with %d to %d workers, call time limit "
             "%d s",
             __LINE__, server.port(), opt.workers, opt.maxWorkers, opt.callTimeout);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGCHLD);
  for (;;) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    if (sig == SIGCHLD) {
      int status = 0;
      pid_t pid;
      while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        if (WIFSIGNALED(status) || WEXITSTATUS(status) != 0) {
          ZOLTSyslog(LOG_ERR, "host/host_main:%d worker %d ended (%s %d)", __LINE__,
                     static_cast<int>(pid), WIFSIGNALED(status) ? "signal" : "status",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        }
        pool.WorkerExited(pid);
      }
      continue;
    }
    break;
  }
  ZOLTSyslog(LOG_INFO, "host/host_main:%d stopping", __LINE__);
  server.Stop();
  pool.Shutdown();
  app.Stop();
  StopTasks(std::chrono::seconds(10));
  return 0;
}

std::string SelfPath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace
}  // namespace ZOLT::Host

int main(int argc, char** argv) {
  using namespace ZOLT::Host;
  Options opt;
  if (!ParseOptions(argc, argv, opt)) return Usage();
  if (!opt.root.empty()) ::setenv("ZOLT_ROOT", opt.root.c_str(), 1);
  // Open the log file (when lines go there) while still root: workers switch identities later.
  ZOLTSyslogPrepare();

  if (opt.workerFd >= 0) return RunWorker(opt.workerFd, opt.modules, opt.workerMaxRss);

  if (!opt.command.empty()) {
    if (opt.command[0] == "extra-auth" && opt.command.size() == 2) {
      std::string line = ZOLTCgiEncryptParamLine(opt.command[1]);
      if (line.empty()) {
        std::fprintf(stderr, "zolt-webapi-host: cannot read or make %s\n",
                     ZOLTCgiKeyPath().c_str());
        return 1;
      }
      std::printf("%s\n", line.c_str());
      return 0;
    }
    return Usage();
  }
  if (opt.modules.empty()) return Usage();

  // The parent handles its signals in one loop; every other thread has them blocked.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::string exe = SelfPath();
  if (exe.empty()) {
    std::fprintf(stderr, "zolt-webapi-host: cannot find its own program\n");
    return 1;
  }
  // Request bodies of the parent are allocated on their own mappings and given back to the
  // system when freed, so a burst of large calls does not leave the parent large; few arenas keep
  // the call threads from holding freed memory each.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  ::mallopt(M_ARENA_MAX, 2);
  return RunHost(opt, exe);
}
