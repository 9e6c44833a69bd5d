/*
 * Turns Unix time stamps into UTC date-times by offsetting the epoch; the argument's width picks
 * the unit, seconds for 32 bits and milliseconds for 64.
 */
#include "gm/foundation/tolmar_utils/date_time_extensions.h"

namespace TolmarUtils {

DateTime DateTimeExtensions::FromUnixTimestamp(std::int32_t timestamp) {
  if (timestamp <= 0) return DateTime::MinValue();
  // Widened before multiplying, as 2,147,483,647 * 1000 does not fit in 32 bits.
  return DateTime::UnixEpoch().AddMilliseconds(static_cast<std::int64_t>(timestamp) * 1000);
}

DateTime DateTimeExtensions::FromUnixTimestamp(std::int64_t timestamp) {
  if (timestamp <= 0) return DateTime::MinValue();
  return DateTime::UnixEpoch().AddMilliseconds(timestamp);
}

}  // namespace TolmarUtils
