#pragma once
/// Unix time stamp conversion for server times and stored instants.

#include <cstdint>

#include "gm/foundation/tolmar_utils/date_time.h"

namespace TolmarUtils {

/// Static helpers turning Unix time stamps into DateTime values.
class DateTimeExtensions {
 public:
  /// `timestamp` seconds after 1970-01-01 00:00:00 UTC as a UTC DateTime; zero or negative
  /// yields DateTime::MinValue() (zero ticks, kind unspecified).
  static DateTime FromUnixTimestamp(std::int32_t timestamp);
  /// `timestamp` milliseconds after 1970-01-01 00:00:00 UTC as a UTC DateTime; zero or
  /// negative yields DateTime::MinValue(). Server times use this form.
  static DateTime FromUnixTimestamp(std::int64_t timestamp);
};

}  // namespace TolmarUtils
