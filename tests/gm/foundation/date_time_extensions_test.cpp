// Unix time stamps to date-time values.
#include "gm/foundation/tolmar_utils/date_time_extensions.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using TolmarUtils::DateTime;
using TolmarUtils::DateTimeExtensions;
using TolmarUtils::DateTimeKind;

// Both values are worked out while the table is built, so the loop below only compares them.
struct StampCase {
  const char* name;
  DateTime got;
  DateTime expected;
};

TEST(DateTimeExtensionsTest, FromUnixTimestamp) {
  const DateTime epoch = DateTime::UnixEpoch();
  // The width of the integer picks the unit: a 32-bit stamp counts seconds and a 64-bit stamp
  // counts milliseconds, so 1 means the epoch plus a second in one and plus a millisecond in the
  // other. Zero and negative stamps give the minimum value in both widths, not the epoch or a time
  // before it.
  const StampCase cases[] = {
      {"int_zero_is_min", DateTimeExtensions::FromUnixTimestamp(std::int32_t{0}), DateTime::MinValue()},
      {"int_negative_is_min", DateTimeExtensions::FromUnixTimestamp(std::int32_t{-5}), DateTime::MinValue()},
      {"long_zero_is_min", DateTimeExtensions::FromUnixTimestamp(std::int64_t{0}), DateTime::MinValue()},
      {"long_negative_is_min", DateTimeExtensions::FromUnixTimestamp(std::int64_t{-5}), DateTime::MinValue()},
      {"int_counts_seconds", DateTimeExtensions::FromUnixTimestamp(std::int32_t{1}), epoch.AddSeconds(1)},
      {"long_counts_milliseconds", DateTimeExtensions::FromUnixTimestamp(std::int64_t{1}), epoch.AddMilliseconds(1)},
      {"server_time", DateTimeExtensions::FromUnixTimestamp(std::int64_t{1718031234567}),
       DateTime::FromParts(2024, 6, 10, 14, 53, 54, DateTimeKind::Utc, 567)},
      {"int_max", DateTimeExtensions::FromUnixTimestamp(std::int32_t{2147483647}),
       DateTime::FromParts(2038, 1, 19, 3, 14, 7, DateTimeKind::Utc)},
  };
  for (const StampCase& c : cases) {
    // The ticks in the message show how far apart two unequal times are.
    EXPECT_EQ(c.got, c.expected) << c.name << ": ticks " << c.got.Ticks() << " vs " << c.expected.Ticks();
  }
  EXPECT_EQ(DateTime::MinValue().Ticks(), 0);
  EXPECT_EQ(DateTime::MinValue().Kind(), DateTimeKind::Unspecified);
  // A converted stamp is marked as UTC, while the minimum value has no stated kind.
  EXPECT_EQ(DateTimeExtensions::FromUnixTimestamp(std::int32_t{1}).Kind(), DateTimeKind::Utc);
  const DateTime t = DateTimeExtensions::FromUnixTimestamp(std::int64_t{1718031234567});
  EXPECT_EQ((std::array<int, 7>{t.Year(), t.Month(), t.Day(), t.Hour(), t.Minute(), t.Second(), t.Millisecond()}),
            (std::array<int, 7>{2024, 6, 10, 14, 53, 54, 567}));
  // Converting back must return the same stamp, with its 567 milliseconds intact.
  EXPECT_EQ(t.ToUnixMilliseconds(), 1718031234567);
  EXPECT_EQ(DateTime::FromParts(1, 1, 1, 0, 0, 0, DateTimeKind::Unspecified), DateTime::MinValue());
}

}  // namespace
