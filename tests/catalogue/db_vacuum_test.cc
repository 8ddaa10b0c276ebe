// The maintenance job: its counter, the vacuum at the threshold, files planted at its fixed
// paths, and the processes it leaves behind.
//
// The test process makes itself a child subreaper, so the job's grandchild (which does the work
// and which the job does not wait for) becomes the test's child once its own parent ended: the
// test waits for it, and so knows the job is done, and sees whether anything else was left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "catalogue_fixture.h"
#include "common/zoltsh_db.h"
#include "core/zolt_file_lock.h"
#include "core/zolt_root.h"
#include "json/json_text.h"

namespace zoltsh::testing {
namespace {

// Children of this process that are zombies (ended, not reaped).
int ZombieChildren() {
  int zombies = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  const std::string self = std::to_string(::getpid());
  while (struct dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(text.substr(paren + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state == "Z") ++zombies;
  }
  ::closedir(proc);
  return zombies;
}

class VacuumJob : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
  }
  void TearDown() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    CatalogueTest::TearDown();
  }

  std::string CounterPath() const { return ZOLTRootPath(kZOLTSHVacuumFile); }
  std::string LockPath() const { return ZOLTRootPath(kZOLTSHVacuumLockFile); }

  // Runs the job and waits until it is done. Returns how many processes the job left for the test
  // to reap: 1 (its worker, the grandchild) when it reaped its own child.
  int RunJob() {
    EXPECT_EQ(ZombieChildren(), 0);
    ZOLTSHDBCheckVaccum(nullptr);
    int reaped = 0;
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, 0)) > 0) {
      ++reaped;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    return reaped;
  }

  Json::Value Counter() const {
    Json::Value v;
    Json::fromFile(v, CounterPath());
    return v;
  }
  void WriteCounter(const std::string& text) const {
    std::ofstream out(CounterPath(), std::ios::trunc);
    out << text;
  }
  std::string VacuumedTables() {
    return db_.Value(
        "SELECT count(*) FROM pg_stat_user_tables WHERE last_vacuum IS NOT NULL AND "
        "last_analyze IS NOT NULL AND relname IN ('sheet', 'link', 'object_shortcut')");
  }
};

TEST_F(VacuumJob, CountsUpToTheThresholdThenVacuumsAndResets) {
  struct Case {
    const char* before;  // nullptr: no file
    Json::Int64 after;
    bool vacuums;
  };
  const Case cases[] = {
      {nullptr, 1, false},
      {"{\"vacuum_cnt\": 0}", 1, false},
      {"{\"vacuum_cnt\": 41}", 42, false},
      {"{\"vacuum_cnt\": 10000}", 10001, false},
      {"not json", 1, false},
      {"[1, 2]", 1, false},
      {"{\"vacuum_cnt\": \"9\"}", 1, false},
      {"{\"vacuum_cnt\": 10001}", 0, true},
      {"{\"vacuum_cnt\": 99999}", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before != nullptr ? c.before : "no file");
    ::unlink(CounterPath().c_str());
    if (c.before != nullptr) WriteCounter(c.before);
    EXPECT_EQ(RunJob(), 1) << "the job left its first child unreaped";
    EXPECT_EQ(ZombieChildren(), 0);
    EXPECT_EQ(Counter()["vacuum_cnt"], Json::Value(c.after));
    struct stat st {};
    ASSERT_EQ(0, ::lstat(CounterPath().c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(VacuumedTables() == "3", c.vacuums);
    if (c.vacuums) break;  // the statistics stay once a vacuum ran
  }
}

TEST_F(VacuumJob, OtherMembersOfTheCounterFileStay) {
  WriteCounter("{\"vacuum_cnt\": 5, \"note\": \"kept\"}");
  RunJob();
  EXPECT_EQ(Counter(), [] {
    Json::Value v;
    Json::fromString(v, "{\"vacuum_cnt\": 6, \"note\": \"kept\"}");
    return v;
  }());
}

TEST_F(VacuumJob, SuccessiveJobsCount) {
  for (int i = 0; i < 5; ++i) RunJob();
  EXPECT_EQ(Counter()["vacuum_cnt"].asInt(), 5);
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST_F(VacuumJob, LinkPlantedAtTheCounterIsReplacedNotFollowed) {
  const std::string victim = root_.path("victim");
  { std::ofstream(victim) << "precious"; }
  ASSERT_EQ(0, ::symlink(victim.c_str(), CounterPath().c_str()));
  RunJob();
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious");
  struct stat st {};
  ASSERT_EQ(0, ::lstat(CounterPath().c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is still there";
  EXPECT_EQ(Counter()["vacuum_cnt"].asInt(), 1);
}

TEST_F(VacuumJob, FifoPlantedAtTheCounterDoesNotBlockTheJob) {
  ASSERT_EQ(0, ::mkfifo(CounterPath().c_str(), 0666));
  RunJob();
  struct stat st {};
  ASSERT_EQ(0, ::lstat(CounterPath().c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Counter()["vacuum_cnt"].asInt(), 1);
}

TEST_F(VacuumJob, LinkPlantedAtTheLockIsNotFollowedAndNothingIsCounted) {
  const std::string victim = root_.path("victim");
  { std::ofstream(victim) << "precious"; }
  ASSERT_EQ(0, ::chmod(victim.c_str(), 0644));
  ASSERT_EQ(0, ::symlink(victim.c_str(), LockPath().c_str()));
  RunJob();
  std::ifstream in(victim);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious");
  struct stat st {};
  ASSERT_EQ(0, ::stat(victim.c_str(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "the lock's mode was forced on the link's target";
  EXPECT_NE(0, ::access(CounterPath().c_str(), F_OK));
}

TEST_F(VacuumJob, LockHeldElsewhereMakesTheJobGiveUp) {
  const int fd = ZOLTFileLockTimed(LockPath(), 0);
  ASSERT_GE(fd, 0);
  RunJob();  // waits 2 s for the lock, then ends without counting
  EXPECT_NE(0, ::access(CounterPath().c_str(), F_OK));
  ZOLTFileLockUnlock(fd);
  ::close(fd);
  RunJob();
  EXPECT_EQ(Counter()["vacuum_cnt"].asInt(), 1);
}

TEST_F(VacuumJob, FailedVacuumKeepsTheCountForTheNextJob) {
  WriteCounter("{\"vacuum_cnt\": 10001}");
  {
    std::ofstream out(root_.path("etc/zolt/db/SpreadSheet.password"), std::ios::trunc);
    out << "wrong\n";
  }
  RunJob();
  EXPECT_EQ(Counter()["vacuum_cnt"].asInt(), 10001);
  EXPECT_EQ(VacuumedTables(), "0");
}

}  // namespace
}  // namespace zoltsh::testing
