// A user's tag changes from parallel processes: the title check and the order's read-modify-write
// run under the user's lock, so one title gives one tag and no order entry is lost.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>

#include "common/named_mutex.h"
#include "tag_fixture.h"

namespace zoltsh::testing {
namespace {

constexpr int kProcesses = 6;

// Runs Create in kProcesses children at once (each waits on a pipe until all are forked); the
// children's exit codes: 0 created, else the error code - 1000.
std::vector<int> CreateInParallel(const std::function<std::string(int)>& title) {
  int go[2];
  EXPECT_EQ(0, ::pipe(go));
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      (void)!::read(go[0], &byte, 1);
      Json::Value param(Json::objectValue);
      param["requester"] = kAlice;
      param["title"] = title(i);
      Json::Value result;
      const bool ok = ZOLT_SH_TAG::Create(result, param);
      const int code = ok ? 0 : ZOLTSHErrCodeGet() - 1000;
      ZOLTSHCloseGlobalConn();
      ::_exit(code);
    }
    pids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // every child reads end-of-file at once
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

TEST_F(TagTest, ParallelCreationsOfOneTitleGiveOneTag) {
  const std::vector<int> codes = CreateInParallel([](int) { return std::string("Same"); });
  std::multiset<int> seen(codes.begin(), codes.end());
  EXPECT_EQ(seen.count(0), 1u) << AllLines();
  EXPECT_EQ(seen.count(23), static_cast<size_t>(kProcesses - 1));
  EXPECT_EQ(ZOLT_SH_TAG::GetTotal(P(kAlice)), 1);
  EXPECT_EQ(Listed(kAlice), std::vector<std::string>{"Same:0:[]"});
  EXPECT_EQ(Order(kAlice).size(), 1u);
}

TEST_F(TagTest, ParallelCreationsAllEndUpInTheOrder) {
  const std::vector<int> codes = CreateInParallel([](int i) { return "Tag " + std::to_string(i); });
  EXPECT_EQ(codes, std::vector<int>(kProcesses, 0)) << AllLines();
  EXPECT_EQ(ZOLT_SH_TAG::GetTotal(P(kAlice)), kProcesses);
  const Json::Value order = Order(kAlice);
  std::set<std::string> ordered;
  for (const Json::Value& id : order) ordered.insert(id.asString());
  EXPECT_EQ(order.size(), static_cast<unsigned>(kProcesses));
  EXPECT_EQ(ordered.size(), static_cast<size_t>(kProcesses));
  std::vector<ZOLT_SH_TAG*> tags;
  ASSERT_EQ(ZOLT_SH_TAG::List(tags, P(kAlice)), kProcesses);
  for (ZOLT_SH_TAG* tag : tags) EXPECT_EQ(ordered.count(tag->GetObjectId()), 1u);
  // The catalogue's positions follow the order: 0 .. n-1, each once.
  std::set<uint64_t> positions;
  for (ZOLT_SH_TAG* tag : tags) positions.insert(tag->GetPosition());
  EXPECT_EQ(positions.size(), static_cast<size_t>(kProcesses));
  EXPECT_EQ(*positions.rbegin(), static_cast<uint64_t>(kProcesses - 1));
  ZOLT_SH_TAG::Destruct(tags);
}

// The lock is the user's: while it is held, his change waits and another user's does not.
TEST_F(TagTest, ChangesWaitForTheUsersLockOnly) {
  auto lock = std::make_unique<utils::NamedMutex>("Tabvale_tag_" + std::to_string(kAlice));
  ASSERT_TRUE(lock->Acquire(0));
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ok = !NewTag(kAlice, "Waited").empty();
    ZOLTSHCloseGlobalConn();
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  EXPECT_NE(NewTag(kBob, "Free"), "") << AllLines();
  ::usleep(300000);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "Alice's change did not wait for her lock";
  EXPECT_EQ(ZOLT_SH_TAG::GetTotal(P(kAlice)), 0);
  lock.reset();
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Listed(kAlice), std::vector<std::string>{"Waited:0:[]"});
}

}  // namespace
}  // namespace zoltsh::testing
