/*
 * Limits token guessing by keeping a short queue of recent failure times for each client key.
 * WaitSeconds gives the verdict and records no attempt, so the caller must report each wrong token
 * through CountFailure. Both reduce the address with KeyOf and expire old times with Forget, under
 * the one mutex that guards the table.
 */
#include "server/login_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace Tracker {

std::string LoginThrottle::KeyOf(std::string_view address) {
  std::array<unsigned char, 16> bytes{};
  const std::string text(address);
  // Text that is not plain IPv6, including dotted IPv4, becomes the key unchanged.
  if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return text;
  // An IPv4 client seen through an IPv6 socket ("::ffff:a.b.c.d") is that IPv4 address.
  static constexpr std::array<unsigned char, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapped.begin(), kMapped.end(), bytes.begin())) {
    char v4[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, bytes.data() + 12, v4, sizeof v4);
    return v4;
  }
  // Clearing the low 64 bits turns 2001:db8:1:2:3:4:5:6 into "2001:db8:1:2::/64".
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  char v6[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, bytes.data(), v6, sizeof v6);
  return std::string(v6) + "/64";
}

// The caller must hold mutex_. Stopping at the first recent time relies on the queue being oldest
// first.
void LoginThrottle::Forget(Entry& entry, Clock::time_point now) const {
  while (!entry.failures.empty() && entry.failures.front() <= now - kWindow) entry.failures.pop_front();
}

int LoginThrottle::WaitSeconds(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(KeyOf(address));
  if (found == entries_.end()) return 0;
  Forget(found->second, now);
  if (found->second.failures.empty()) {
    entries_.erase(found);
    return 0;
  }
  if (found->second.failures.size() < kMaxFailures) return 0;
  const auto wait = found->second.failures.front() + kWindow - now;
  // Rounded up so that nobody is told to return too early: 12.3 s left gives 13.
  return std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(wait).count()));
}

void LoginThrottle::CountFailure(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::string key = KeyOf(address);
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) {
      // Room for the new address: drop the entries with nothing left in the window, or else
      // the one whose last wrong token is oldest.
      for (auto it = entries_.begin(); it != entries_.end();) {
        Forget(it->second, now);
        it = it->second.failures.empty() ? entries_.erase(it) : std::next(it);
      }
      if (entries_.size() >= kMaxAddresses) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
          // back() is valid here because the sweep above erased every entry with an empty queue.
          if (it->second.failures.back() < oldest->second.failures.back()) oldest = it;
        }
        entries_.erase(oldest);
      }
    }
    found = entries_.emplace(std::move(key), Entry{}).first;
  }
  Entry& entry = found->second;
  Forget(entry, now);
  // At the limit, an eleventh failure pushes out the first, so the wait then runs from the second.
  entry.failures.push_back(now);
  // More than the limit is never needed to decide.
  while (entry.failures.size() > kMaxFailures) entry.failures.pop_front();
}

std::size_t LoginThrottle::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace Tracker
