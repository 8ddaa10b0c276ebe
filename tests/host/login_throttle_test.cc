// The login throttle on its own, with a clock the test moves.
#include "host/login_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace {

using ZOLT::Host::LoginThrottle;
using namespace std::chrono_literals;

// Fixture whose `now_` is the throttle's only clock, so time moves only when a test adds to it;
// `log_` collects the throttle's log lines so tests can count its warnings.
class LoginThrottleTest : public ::testing::Test {
 protected:
  // Builds a throttle whose clock lambda captures `this` and reads `now_` on every call, so later
  // changes to `now_` are seen at once; the throttle must not outlive the fixture.
  LoginThrottle Make(size_t capacity = LoginThrottle::kDefaultCapacity) {
    return LoginThrottle([this] { return now_; }, capacity);
  }
  // One attempt that is admitted and fails.
  static void FailOnce(LoginThrottle& throttle, const std::string& account) {
    // An ASSERT in a void helper returns only from the helper, so callers keep running after an
    // unexpected refusal; the failure is still recorded.
    ASSERT_EQ(throttle.RetryAfter(account), std::nullopt);
    throttle.Failed(account);
  }
  // `times` failed attempts, each after waiting out the lock-out.
  void FailWaiting(LoginThrottle& throttle, const std::string& account, int times) {
    for (int i = 0; i < times; ++i) {
      // Advances the clock by each returned wait until the name is admitted, so every failure
      // counted here is an admitted one.
      while (std::optional<int> wait = throttle.RetryAfter(account)) {
        now_ += std::chrono::seconds(*wait);
      }
      throttle.Failed(account);
    }
  }

  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
  zoltsh::testing::LogCapture log_;
};

TEST_F(LoginThrottleTest, FiveFreeFailuresThenLocksDoublingUpToTheCap) {
  LoginThrottle throttle = Make();
  // The lock-out after the n-th consecutive failure (0: none).
  const int kLockAfter[] = {0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
  std::optional<int> expected;
  for (size_t n = 1; n <= std::size(kLockAfter); ++n) {
    SCOPED_TRACE("attempt " + std::to_string(n));
    std::optional<int> wait = throttle.RetryAfter("alice");
    ASSERT_EQ(wait, expected);
    if (wait) {
      // Refused attempts do not count: the lock-out does not grow while waiting.
      now_ += std::chrono::seconds(*wait) - 1ms;
      EXPECT_EQ(throttle.RetryAfter("alice"), 1);
      now_ += 1ms;
      ASSERT_EQ(throttle.RetryAfter("alice"), std::nullopt);
    }
    throttle.Failed("alice");
    // `expected` changes only on non-zero entries, because failures 1 to 5 leave the name free.
    if (kLockAfter[n - 1] != 0) expected = kLockAfter[n - 1];
  }
  EXPECT_EQ(throttle.RetryAfter("alice"), 300);
  EXPECT_EQ(log_.lines().size(), 11u) << "one warning per locking failure";
  EXPECT_NE(log_.lines().back().find("[alice] locked for 300 s after 16 failures"),
            std::string::npos)
      << log_.lines().back();
}

TEST_F(LoginThrottleTest, RetryAfterIsTheRemainingTimeRoundedUp) {
  LoginThrottle throttle = Make();
  // The 8th failure locks for kLockAfter[7] = 4 s.
  FailWaiting(throttle, "bob", 8);  // locked for 4 s from now
  struct Case {
    std::chrono::milliseconds elapsed;
    std::optional<int> wait;
  } cases[] = {{0ms, 4}, {1ms, 4}, {1500ms, 3}, {3000ms, 1}, {3999ms, 1}, {4000ms, std::nullopt}};
  // `elapsed` is measured from the lock; `at` keeps the previous value so the clock moves by the
  // difference. For example, 1500 ms leaves 2.5 s, reported as 3, and 3999 ms leaves 1 ms,
  // reported as 1.
  std::chrono::milliseconds at{0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    now_ += c.elapsed - at;
    at = c.elapsed;
    EXPECT_EQ(throttle.RetryAfter("bob"), c.wait);
  }
}

TEST_F(LoginThrottleTest, SuccessResetsAndNamesAreIndependent) {
  LoginThrottle throttle = Make();
  // Six failures per name: the 6th brings a 1 s lock-out, and each name keeps its own count.
  for (int i = 0; i < 6; ++i) FailOnce(throttle, "alice");
  for (int i = 0; i < 6; ++i) FailOnce(throttle, "no such user");
  EXPECT_EQ(throttle.RetryAfter("alice"), 1);
  EXPECT_EQ(throttle.RetryAfter("no such user"), 1) << "unknown names are throttled the same";
  EXPECT_EQ(throttle.RetryAfter("Alice"), std::nullopt) << "names as typed";
  throttle.Failed("Alice");

  now_ += 1s;
  ASSERT_EQ(throttle.RetryAfter("alice"), std::nullopt);
  // Succeeded clears the count, so five more failures are free and only the 6th locks again.
  throttle.Succeeded("alice");
  for (int i = 0; i < 5; ++i) FailOnce(throttle, "alice");  // free again
  ASSERT_EQ(throttle.RetryAfter("alice"), std::nullopt);
  throttle.Failed("alice");
  EXPECT_EQ(throttle.RetryAfter("alice"), 1) << "the count started afresh";
}

TEST_F(LoginThrottleTest, ConcurrentAttemptsCannotAllPassBeforeTheFirstFails) {
  LoginThrottle throttle = Make();
  // An admitted check counts as a failure still in progress, so five admitted checks use up the
  // five free failures before any outcome arrives.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(throttle.RetryAfter("carol"), std::nullopt);
  EXPECT_EQ(throttle.RetryAfter("carol"), 1) << "five checks already running";
  throttle.Failed("carol");
  EXPECT_EQ(throttle.RetryAfter("carol"), 1) << "1 failure + 4 running use up the free ones";
  for (int i = 0; i < 4; ++i) throttle.Failed("carol");
  // After five failures, one check at a time is admitted, and the next is refused while it runs.
  ASSERT_EQ(throttle.RetryAfter("carol"), std::nullopt) << "one at a time after the free ones";
  EXPECT_EQ(throttle.RetryAfter("carol"), 1);
  throttle.Failed("carol");
  EXPECT_EQ(throttle.RetryAfter("carol"), 1) << "locked after the 6th failure";

  // An attempt whose outcome never came does not block its name for ever.
  now_ += 1s;
  ASSERT_EQ(throttle.RetryAfter("carol"), std::nullopt);
  EXPECT_EQ(throttle.RetryAfter("carol"), 1);
  now_ += LoginThrottle::kPendingTimeout + 1s;
  EXPECT_EQ(throttle.RetryAfter("carol"), std::nullopt);
}

// Eight threads make 500 attempts each with the clock stopped. Exactly 6 admissions, the five free
// ones plus one, show that checks and failures are counted atomically.
TEST_F(LoginThrottleTest, ManyThreadsGetExactlyTheAllowedChecks) {
  LoginThrottle throttle = Make();
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (throttle.RetryAfter("dave")) continue;
        ++admitted;
        throttle.Failed("dave");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The clock stands still: five free failures, one more check, then locked.
  EXPECT_EQ(admitted.load(), 6);
}

TEST_F(LoginThrottleTest, RemembersAtMostCapacityNamesDroppingTheLeastRecentlyUsed) {
  LoginThrottle throttle = Make(3);
  // Six waiting failures leave the name locked for 1 s, and the clock does not move after that.
  auto lock = [&](const std::string& name) { FailWaiting(throttle, name, 6); };
  lock("a");
  lock("b");
  EXPECT_EQ(throttle.RetryAfter("a"), 1);  // "a" is now the most recent
  lock("c");
  lock("d");  // drops "b", the least recently used
  // The size stays at capacity 3, both after the eviction and after the lookup of the forgotten
  // "b".
  EXPECT_EQ(throttle.size(), 3u);
  EXPECT_EQ(throttle.RetryAfter("a"), 1);
  EXPECT_EQ(throttle.RetryAfter("c"), 1);
  EXPECT_EQ(throttle.RetryAfter("d"), 1);
  EXPECT_EQ(throttle.RetryAfter("b"), std::nullopt) << "forgotten";
  EXPECT_EQ(throttle.size(), 3u);

  // Names longer than any account share their first kMaxKeyLength bytes.
  std::string longName(LoginThrottle::kMaxKeyLength, 'x');
  lock(longName + "1");
  EXPECT_EQ(throttle.RetryAfter(longName + "2"), 1);
}

}  // namespace
