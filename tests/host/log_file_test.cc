// The log file that takes the log lines when no system log listens: its line format, its modes,
// rotation, identity switches, several processes at once, and the system log taking over while
// one listens.
#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/zolt_syslog.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_root.h"

namespace {

using zoltsh::testing::LogCapture;
using zoltsh::testing::ScopedEnv;
using zoltsh::testing::TempRoot;

// Matches the stamp at the head of each line: a date and time to milliseconds, then a signed
// hours:minutes offset; the part before the offset is 23 characters long, which the substr calls
// in the time zone test rely on.
constexpr char kStamp[] = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2})";

// Returns every line of `path` without its newline; a missing or unreadable file yields an empty
// vector rather than an error.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `path` without the time stamp and "prog[pid]: " when they carry this process's.
std::vector<std::string> OwnTexts(const std::string& path) {
  // Uses glibc's program_invocation_short_name, so the expected prefix is this test binary's name
  // and pid.
  std::regex own(std::string("^") + kStamp + " " + program_invocation_short_name + "\\[" +
                 std::to_string(::getpid()) + "\\]: (.*)$");
  std::vector<std::string> out;
  for (const std::string& line : ReadLines(path)) {
    std::smatch m;
    // Lines from other processes or in a wrong format are kept with a "<foreign>" marker so that
    // they make the vector comparisons fail instead of disappearing.
    out.push_back(std::regex_match(line, m, own) ? m[1].str() : "<foreign> " + line);
  }
  return out;
}

// Runs `child` in a forked process and returns its exit status (-1 when it did not exit).
template <typename F>
int InChild(F child) {
  pid_t pid = ::fork();
  // _exit skips the parent's atexit handlers and any stdio buffers inherited through fork, so the
  // child cannot flush or tear down test state twice.
  if (pid == 0) ::_exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal reports -1, which no test accepts as success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LogFileTest : public ::testing::Test {
 protected:
  // The file lives under the temporary root, so each test starts without it.
  std::string LogPath() const { return root_.path("var/log/zolt/zoltsheet.log"); }

  TempRoot root_;
  // Declared after root_, so it is set after the root exists and is restored before the root goes
  // away.
  ScopedEnv force_{"ZOLT_LOG_FILE", "1"};  // whatever listens on this machine's /dev/log
};

TEST_F(LogFileTest, EachLineCarriesTimeProgramProcessIdAndPriorityName) {
  // With the override set to "1", the path is the default one under the root and not a custom
  // file.
  EXPECT_EQ(ZOLTSyslogFilePath(), LogPath());
  struct Case {
    int priority;
    const char* text;
    const char* expected;
  } cases[] = {
      {LOG_EMERG, "e", "emerg: e"},
      {LOG_ALERT, "a", "alert: a"},
      {LOG_CRIT, "c", "crit: c"},
      {LOG_ERR, "sheet/sheet_copy:12 failed", "err: sheet/sheet_copy:12 failed"},
      {LOG_WARNING, "w", "warning: w"},
      {LOG_NOTICE, "n", "notice: n"},
      {LOG_INFO, "i", "info: i"},
      {LOG_DEBUG, "d", "debug: d"},
      {LOG_LOCAL3 | LOG_WARNING, "facility bits", "warning: facility bits"},
      {LOG_INFO, "two\nlines\n\n", "info: two#012lines"},
      {LOG_INFO, "tab\there\x7f\r", "info: tab#011here#177#015"},
      {LOG_INFO, "caf\xc3\xa9 %m as text", "info: caf\xc3\xa9 %m as text"},
  };
  // Passing the text through "%s" keeps "%m" and other percent signs in it literal, as the last
  // case expects.
  for (const Case& c : cases) ZOLTSyslog(c.priority, "%s", c.text);
  errno = ENOENT;
  // "%m" turns into the text of errno, here ENOENT, while "%s" and "%d" are handled as printf
  // would handle them.
  ZOLTSyslog(LOG_ERR, "open %s: %m (%d)", "x.json", 7);
  EXPECT_EQ(errno, ENOENT) << "errno is left as it was";
  std::string longText(5000, 'x');
  ZOLTSyslog(LOG_INFO, "%s", longText.c_str());

  std::vector<std::string> texts = OwnTexts(LogPath());
  // The two extra lines are the errno line and the 5000-character line.
  ASSERT_EQ(texts.size(), std::size(cases) + 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(texts[i], cases[i].expected);
  }
  EXPECT_EQ(texts[std::size(cases)], "err: open x.json: No such file or directory (7)");
  // The long line has to arrive whole, with no cut at some buffer size.
  EXPECT_EQ(texts.back(), "info: " + longText);
}

TEST_F(LogFileTest, TimeStampsAreLocalTimeWithTheirOffset) {
  struct Case {
    const char* tz;
    const char* offset;
  } cases[] = {{"UTC0", "+00:00"}, {"IST-5:30", "+05:30"}, {"XYZ+3", "-03:00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    {
      ScopedEnv tz("TZ", c.tz);
      ::tzset();
      auto hour = [] {
        time_t now = ::time(nullptr);
        tm local{};
        ::localtime_r(&now, &local);
        char text[32];
        std::strftime(text, sizeof(text), "%Y-%m-%dT%H", &local);
        return std::string(text);
      };
      // Taking the hour both before and after the call covers a line written just as the hour
      // turns.
      std::string before = hour();
      ZOLTSyslog(LOG_INFO, "%s", c.tz);
      std::string after = hour();
      std::string line = ReadLines(LogPath()).back();
      // Characters 23 to 28 hold the offset, right after "YYYY-MM-DDTHH:MM:SS.mmm".
      EXPECT_EQ(line.substr(23, 6), c.offset) << line;
      EXPECT_TRUE(line.substr(0, 13) == before || line.substr(0, 13) == after) << line;
    }
    ::tzset();
  }
}

TEST_F(LogFileTest, FileIsAppendedToAndNotReadableByOthers) {
  // Only var/log exists beforehand, so the modes checked below belong to the zolt directory and
  // file that logging created.
  std::filesystem::create_directories(root_.path("var/log"));
  ZOLTSyslog(LOG_INFO, "first");
  ZOLTSyslog(LOG_INFO, "second");
  struct stat st {};
  ASSERT_EQ(::stat(root_.path("var/log/zolt").c_str(), &st), 0);
  // 0750 for the directory and 0640 for the file: the others bits stay clear on both.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(::stat(LogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(OwnTexts(LogPath()), (std::vector<std::string>{"info: first", "info: second"}));
}

TEST_F(LogFileTest, TheCaptureHookWinsOverTheFile) {
  {
    LogCapture capture;
    ZOLTSyslog(LOG_ERR, "captured");
    // The capture gets the bare message, with no stamp, program or priority.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"captured"});
  }
  // A captured line never reaches the file, and the file is not even created.
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(LogFileTest, ARotatedFileIsOpenedAnewAtItsPath) {
  // Covers both common rotations: moving the file aside and deleting it.
  for (bool rename : {true, false}) {
    SCOPED_TRACE(rename ? "renamed" : "removed");
    std::string old = LogPath() + ".1";
    ZOLTSyslog(LOG_INFO, "before");
    if (rename) {
      ASSERT_EQ(::rename(LogPath().c_str(), old.c_str()), 0);
    } else {
      ASSERT_EQ(::unlink(LogPath().c_str()), 0);
    }
    // The pause of more than a second sits between the rotation and the next line; the test
    // expects "after" to reach a new file at the old path after that gap.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ZOLTSyslog(LOG_INFO, "after");
    EXPECT_EQ(OwnTexts(LogPath()), std::vector<std::string>{"info: after"});
    if (rename) {
      EXPECT_EQ(OwnTexts(old), std::vector<std::string>{"info: before"});
    }
    // Removes the new file and waits again, so the second round starts as the first did.
    ASSERT_EQ(::unlink(LogPath().c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
}

TEST_F(LogFileTest, TheFileFollowsTheRootAndZoltLogFile) {
  ZOLTSyslog(LOG_INFO, "first root");
  std::string secondPath;
  {
    // While a second TempRoot is alive, lines go to the file under that root.
    TempRoot second;
    secondPath = second.path("var/log/zolt/zoltsheet.log");
    ZOLTSyslog(LOG_INFO, "second root");
    EXPECT_EQ(OwnTexts(secondPath), std::vector<std::string>{"info: second root"});
  }
  ZOLTSyslog(LOG_INFO, "first root again");
  std::string custom = root_.path("elsewhere/custom.log");
  {
    ScopedEnv path("ZOLT_LOG_FILE", custom);
    EXPECT_EQ(ZOLTSyslogFilePath(), custom);
    ZOLTSyslog(LOG_INFO, "custom");
  }
  // The first file gets neither the second root's line nor the custom one.
  EXPECT_EQ(OwnTexts(LogPath()),
            (std::vector<std::string>{"info: first root", "info: first root again"}));
  EXPECT_EQ(OwnTexts(custom), std::vector<std::string>{"info: custom"});
}

// A worker opens the file while it is root and switches to a user later: its lines still arrive,
// also after a rotation it cannot follow as the user (the old file takes them until it can).
TEST_F(LogFileTest, LinesArriveFromAProcessThatSwitchedToAUser) {
  std::string old = LogPath() + ".1";
  std::string path = LogPath();
  int status = InChild([&] {
    // Called while still root, before the ids change.
    ZOLTSyslogPrepare();
    // Only the effective ids change; the gid goes first because once the euid is not 0 setegid
    // would be refused.
    if (::setegid(1001) != 0 || ::seteuid(1001) != 0) return 10;
    ZOLTSyslog(LOG_INFO, "as user");
    // The operator's rotation, as root.
    if (::seteuid(0) != 0 || ::rename(path.c_str(), old.c_str()) != 0 || ::seteuid(1001) != 0) {
      return 11;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ZOLTSyslog(LOG_INFO, "as user after rotation");
    // The euid goes back to 0 first, since only then may the gid change.
    if (::seteuid(0) != 0 || ::setegid(0) != 0) return 12;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ZOLTSyslog(LOG_INFO, "as root again");
    return 0;
  });
  ASSERT_EQ(status, 0);
  std::regex child(std::string("^") + kStamp + " " + program_invocation_short_name +
                   R"(\[(\d+)\]: (.*)$)");
  auto texts = [&](const std::string& file) {
    std::vector<std::string> out;
    for (const std::string& line : ReadLines(file)) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, child)) << line;
      // Lines of the parent are skipped; the size check leaves out lines that did not match at
      // all.
      if (m.size() == 3 && m[1].str() != std::to_string(::getpid())) out.push_back(m[2].str());
    }
    return out;
  };
  // After the rotation the user's line still goes to the renamed file, and only the root's later
  // line reaches the new one.
  EXPECT_EQ(texts(old),
            (std::vector<std::string>{"info: as user", "info: as user after rotation"}));
  EXPECT_EQ(texts(path), std::vector<std::string>{"info: as root again"});
}

// args is taken by value so data() gives the mutable char pointers execv wants; if exec fails the
// child exits with 127.
pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LogFileTest, LinesOfTwoProcessesLoggingAtOnceNeverInterleave) {
  // Two processes with 2000 lines each, every line more than 300 bytes, give many chances for
  // writes to overlap.
  constexpr int kLines = 2000;
  const std::string padding = [] {
    std::string p;
    // The 300 letters are a to z repeated, so "abc" is how a three-letter padding begins.
    for (int i = 0; i < 300; ++i) p += static_cast<char>('a' + i % 26);
    return p;
  }();
  pid_t first = Spawn({LOG_LINES_BIN, std::to_string(kLines), "first", "0", "300"});
  pid_t second = Spawn({LOG_LINES_BIN, std::to_string(kLines), "second", "0", "300"});
  ASSERT_EQ(Wait(first), 0);
  ASSERT_EQ(Wait(second), 0);

  std::regex line(std::string("^") + kStamp + R"( zolt_log_lines\[(\d+)\]: info: (first|second) )" +
                  R"((\d+) )" + padding + "$");
  // The next sequence number expected from each tag; one tag's lines have to appear in the order
  // it sent them.
  std::map<std::string, int> next{{"first", 0}, {"second", 0}};
  std::map<std::string, pid_t> pids{{"first", first}, {"second", second}};
  std::vector<std::string> lines = ReadLines(LogPath());
  EXPECT_EQ(lines.size(), 2u * kLines);
  int bad = 0;
  for (const std::string& text : lines) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) {
      // Only the first three mangled lines are reported, so the output stays short.
      if (++bad <= 3) ADD_FAILURE() << "mangled line: " << text.substr(0, 200);
      continue;
    }
    std::string tag = m[2].str();
    EXPECT_EQ(std::stoi(m[1].str()), pids[tag]);
    EXPECT_EQ(std::stoi(m[3].str()), next[tag]) << "lines of one process out of order";
    next[tag] = std::stoi(m[3].str()) + 1;
  }
  EXPECT_EQ(bad, 0);
  // Reaching kLines for both tags means no line was lost.
  EXPECT_EQ(next["first"], kLines);
  EXPECT_EQ(next["second"], kLines);
}

// While something listens on the machine's /dev/log the system log takes the lines; once it is
// gone they go to the file. The test makes its own /dev in a private mount namespace (root only).
TEST_F(LogFileTest, TheSystemLogTakesTheLinesWhileItListens) {
  // An empty override lets the logger choose between /dev/log and the file.
  ScopedEnv automatic("ZOLT_LOG_FILE", "");
  const std::string dev = root_.path("dev");
  int status = InChild([&] {
    // 77 tells the parent to skip, not to fail.
    if (::unshare(CLONE_NEWNS) != 0) return 77;
    // Making every mount private keeps the mounts below from reaching the machine's own mount
    // table.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mkdir(dev.c_str(), 0755) != 0 ||
        ::mount("tmpfs", dev.c_str(), "tmpfs", 0, "size=64k,mode=755") != 0) {
      return 77;
    }
    // These nodes are bound into the new /dev because the bind below hides the real one.
    for (const char* node : {"null", "zero", "random", "urandom"}) {
      std::string target = dev + "/" + node;
      // A bind mount needs an existing target, so an empty file is made first.
      std::ofstream(target).close();
      if (::mount((std::string("/dev/") + node).c_str(), target.c_str(), nullptr, MS_BIND,
                  nullptr) != 0) {
        return 20;
      }
    }
    if (::mount(dev.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0) return 21;
    int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    // Binding creates /dev/log inside the private /dev, so the logger finds a listener there.
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 22;
    // The ten second timeout stops recv from waiting forever if no line comes.
    timeval timeout{10, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // Two lines 3.5 s apart: the first while /dev/log listens, the second after it is gone.
    pid_t logger = Spawn({LOG_LINES_BIN, "2", "probe", "3500", "3"});
    char buffer[1024];
    // One byte is left free for the terminating NUL.
    ssize_t n = ::recv(sock, buffer, sizeof(buffer) - 1, 0);
    if (n <= 0) return 23;
    buffer[n] = '\0';
    if (std::strstr(buffer, "zolt_log_lines: probe 0 abc") == nullptr) return 24;
    ::close(sock);
    ::unlink("/dev/log");
    return Wait(logger) == 0 ? 0 : 25;
  });
  if (status == 77) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(status, 0);
  std::vector<std::string> lines = ReadLines(LogPath());
  // Exactly one line is expected: the first went to the socket and only the second reached the
  // file.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" zolt_log_lines["), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("]: info: probe 1 abc"), std::string::npos) << lines[0];
}

}  // namespace
