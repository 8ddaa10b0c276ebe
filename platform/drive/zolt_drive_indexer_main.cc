// zolt-drive-indexer: hands the Drive object store's journalled changes to the namespaces' indexer
// plug-ins (what it does each cycle: drive/zolt_drive_indexer.h; the design:
// drive/drive_indexer.h).
//
//   zolt-drive-indexer [--root DIR] [--once] [--rebuild NS]... [--poll-ms N]
//   zolt-drive-indexer [--root DIR] --status
//
// --root sets the appliance root (default: the environment's ZOLT_ROOT). Without --once it runs
// until SIGTERM or SIGINT (finishing the plug-in call in progress), one cycle every --poll-ms
// milliseconds (default 500); at its start it asks each plug-in's check whether a full rebuild is
// wanted, and --rebuild NS asks for one of NS. Only one such daemon runs per root. With --once it
// runs one cycle in which every pending change and rebuild is tried regardless of back-off,
// prints a report ({"indexed", "failed", "pending", "rebuilt", "rebuilds_pending", "unfinished",
// "conf_refused"}) and exits: 0 when nothing is left to do, 1 when something stays pending.
// --status prints, per namespace, how far its journal is indexed (see ZOLTDriveIndexerStatus).
// Exit status 2 for a usage error, 1 when another daemon runs for the root.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/zolt_fd.h"
#include "core/zolt_root.h"
#include "core/zolt_syslog.h"
#include "drive/zolt_drive_indexer.h"
#include "json/json_text.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

const char kUsage[] =
    "usage: zolt-drive-indexer [--root DIR] [--once] [--rebuild NS]... [--poll-ms N]\n"
    "       zolt-drive-indexer [--root DIR] --status\n";

int Usage(const std::string& why) {
  std::fprintf(stderr, "zolt-drive-indexer: %s\n%s", why.c_str(), kUsage);
  return 2;
}

void Print(const Json::Value& value) {
  std::string text = Json::toString(value);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Sleeps `ms` milliseconds, or less when a stop was asked for.
void Nap(long long ms) {
  constexpr long long kSliceMs = 50;
  for (long long left = ms; left > 0 && g_stop == 0; left -= kSliceMs) {
    const long long slice = left < kSliceMs ? left : kSliceMs;
    timespec ts{static_cast<time_t>(slice / 1000), static_cast<long>(slice % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
  }
}

// The daemon's claim on the root: an flock held for the process's life.
bool ClaimRoot(ZOLTUniqueFd& fd) {
  const std::string dir = ZOLTRootPath("/var/packages/ZoltDrive/target/journal");
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at == dir.size() || dir[at] == '/') {
      // The folders above are the appliance's (others pass through them); the journal is root's.
      ::mkdir(dir.substr(0, at).c_str(), at == dir.size() ? 0700 : 0755);
    }
  }
  fd.reset(
      ::open((dir + "/.indexer.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

Json::Value ReportJson(const ZOLTDriveIndexerReport& r) {
  Json::Value out(Json::objectValue);
  out["indexed"] = r.indexed;
  out["failed"] = r.failed;
  out["pending"] = r.pending;
  out["rebuilt"] = r.rebuilt;
  out["rebuilds_pending"] = r.rebuildsPending;
  out["unfinished"] = r.unfinished + r.checksUnanswered;
  out["conf_refused"] = r.confRefused;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool once = false, status = false;
  long long pollMs = 500;
  ZOLTDriveIndexerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--once") {
      once = true;
    } else if (arg == "--status") {
      status = true;
    } else if (arg == "--root" || arg == "--rebuild" || arg == "--poll-ms") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return Usage(arg + " needs a value");
      if (arg == "--root") {
        ::setenv("ZOLT_ROOT", v, 1);
      } else if (arg == "--rebuild") {
        options.rebuild.emplace_back(v);
      } else {
        char* end = nullptr;
        pollMs = std::strtoll(v, &end, 10);
        if (*end != '\0' || pollMs < 10 || pollMs > 3600000) {
          return Usage("--poll-ms must be a number of milliseconds from 10 to 3600000");
        }
      }
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      return Usage("unexpected argument \"" + arg + "\"");
    }
  }
  if (status) {
    Print(ZOLTDriveIndexerStatus());
    return 0;
  }
  ZOLTSyslogPrepare();

  ZOLTUniqueFd claim;
  if (!once && !ClaimRoot(claim)) {
    std::fprintf(stderr, "zolt-drive-indexer: another indexer runs for the root %s\n",
                 ZOLTRootDir().empty() ? "/" : ZOLTRootDir().c_str());
    return 1;
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;  // a plug-in's blocking calls go on; the flag is seen after them
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);  // indexers.conf is read again whenever it changes

  options.once = once;
  options.check = true;
  if (!once) {
    ZOLTSyslog(LOG_NOTICE, "%s:%d zolt-drive-indexer started (root %s, a cycle every %lld ms)",
               ZOLTSH_FILE, __LINE__, ZOLTRootDir().empty() ? "/" : ZOLTRootDir().c_str(), pollMs);
  }
  ZOLTDriveIndexerReport report;
  bool refusedBefore = false;
  while (g_stop == 0) {
    ZOLTDriveIndexerCycle(options, report);
    options.rebuild.clear();
    options.check = report.checksUnanswered > 0;  // asked again until a check could tell
    if (once) break;
    if (report.indexed > 0 || report.rebuilt > 0) {
      ZOLTSyslog(LOG_INFO, "%s:%d handed over %d changes, %d full rebuilds; %d pending",
                 ZOLTSH_FILE, __LINE__, report.indexed, report.rebuilt, report.pending);
    }
    if (report.confRefused && !refusedBefore) {
      ZOLTSyslog(LOG_ERR, "%s:%d indexers.conf is refused: nothing is indexed until it is fixed",
                 ZOLTSH_FILE, __LINE__);
    }
    refusedBefore = report.confRefused;
    Nap(pollMs);
  }
  if (once) {
    Print(ReportJson(report));
    return report.Clean() ? 0 : 1;
  }
  ZOLTSyslog(LOG_NOTICE, "%s:%d zolt-drive-indexer stopped", ZOLTSH_FILE, __LINE__);
  return 0;
}
