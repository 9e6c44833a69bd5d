/*
 * Converts between calendar parts and 100-ns ticks, and moves date-times without leaving the
 * supported range. FromParts turns a date into a day number and adds the time of day; Year, Month
 * and Day each reverse that from the stored ticks. Both directions use day numbers relative to
 * 1970, shifted by kEpochDays to match ticks that start at year 1.
 */
#include "gm/foundation/tolmar_utils/date_time.h"

#include <cmath>

namespace TolmarUtils {

namespace {

constexpr std::int64_t kTicksPerDay = 86400 * DateTime::TicksPerSecond;
// Days from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDays = DateTime::UnixEpochTicks / kTicksPerDay;

// Civil-from-days and days-from-civil on the proleptic Gregorian calendar, counted from
// 1970-01-01 (the well-known era-based algorithm, exact over the whole 1..9999 range).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February thus belong
  // to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, so yoe stays within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so
  // doe is 135080 and the result is 584388 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe before dividing by 365; otherwise days late in an era would
  // land in the following year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March-based count: mp 10 and 11 are January and February of the next calendar year.
  year = static_cast<int>(y + (month <= 2));
}

void Civil(std::int64_t ticks, int& year, int& month, int& day) {
  // Division drops the time of day; ticks are never negative here because the constructor clamps
  // them.
  CivilFromDays(ticks / kTicksPerDay - kEpochDays, year, month, day);
}

}  // namespace

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second, DateTimeKind kind,
                             int millisecond) {
  // Parts are not checked: April 31 comes out as May 1.
  std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kEpochDays;
  std::int64_t ticks =
      days * kTicksPerDay + ((hour * 60LL + minute) * 60 + second) * TicksPerSecond + millisecond * TicksPerMillisecond;
  return DateTime(ticks, kind);
}

int DateTime::Year() const {
  int y, m, d;
  Civil(ticks_, y, m, d);
  return y;
}

int DateTime::Month() const {
  int y, m, d;
  Civil(ticks_, y, m, d);
  return m;
}

int DateTime::Day() const {
  int y, m, d;
  Civil(ticks_, y, m, d);
  return d;
}

DateTime DateTime::AddSeconds(double seconds) const {
  double delta = std::round(seconds * static_cast<double>(TicksPerSecond));
  // The range is tested in double because casting an out-of-range double to an integer is
  // undefined. The sum returned below uses the integer ticks, since a double near present-day tick
  // counts only resolves steps of 128.
  double target = static_cast<double>(ticks_) + delta;
  if (target <= 0) return DateTime(0, kind_);
  if (target >= static_cast<double>(MaxTicks)) return DateTime(MaxTicks, kind_);
  return DateTime(ticks_ + static_cast<std::int64_t>(delta), kind_);
}

DateTime DateTime::AddMilliseconds(std::int64_t milliseconds) const {
  // Beyond +-MaxTicks/TicksPerMillisecond the result is clamped anyway; avoid overflow.
  constexpr std::int64_t kLimit = MaxTicks / TicksPerMillisecond + 1;
  if (milliseconds > kLimit) return DateTime(MaxTicks, kind_);
  if (milliseconds < -kLimit) return DateTime(0, kind_);
  // With the limits above, the sum stays below about 6.4e18 and fits in 64 bits.
  return DateTime(ticks_ + milliseconds * TicksPerMillisecond, kind_);
}

}  // namespace TolmarUtils
