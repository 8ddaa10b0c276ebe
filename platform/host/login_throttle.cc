/*
 * Throttles logins with one entry per account name, kept in a list ordered by last use and a map
 * from name to list position, all guarded by one mutex. RetryAfter refuses an attempt or admits it
 * and counts it as pending, and Failed or Succeeded settles it. Touch moves each used entry to the
 * front and drops the least recent entry when the list is full.
 */
#include "host/login_throttle.h"

#include <algorithm>

#include "core/zolt_syslog.h"

namespace ZOLT::Host {
namespace {

// Failures beyond this are not counted: the lock-out is at its cap long before.
constexpr int kMaxCounted = 1000;

// Example with kFreeFailures 5: failure 6 locks for 1 s, 7 for 2 s, 14 for 256 s, and 15 or more
// for 300 s.
int LockSeconds(int failures) {
  int beyond = failures - LoginThrottle::kFreeFailures;  // 1 for the first locking failure
  if (beyond <= 0) return 0;
  if (beyond > 9) return LoginThrottle::kMaxLockSeconds;  // 2^9 s is over the cap
  return std::min(1 << (beyond - 1), LoginThrottle::kMaxLockSeconds);
}

}  // namespace

// capacity is raised to at least 1, so Touch always has room for the entry it returns.
LoginThrottle::LoginThrottle(Clock clock, size_t capacity)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      capacity_(std::max<size_t>(capacity, 1)) {}

std::string LoginThrottle::KeyOf(const std::string& account) {
  // Names longer than kMaxKeyLength share the entry of their prefix.
  return account.substr(0, kMaxKeyLength);
}

LoginThrottle::Entry& LoginThrottle::Touch(const std::string& key) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    // splice moves the node without copying, so the iterator stored in index_ stays valid.
    order_.splice(order_.begin(), order_, it->second);
    return order_.front();
  }
  if (index_.size() >= capacity_) {
    // The key is erased before pop_back destroys it.
    index_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.emplace_front();
  order_.front().key = key;
  index_.emplace(key, order_.begin());
  return order_.front();
}

void LoginThrottle::EndPending(Entry& entry, TimePoint now) {
  // Only the latest admission time is kept, so every pending attempt is forgotten together once
  // the latest one is older than kPendingTimeout.
  if (entry.pending > 0 && now - entry.lastAdmitted > kPendingTimeout) entry.pending = 0;
}

std::optional<int> LoginThrottle::RetryAfter(const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  TimePoint now = clock_();
  Entry& entry = Touch(KeyOf(account));
  EndPending(entry, now);
  if (now < entry.lockedUntil) {
    auto wait = std::chrono::ceil<std::chrono::seconds>(entry.lockedUntil - now).count();
    // Rounded up and kept at least 1, so a caller is never told to wait 0 s.
    return static_cast<int>(std::max<decltype(wait)>(wait, 1));
  }
  // Example: with 4 failures and none pending, an attempt is admitted; a second one, with 4 + 1 =
  // 5 counted, is told to wait 1 s until the first ends.
  if (entry.failures + entry.pending < kFreeFailures || entry.pending == 0) {
    ++entry.pending;
    entry.lastAdmitted = now;
    return std::nullopt;
  }
  return 1;  // another attempt for this name is being checked right now
}

void LoginThrottle::Failed(const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  TimePoint now = clock_();
  Entry& entry = Touch(KeyOf(account));
  EndPending(entry, now);
  // If EndPending already cleared the count, pending stays at 0.
  if (entry.pending > 0) --entry.pending;
  entry.failures = std::min(entry.failures + 1, kMaxCounted);
  int seconds = LockSeconds(entry.failures);
  if (seconds == 0) return;
  // max keeps a longer lock that is already set.
  entry.lockedUntil = std::max(entry.lockedUntil, now + std::chrono::seconds(seconds));
  ZOLTSyslog(LOG_WARNING,
             "host/login_throttle:%d logins for [%s] locked for %d s after %d failures", __LINE__,
             entry.key.c_str(), seconds, entry.failures);
}

void LoginThrottle::Succeeded(const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(KeyOf(account));
  if (it == index_.end()) return;
  order_.erase(it->second);
  index_.erase(it);
}

size_t LoginThrottle::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.size();
}

}  // namespace ZOLT::Host
