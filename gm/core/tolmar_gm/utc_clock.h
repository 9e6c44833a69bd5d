#pragma once
/// The device's current UTC time as the GM library reads it (install age, server-time offset,
/// last-active dates). The wall clock by default; tests and hosts may install another source,
/// so calendar-day rules are testable without waiting for midnight.

#include <functional>

#include "gm/foundation/tolmar_utils/date_time.h"

namespace TolmarGM {

/// Process-wide source of "now" in UTC. Main thread.
class UtcClock {
 public:
  /// Gives the current UTC time (kind Utc).
  using Source = std::function<TolmarUtils::DateTime()>;

  /// The current UTC time from the installed source (the system clock when none is set).
  static TolmarUtils::DateTime Now();
  /// Installs `source`; an empty one restores the system clock.
  static void SetSource(Source source);
  /// The system clock's current UTC time, to 100-ns ticks.
  static TolmarUtils::DateTime SystemNow();
};

}  // namespace TolmarGM
