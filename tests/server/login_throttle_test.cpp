// The dashboard's wrong-token throttle on a virtual clock: per client address (IPv6 per /64,
// IPv4 seen through IPv6 as itself), a wait that ends when the window has passed, and a table
// that stays bounded while the addresses that are locked out now stay locked out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/login_throttle.h"

namespace {

using Tracker::LoginThrottle;
using namespace std::chrono_literals;

void Lock(LoginThrottle& throttle, const std::string& address, LoginThrottle::Clock::time_point at) {
  for (std::size_t i = 0; i < LoginThrottle::kMaxFailures; ++i) throttle.CountFailure(address, at);
}

TEST(LoginThrottle, AnAddressWaitsAfterTooManyWrongTokensAndOnlyItAndItsNetwork) {
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  struct Case {
    const char* locked;  // sends the wrong tokens
    const char* asked;   // then asks whether it may try
    bool waits;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"2001:db8:1:2::10", "2001:db8:1:2:ffff::99", true},  // the same /64
      {"2001:db8:1:2::10", "2001:db8:1:3::10", false},
      {"::ffff:192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "::ffff:192.0.2.7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locked) + " then " + c.asked);
    LoginThrottle throttle;
    for (std::size_t i = 0; i + 1 < LoginThrottle::kMaxFailures; ++i) throttle.CountFailure(c.locked, t0);
    EXPECT_EQ(throttle.WaitSeconds(c.asked, t0), 0) << "one try is left";
    throttle.CountFailure(c.locked, t0);
    const int wait = throttle.WaitSeconds(c.asked, t0 + 1s);
    if (c.waits) {
      EXPECT_EQ(wait, 59);
      EXPECT_EQ(throttle.WaitSeconds(c.asked, t0 + LoginThrottle::kWindow), 0) << "the window has passed";
    } else {
      EXPECT_EQ(wait, 0);
    }
  }
}

TEST(LoginThrottle, WrongTokensSpreadOverTheWindowDoNotAddUpBeyondIt) {
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  LoginThrottle throttle;
  // One wrong token every 7 s: never more than 9 within a minute.
  for (int i = 0; i < 100; ++i) {
    const auto at = t0 + i * 7s;
    ASSERT_EQ(throttle.WaitSeconds("192.0.2.1", at), 0) << "try " << i;
    throttle.CountFailure("192.0.2.1", at);
  }
}

TEST(LoginThrottle, TheTableStaysBoundedAndKeepsTheAddressesLockedOutNow) {
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  LoginThrottle throttle;
  for (std::size_t i = 0; i < 3 * LoginThrottle::kMaxAddresses; ++i) {
    throttle.CountFailure(
        "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
        t0 + std::chrono::milliseconds(i));
  }
  EXPECT_LE(throttle.Size(), LoginThrottle::kMaxAddresses);
  const auto later = t0 + 10s;
  Lock(throttle, "192.0.2.50", later);
  for (int i = 0; i < 100; ++i) throttle.CountFailure("198.51.100." + std::to_string(i), later + 1ms);
  EXPECT_LE(throttle.Size(), LoginThrottle::kMaxAddresses);
  EXPECT_GT(throttle.WaitSeconds("192.0.2.50", later + 2s), 0) << "evicted although it is the newest but 100";
}

}  // namespace
