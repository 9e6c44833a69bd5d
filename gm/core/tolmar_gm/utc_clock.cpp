/*
 * Reads the current UTC time through one replaceable function kept in a function-local static. Now
 * calls that function when it is set and falls back to SystemNow otherwise.
 */
#include "gm/core/tolmar_gm/utc_clock.h"

#include <chrono>

namespace TolmarGM {

namespace {
UtcClock::Source& InstalledSource() {
  static UtcClock::Source source;
  return source;
}
}  // namespace

TolmarUtils::DateTime UtcClock::Now() {
  const Source& source = InstalledSource();
  return source ? source() : SystemNow();
}

void UtcClock::SetSource(Source source) { InstalledSource() = std::move(source); }

TolmarUtils::DateTime UtcClock::SystemNow() {
  using namespace std::chrono;
  // system_clock counts from the Unix epoch; DateTime ticks are 100 ns from 0001-01-01.
  const auto sinceEpoch =
      duration_cast<duration<std::int64_t, std::ratio<1, 10'000'000>>>(system_clock::now().time_since_epoch());
  // One second after the Unix epoch gives a count of 10,000,000, added to the epoch's own tick
  // value.
  return TolmarUtils::DateTime(TolmarUtils::DateTime::UnixEpochTicks + sinceEpoch.count(),
                               TolmarUtils::DateTimeKind::Utc);
}

}  // namespace TolmarGM
