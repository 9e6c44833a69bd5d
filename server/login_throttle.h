#pragma once
/// Wrong dashboard tokens throttled per client address: after kMaxFailures wrong tokens within
/// kWindow an address waits until the oldest of them is kWindow old, while a client at another
/// address is never refused because of it. The table is small and bounded: when it is full the
/// entry whose last wrong token is oldest makes room. IPv6 clients are counted per /64 network,
/// the block one host is usually given, so one host cannot spread its guesses over its many
/// addresses.
///
/// Thread-safe.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Tracker {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  /// Wrong tokens an address may send within kWindow.
  static constexpr std::size_t kMaxFailures = 10;
  static constexpr auto kWindow = std::chrono::minutes(1);
  /// Addresses the table remembers at most.
  static constexpr std::size_t kMaxAddresses = 1024;

  /// Seconds `address` must still wait before it may try a token (0: it may try now).
  int WaitSeconds(std::string_view address, Clock::time_point now = Clock::now());
  /// Counts a wrong token from `address`.
  void CountFailure(std::string_view address, Clock::time_point now = Clock::now());
  /// Addresses remembered now (for tests).
  std::size_t Size() const;

 private:
  struct Entry {
    std::deque<Clock::time_point> failures;  // within the window, oldest first
  };
  static std::string KeyOf(std::string_view address);
  void Forget(Entry& entry, Clock::time_point now) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace Tracker
