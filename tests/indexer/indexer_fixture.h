// Test support of the indexer suite: a root with indexers.conf naming the test plug-in
// (test_indexer_plugin.cc) for "Tabvale", the plug-in's record of calls, its control files, and
// zolt-drive-indexer run in process (one cycle) or as the built program.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drive/drive_fault.h"
#include "drive/drive_fixture.h"
#include "drive/zolt_drive_indexer.h"
#include "support/run_program.h"
#include "support/scoped_env.h"

namespace zoltsh::testing {

// Installs a fault hook for its lifetime and restores the previous one, also on a failed assertion.
class FaultHook {
 public:
  explicit FaultHook(ZOLTDriveFaultHook hook) : previous_(ZOLTDriveSetFaultHook(std::move(hook))) {}
  ~FaultHook() { ZOLTDriveSetFaultHook(std::move(previous_)); }
  FaultHook(const FaultHook&) = delete;
  FaultHook& operator=(const FaultHook&) = delete;

 private:
  ZOLTDriveFaultHook previous_;
};

// While alive, writers of this process commit and journal but do not index their own changes, as
// if each had died right after publishing its write.
class SkipOwnIndexing : public FaultHook {
 public:
  SkipOwnIndexing() : FaultHook([](const char* at) { return std::string(at) != "committed"; }) {}
};

// zolt-drive-indexer running in the background until Stop (SIGTERM) or destruction (SIGKILL).
class DaemonProcess {
 public:
  DaemonProcess(const std::string& root, std::vector<std::string> args) {
    args.insert(args.begin(), {ZOLT_DRIVE_INDEXER, "--root", root});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ScopedEnv log("ZOLT_LOG_FILE", root + "/indexer.log");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~DaemonProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // SIGTERM, then its exit status (-1 when it did not exit by itself).
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

class IndexerTest : public DriveTest {
 public:
  // {"ns", "id", "requester"}, for code outside the fixture's members (tables of lambdas).
  static Json::Value Request(const std::string& id, unsigned requester = 0) {
    return Req(id, requester);
  }

 protected:
  void SetUp() override { Configure(); }

  // indexers.conf naming `plugin` for "Tabvale" with short waits and back-off; members of `extra`
  // replace those of the namespace's entry.
  void Configure(const std::string& plugin = ZOLT_TEST_INDEXER_PLUGIN,
                 const std::string& extra = "{}") {
    Json::Value conf(Json::objectValue);
    Json::Value& ns = conf[kNs];
    ns["library"] = plugin;
    ns["reindex_marker"] = "/var/packages/Tabvale/etc/reindex";
    ns["writer_wait_ms"] = 500;
    ns["retry_min_ms"] = 50;
    ns["retry_max_ms"] = 400;
    Json::Value more = J(extra);
    for (const std::string& name : more.getMemberNames()) ns[name] = more[name];
    WriteConf(Json::toString(conf));
  }

  void WriteConf(const std::string& text, mode_t mode = 0600) {
    const std::string dir = root_.path("var/packages/ZoltDrive/etc");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/indexers.conf";
    const std::string tmp = path + ".new";
    std::ofstream(tmp) << text;
    ASSERT_EQ(::chmod(tmp.c_str(), mode), 0);
    ASSERT_EQ(::rename(tmp.c_str(), path.c_str()), 0);
  }

  std::string JournalDir(const std::string& ns = kNs) const {
    return root_.path("var/packages/ZoltDrive/target/journal/") + ns;
  }

  // Every line the plug-in recorded, in order.
  std::vector<Json::Value> Calls() const {
    std::vector<Json::Value> out;
    std::ifstream in(root_.path("test-indexer/calls.jsonl"));
    std::string line;
    while (std::getline(in, line)) out.push_back(J(line));
    return out;
  }
  // The calls of entry point `fn`, in order.
  std::vector<Json::Value> CallsOf(const std::string& fn) const {
    std::vector<Json::Value> out;
    for (Json::Value& c : Calls()) {
      if (c["fn"].asString() == fn) out.push_back(std::move(c));
    }
    return out;
  }
  // The calls that succeeded (rc 0), of entry point `fn` when given.
  std::vector<Json::Value> Handed(const std::string& fn = "") const {
    std::vector<Json::Value> out;
    for (Json::Value& c : Calls()) {
      if (c["rc"] == 0 && (fn.empty() || c["fn"].asString() == fn)) out.push_back(std::move(c));
    }
    return out;
  }
  void ClearCalls() { std::filesystem::remove(root_.path("test-indexer/calls.jsonl")); }

  // Writes a control file of the plug-in ("fail", "kill", "check"); empty text removes it.
  void Control(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(root_.path("test-indexer"));
    const std::string path = root_.path("test-indexer/" + name);
    if (text.empty()) {
      std::filesystem::remove(path);
    } else {
      std::ofstream(path) << text;
    }
  }

  // One cycle of the indexer in this process.
  ZOLTDriveIndexerReport Cycle(bool once = true) {
    ZOLTDriveIndexerOptions options;
    options.once = once;
    ZOLTDriveIndexerReport report;
    ZOLTDriveIndexerCycle(options, report);
    return report;
  }

  // The built zolt-drive-indexer with --root and `args`; its log lines go to <root>/indexer.log.
  ProgramResult Indexer(std::vector<std::string> args) {
    ScopedEnv log("ZOLT_LOG_FILE", root_.path("indexer.log"));
    args.insert(args.begin(), {ZOLT_DRIVE_INDEXER, "--root", root_.dir()});
    return RunProgram(std::move(args));
  }
  std::string IndexerLog() const {
    std::ifstream in(root_.path("indexer.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  Json::Value Status() { return ZOLTDriveIndexerStatus()[kNs]; }

  // Waits up to 20 s for `done`; true when it came.
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
  }

  // Whether some line of the log capture contains `text`.
  bool Logged(const std::string& text) const {
    for (const std::string& line : log_.lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace zoltsh::testing
