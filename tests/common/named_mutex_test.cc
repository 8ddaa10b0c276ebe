// The named lock across real processes, its file naming and its refusal of planted links.
#include "common/named_mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runas.h"
#include "core/zolt_file_lock.h"
#include "gtest/gtest.h"
#include "support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using zoltsh::utils::NamedMutex;

constexpr int kShort = 100000;  // 0.1 s
constexpr int kLong = 5000000;  // what the snapshot service waits

// errno is process-wide and std::filesystem::remove_all (the TempRoot clean-up) leaves it set:
// declared before the root, this clears it after the root is gone, for the suites that follow.
struct ClearErrnoAfterward {
  ~ClearErrnoAfterward() { errno = 0; }
};

// A child process that runs `fn` and reports its result (0 success) through the exit status. The
// pipes let the test order what parent and child do.
class Child {
 public:
  explicit Child(const std::function<int(int toParent, int fromParent)>& fn) {
    if (::pipe(up_) != 0 || ::pipe(down_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up_[0]);
      ::close(down_[1]);
      ::_exit(fn(up_[1], down_[0]));
    }
    ::close(up_[1]);
    ::close(down_[0]);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(up_[0]);
    ::close(down_[1]);
  }
  // Waits for one byte from the child; false when it died first.
  bool Read() {
    char c;
    return ::read(up_[0], &c, 1) == 1;
  }
  void Send() { EXPECT_EQ(1, ::write(down_[1], "x", 1)); }
  int Wait() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }

  static void Tell(int fd) {
    if (::write(fd, "x", 1) != 1) ::_exit(99);
  }
  static void Await(int fd) {
    char c;
    if (::read(fd, &c, 1) != 1) ::_exit(98);
  }

 private:
  pid_t pid_ = -1;
  int up_[2] = {-1, -1};
  int down_[2] = {-1, -1};
};

// An appliance root with its world-writable /tmp.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.path("tmp"));
    ::chmod(root_.path("tmp").c_str(), 01777);
  }
  std::string LockDir() const { return root_.path("tmp/.zoltsh_lock"); }
  ClearErrnoAfterward clearErrno_;
  zoltsh::testing::TempRoot root_;
};

TEST(NamedMutexNameTest, EncodesEveryByteOutsideTheSafeSet) {
  struct Case {
    std::string name;
    std::string encoded;
  };
  const Case cases[] = {
      {"803f1a-B_9", "803f1a-B_9"},
      {"../../etc/passwd", "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
      {"a b%", "a%20b%25"},
      {std::string("a\0b", 3), "a%00b"},
      {"\xC3\xA9", "%C3%A9"},
      {"..", "%2E%2E"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(c.encoded, NamedMutex::EncodeName(c.name));
  }
  // Different names never share a lock file.
  EXPECT_NE(NamedMutex::EncodeName("a/b"), NamedMutex::EncodeName("a%2Fb"));
}

// Names whose encoded form is longer than 128 bytes become "sha256=" and the digest: file names
// stay bounded, and a digest form is never the encoded form of another name.
TEST(NamedMutexNameTest, LongNamesBecomeABoundedDigest) {
  const std::string digestOfA10000 =
      "sha256=27dd1f61b867b6a0f6e9d8a41c43231de52107e53ae424de8f847b821db4b711";
  struct Case {
    const char* what;
    std::string name;
    bool readable;  // the %XX form is kept
  };
  const Case cases[] = {
      {"128 plain bytes", std::string(128, 'a'), true},
      {"129 plain bytes", std::string(129, 'a'), false},
      {"42 slashes: 126 encoded", std::string(42, '/'), true},
      {"43 slashes: 129 encoded", std::string(43, '/'), false},
      {"10,000 bytes", std::string(10000, 'a'), false},
      {"10,000 NULs", std::string(10000, '\0'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string encoded = NamedMutex::EncodeName(c.name);
    EXPECT_LE(encoded.size(), NamedMutex::kMaxEncodedName);
    if (c.readable) {
      EXPECT_EQ(encoded.find('='), std::string::npos);
    } else {
      EXPECT_EQ(encoded.rfind("sha256=", 0), 0u) << encoded;
      EXPECT_EQ(encoded.size(), 7u + 64u);
    }
  }
  EXPECT_EQ(NamedMutex::EncodeName(std::string(10000, 'a')), digestOfA10000);
  // Names differing in their last byte only get different files.
  EXPECT_NE(NamedMutex::EncodeName(std::string(9999, 'a') + "b"), digestOfA10000);
  // A name that looks like a digest form is encoded, so it cannot take a long name's file.
  EXPECT_EQ(NamedMutex::EncodeName(digestOfA10000),
            "sha256%3D27dd1f61b867b6a0f6e9d8a41c43231de52107e53ae424de8f847b821db4b711");
}

TEST_F(NamedMutexTest, LockFileStaysInTheLockDirectory) {
  EXPECT_FALSE(fs::exists(LockDir()));
  for (const char* name : {"../../escaped", "/abs/path", "..", "a/../../b"}) {
    SCOPED_TRACE(name);
    NamedMutex m(name);
    EXPECT_EQ(fs::path(LockDir()), fs::path(m.Path()).parent_path());
    ASSERT_TRUE(m.Acquire(0));
    EXPECT_TRUE(fs::is_regular_file(m.Path()));
  }
  struct stat st;
  ASSERT_EQ(0, ::stat(LockDir().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_FALSE(fs::exists(root_.path("escaped.mutex")));
  EXPECT_FALSE(fs::exists(root_.path("tmp/escaped.mutex")));
  EXPECT_EQ(LockDir() + "/803f1a.mutex", NamedMutex("803f1a").Path());
}

TEST_F(NamedMutexTest, NeverFollowsOrTruncatesWhatIsAtTheLockPath) {
  NamedMutex m("obj");
  const std::string victim = root_.path("victim");
  std::ofstream(victim) << "keep";
  ASSERT_EQ(0, ::symlink(victim.c_str(), m.Path().c_str()));
  EXPECT_FALSE(m.Acquire(kShort));
  EXPECT_FALSE(m.IsHeld());
  fs::remove(m.Path());
  // A symbolic link to a file that does not exist yet is not created through either.
  const std::string absent = root_.path("created-through-link");
  ASSERT_EQ(0, ::symlink(absent.c_str(), m.Path().c_str()));
  EXPECT_FALSE(m.Acquire(0));
  EXPECT_FALSE(fs::exists(absent));
  fs::remove(m.Path());
  // A FIFO would block an open: refused.
  ASSERT_EQ(0, ::mkfifo(m.Path().c_str(), 0644));
  EXPECT_FALSE(m.Acquire(0));
  fs::remove(m.Path());

  // An existing lock file is used as it is, never truncated: only its first 8 bytes, the ticket
  // counter, change.
  std::ofstream(m.Path()) << "counter:content";
  ASSERT_TRUE(m.Acquire(0));
  m.Release();
  std::ifstream in(m.Path());
  std::string text;
  in >> text;
  EXPECT_EQ("content", text.substr(8));
  EXPECT_EQ("keep", [&] {
    std::ifstream v(victim);
    std::string s;
    v >> s;
    return s;
  }());
}

// Whatever is at the lock folder's place and is not root's own folder is refused, and nothing is
// created through it.
TEST_F(NamedMutexTest, LockFolderThatIsNotRootsOwnIsRefused) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to a folder",
       [&] {
         fs::create_directories(root_.path("elsewhere"));
         ASSERT_EQ(0, ::symlink(root_.path("elsewhere").c_str(), LockDir().c_str()));
       }},
      {"a file", [&] { std::ofstream(LockDir()) << "x"; }},
      {"another user's folder",
       [&] {
         fs::create_directory(LockDir());
         if (root) {
           ASSERT_EQ(0, ::chown(LockDir().c_str(), 4242, 4242));
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!root && std::string(c.what) == "another user's folder") continue;
    c.plant();
    NamedMutex m("obj");
    EXPECT_FALSE(m.Acquire(0));
    EXPECT_FALSE(fs::exists(root_.path("elsewhere/obj.mutex")));
    fs::remove_all(LockDir());
  }
}

// The folder is root's alone (0700) and so are the files (0600): no other account can open a lock
// file, not even read-only, and so none can hold a document's lock.
TEST_F(NamedMutexTest, OnlyRootCanOpenTheLockFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as root";
  ::chmod(root_.dir().c_str(), 0755);
  NamedMutex m("803f1a");
  ASSERT_TRUE(m.Acquire(0));
  m.Release();
  struct stat st;
  ASSERT_EQ(0, ::stat(LockDir().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_EQ(0u, st.st_uid);
  ASSERT_EQ(0, ::stat(m.Path().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(0u, st.st_uid);
  IF_RUN_AS(4242, 4242) {
    EXPECT_EQ(-1, ::open(m.Path().c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(EACCES, errno);
    EXPECT_EQ(-1,
              ::open((LockDir() + "/other.mutex").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  }
}

// A folder and files that an earlier version left readable by everyone are narrowed on use.
TEST_F(NamedMutexTest, WiderFolderAndFilesAreNarrowed) {
  fs::create_directory(LockDir());
  ::chmod(LockDir().c_str(), 0755);
  const std::string file = LockDir() + "/803f1a.mutex";
  std::ofstream(file).close();
  ::chmod(file.c_str(), 0644);
  NamedMutex m("803f1a");
  ASSERT_TRUE(m.Acquire(0));
  struct stat st;
  ASSERT_EQ(0, ::stat(LockDir().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

// A root without "tmp" gets the folder with its parents; so does one whose folder went away
// after the lock object was made.
TEST(NamedMutexRootTest, LockFolderIsMadeWithItsParents) {
  ClearErrnoAfterward clearErrno;
  zoltsh::testing::TempRoot root;
  const std::string dir = root.path("tmp/.zoltsh_lock");
  {
    NamedMutex m("803f1a");
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(m.Acquire(0));
  }
  NamedMutex later("803f1a");
  fs::remove_all(root.path("tmp"));
  ASSERT_TRUE(later.Acquire(0));
  struct stat st;
  ASSERT_EQ(0, ::stat(dir.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  // A long name has a bounded file of its own.
  NamedMutex longName(std::string(10000, 'x'));
  ASSERT_TRUE(longName.Acquire(0));
  EXPECT_EQ(fs::path(longName.Path()).parent_path(), fs::path(dir));
  EXPECT_LE(fs::path(longName.Path()).filename().string().size(), 128u + 6u);
}

TEST_F(NamedMutexTest, SecondProcessTimesOutThenGetsTheLockAfterRelease) {
  NamedMutex held("803f1a");
  ASSERT_TRUE(held.Acquire(0));

  Child blocked([](int, int) {
    NamedMutex m("803f1a");
    return m.Acquire(kShort) ? 1 : 0;  // must time out
  });
  EXPECT_EQ(0, blocked.Wait());

  // A waiter gets the lock as soon as the holder releases it.
  Child waiter([](int up, int) {
    NamedMutex m("803f1a");
    Child::Tell(up);
    return m.Acquire(kLong) ? 0 : 1;
  });
  ASSERT_TRUE(waiter.Read());
  ::usleep(50000);
  held.Release();
  EXPECT_FALSE(held.IsHeld());
  EXPECT_EQ(0, waiter.Wait());

  // Other names are independent.
  Child other([](int, int) {
    NamedMutex m("other");
    return m.Acquire(0) ? 0 : 1;
  });
  EXPECT_EQ(0, other.Wait());
}

TEST_F(NamedMutexTest, HolderThatDiesReleasesTheLock) {
  Child holder([](int up, int down) {
    NamedMutex m("803f1a");
    if (!m.Acquire(0)) return 1;
    Child::Tell(up);
    Child::Await(down);  // holds until killed
    return 0;
  });
  ASSERT_TRUE(holder.Read());
  NamedMutex m("803f1a");
  EXPECT_FALSE(m.Acquire(kShort));
  holder.Kill();
  EXPECT_TRUE(m.Acquire(kLong));
}

TEST_F(NamedMutexTest, NotReentrantWithinAProcess) {
  NamedMutex a("803f1a");
  NamedMutex b("803f1a");
  ASSERT_TRUE(a.Acquire(0));
  EXPECT_FALSE(b.Acquire(kShort));
  a.Release();
  EXPECT_TRUE(b.Acquire(0));
}

TEST_F(NamedMutexTest, ReleaseTwiceClosesTheDescriptorOnce) {
  int reused = -1;
  {
    NamedMutex m("803f1a");
    ASSERT_TRUE(m.Acquire(0));
    m.Release();
    m.Release();
    // The number the lock used is free again; whoever gets it must keep it after destruction.
    reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reused, 0);
  }
  EXPECT_NE(-1, ::fcntl(reused, F_GETFD));
  ::close(reused);
  NamedMutex again("803f1a");
  EXPECT_TRUE(again.Acquire(0));
}

TEST_F(NamedMutexTest, UsersShareLocksMadeByOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "runs as root";
  ::chmod(root_.dir().c_str(), 0755);
  // The first user to lock a name makes the directory and the file; another user can still lock.
  IF_RUN_AS(4242, 4242) {
    NamedMutex m("803f1a");
    EXPECT_TRUE(m.Acquire(0));
    EXPECT_EQ(4242u, geteuid());
  }
  struct stat st;
  ASSERT_EQ(0, ::stat(LockDir().c_str(), &st));
  EXPECT_EQ(0u, st.st_uid);
  IF_RUN_AS(4343, 4343) {
    NamedMutex m("803f1a");
    EXPECT_TRUE(m.Acquire(0));
    NamedMutex n("new-one");
    EXPECT_TRUE(n.Acquire(0));
  }
}

// The tickets handed out so far on a lock file: its first 8 bytes, little-endian.
uint64_t TicketsTaken(const std::string& path) {
  unsigned char bytes[8] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = ::pread(fd, bytes, sizeof(bytes), 0);
  ::close(fd);
  uint64_t value = 0;
  for (int i = n > 0 ? static_cast<int>(n) - 1 : -1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Waits (at most 10 s) until `count` tickets of the lock file were taken: the last waiter started
// is in the queue.
bool AwaitTickets(const std::string& path, uint64_t count) {
  for (int i = 0; i < 10000; ++i) {
    if (TicketsTaken(path) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// What a pipe received, up to `count` bytes.
std::string ReadAll(int fd, size_t count) {
  std::string out;
  char c;
  while (out.size() < count && ::read(fd, &c, 1) == 1) out.push_back(c);
  return out;
}

// Waiters in separate processes, each queued after the one before, get the lock in that order
// once the holder lets go, although each could grab it in any gap.
TEST_F(NamedMutexTest, WaitingProcessesAreServedInTheOrderTheyCame) {
  constexpr int kWaiters = 5;
  NamedMutex held("803f1a");
  ASSERT_TRUE(held.Acquire(0));
  int order[2];
  ASSERT_EQ(0, ::pipe(order));
  std::vector<std::unique_ptr<Child>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::make_unique<Child>([i, &order](int, int) {
      NamedMutex m("803f1a");
      if (!m.Acquire(kLong)) return 1;
      const char c = static_cast<char>('0' + i);
      if (::write(order[1], &c, 1) != 1) return 2;
      ::usleep(2000);
      return 0;
    }));
    ASSERT_TRUE(AwaitTickets(held.Path(), 2 + i));
  }
  held.Release();
  for (auto& w : waiters) EXPECT_EQ(0, w->Wait());
  EXPECT_EQ("01234", ReadAll(order[0], kWaiters));
  ::close(order[0]);
  ::close(order[1]);
}

// The same for threads of one process, each with a lock object (and descriptor) of its own.
TEST_F(NamedMutexTest, WaitingThreadsAreServedInTheOrderTheyCame) {
  constexpr int kWaiters = 5;
  NamedMutex held("803f1a");
  ASSERT_TRUE(held.Acquire(0));
  std::mutex mutex;
  std::string order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([i, &mutex, &order] {
      NamedMutex m("803f1a");
      if (!m.Acquire(kLong)) return;
      std::lock_guard<std::mutex> guard(mutex);
      order.push_back(static_cast<char>('0' + i));
    });
    if (!AwaitTickets(held.Path(), 2 + i)) ADD_FAILURE() << "waiter " << i << " not queued";
  }
  held.Release();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ("01234", order);
}

// A waiter that dies or gives up leaves the queue: the one after it is served as soon as those
// before it are done, and still not before them.
TEST_F(NamedMutexTest, WaiterThatDiesOrGivesUpDoesNotHoldUpTheOthers) {
  NamedMutex held("803f1a");
  ASSERT_TRUE(held.Acquire(0));
  int order[2];
  ASSERT_EQ(0, ::pipe(order));
  auto waiter = [&order](char mark, int timeout) {
    return [mark, timeout, &order](int, int) {
      NamedMutex m("803f1a");
      if (!m.Acquire(timeout)) return 3;
      if (::write(order[1], &mark, 1) != 1) return 2;
      return 0;
    };
  };
  Child first(waiter('A', kLong));
  ASSERT_TRUE(AwaitTickets(held.Path(), 2));
  Child dying(waiter('B', kLong));
  ASSERT_TRUE(AwaitTickets(held.Path(), 3));
  Child givingUp(waiter('C', kShort));
  ASSERT_TRUE(AwaitTickets(held.Path(), 4));
  Child last(waiter('D', kLong));
  ASSERT_TRUE(AwaitTickets(held.Path(), 5));

  dying.Kill();
  EXPECT_EQ(3, givingUp.Wait()) << "C timed out";
  held.Release();
  EXPECT_EQ(0, first.Wait());
  EXPECT_EQ(0, last.Wait());
  EXPECT_EQ("AD", ReadAll(order[0], 2));
  ::close(order[0]);
  ::close(order[1]);
}

// Release frees the lock also while a child forked during the hold keeps the descriptor (the
// child shares the open file, and with it the lock, until it exits).
TEST_F(NamedMutexTest, ReleaseFreesTheLockWhileAForkedChildLives) {
  NamedMutex held("803f1a");
  ASSERT_TRUE(held.Acquire(0));
  Child sleeper([](int up, int down) {
    Child::Tell(up);
    Child::Await(down);
    return 0;
  });
  ASSERT_TRUE(sleeper.Read());
  held.Release();
  NamedMutex next("803f1a");
  EXPECT_TRUE(next.Acquire(kShort));
  sleeper.Send();
  EXPECT_EQ(0, sleeper.Wait());
}

TEST(FileLockTest, TimedLockWaitsAtMostTheTimeout) {
  ClearErrnoAfterward clearErrno;
  zoltsh::testing::TempRoot root;
  const std::string path = root.path("a.lock");
  int fd = ZOLTFileLockTimed(path, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(-1, ZOLTFileLockTimed(path, kShort));
  EXPECT_EQ(-1, ZOLTFileLockTimed(root.path("missing/dir/a.lock"), 0));
  ::close(fd);
  fd = ZOLTFileLockTimed(path, kShort);
  EXPECT_GE(fd, 0);
  ::close(fd);
}

// The lock file must be the caller's own regular file, opened without following a link at the
// file's or at its folder's place.
TEST(FileLockTest, OpensOnlyTheCallersOwnRegularFile) {
  ClearErrnoAfterward clearErrno;
  zoltsh::testing::TempRoot root;
  fs::create_directories(root.path("real"));
  ASSERT_EQ(0, ::symlink(root.path("real").c_str(), root.path("linked").c_str()));
  EXPECT_EQ(-1, ZOLTFileLockOpen(root.path("linked/a.lock")));
  EXPECT_FALSE(fs::exists(root.path("real/a.lock")));
  ASSERT_EQ(0, ::mkfifo(root.path("fifo").c_str(), 0600));
  EXPECT_EQ(-1, ZOLTFileLockOpen(root.path("fifo")));
  if (geteuid() == 0) {
    std::ofstream(root.path("theirs")).close();
    ASSERT_EQ(0, ::chown(root.path("theirs").c_str(), 4242, 4242));
    EXPECT_EQ(-1, ZOLTFileLockOpen(root.path("theirs")));
  }
  const int fd = ZOLTFileLockOpen(root.path("mine"));
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(0, ::fstat(fd, &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ::close(fd);
}

}  // namespace
