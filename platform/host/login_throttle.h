// Slows down repeated failed logins per account, so that guessing a password costs time.
//
// Keyed by the account name as typed, known or not, so probing names is throttled like guessing
// passwords. Policy: the first kFreeFailures consecutive failures of a name are free; each further
// failure locks the name for 1 s, 2 s, 4 s, ... (doubling, at most kMaxLockSeconds). A success
// resets the name. While a name is locked, RetryAfter refuses an attempt at once, so the caller
// answers without computing the password hash.
//
// Concurrent attempts: RetryAfter admits an attempt and counts it as pending until Failed or
// Succeeded. Pending attempts use up the free failures like failures do, and once those are used
// up only one attempt at a time is admitted, so many simultaneous guesses cannot all pass before
// the first one failed. A pending attempt whose outcome never came is forgotten after
// kPendingTimeout.
//
// Memory: at most `capacity` names (default kDefaultCapacity); when a new name would exceed it,
// the name used least recently is dropped (its failures are forgotten).
//
// Ownership: one instance lives in the host's parent process for the process's lifetime; names are
// copied (at most kMaxKeyLength bytes of each; longer names cannot be accounts).
// Failure: none; every call succeeds. A name becoming locked is logged as a warning.
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace ZOLT::Host {

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kFreeFailures = 5;
  static constexpr int kMaxLockSeconds = 300;
  static constexpr size_t kDefaultCapacity = 10000;
  static constexpr size_t kMaxKeyLength = 256;
  static constexpr std::chrono::seconds kPendingTimeout{60};

  // `clock` defaults to std::chrono::steady_clock::now (tests inject their own).
  explicit LoginThrottle(Clock clock = nullptr, size_t capacity = kDefaultCapacity);

  // Whole seconds (at least 1) to wait before the next attempt for `account`, or nullopt when the
  // attempt is admitted. Every admitted attempt must end in exactly one Failed or Succeeded.
  std::optional<int> RetryAfter(const std::string& account);
  // The admitted attempt failed (unknown name or wrong password).
  void Failed(const std::string& account);
  // The admitted attempt succeeded: the name starts afresh.
  void Succeeded(const std::string& account);

  // The number of names remembered (for tests).
  size_t size() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    std::string key;
    int failures = 0;
    int pending = 0;
    TimePoint lastAdmitted{};
    TimePoint lockedUntil{};
  };
  using Order = std::list<Entry>;  // most recently used first

  static std::string KeyOf(const std::string& account);
  // The entry of `key`, made (and the oldest dropped when full) when missing; moved to the front.
  Entry& Touch(const std::string& key);
  void EndPending(Entry& entry, TimePoint now);

  Clock clock_;
  size_t capacity_;
  mutable std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace ZOLT::Host
