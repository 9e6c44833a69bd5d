#pragma once
/// A calendar date-time value: 100-nanosecond ticks since 0001-01-01 00:00:00 plus a kind
/// (unspecified, UTC, local). The default value is the minimum date-time (zero ticks,
/// kind unspecified). Dates are proleptic Gregorian; no time zones are applied anywhere.

#include <cstdint>

namespace TolmarUtils {

/// What the ticks of a DateTime are relative to.
enum class DateTimeKind : std::uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

/// Ticks-based date-time value, 0001-01-01 to 9999-12-31.
class DateTime {
 public:
  /// Ticks per second (one tick is 100 ns).
  static constexpr std::int64_t TicksPerSecond = 10'000'000;
  /// Ticks per millisecond.
  static constexpr std::int64_t TicksPerMillisecond = 10'000;
  /// Ticks from 0001-01-01 to the Unix epoch 1970-01-01 00:00:00.
  static constexpr std::int64_t UnixEpochTicks = 621'355'968'000'000'000;
  /// Ticks of 9999-12-31 23:59:59.9999999.
  static constexpr std::int64_t MaxTicks = 3'155'378'975'999'999'999;

  /// The minimum date-time: zero ticks, kind unspecified.
  constexpr DateTime() = default;
  /// A date-time from raw ticks (clamped to the valid range) and a kind.
  constexpr DateTime(std::int64_t ticks, DateTimeKind kind)
      : ticks_(ticks < 0 ? 0 : (ticks > MaxTicks ? MaxTicks : ticks)), kind_(kind) {}
  /// A calendar date-time (month 1..12, day 1..31, hour 0..23, minute and second 0..59).
  static DateTime FromParts(int year, int month, int day, int hour, int minute, int second, DateTimeKind kind,
                            int millisecond = 0);

  /// The minimum date-time (same as the default value).
  static constexpr DateTime MinValue() { return DateTime(); }
  /// 1970-01-01 00:00:00 UTC.
  static constexpr DateTime UnixEpoch() { return DateTime(UnixEpochTicks, DateTimeKind::Utc); }

  /// 100-ns ticks since 0001-01-01.
  constexpr std::int64_t Ticks() const { return ticks_; }
  /// The kind.
  constexpr DateTimeKind Kind() const { return kind_; }

  /// Calendar year 1..9999.
  int Year() const;
  /// Month 1..12.
  int Month() const;
  /// Day of month 1..31.
  int Day() const;
  /// Hour 0..23.
  int Hour() const { return static_cast<int>((ticks_ / (3600 * TicksPerSecond)) % 24); }
  /// Minute 0..59.
  int Minute() const { return static_cast<int>((ticks_ / (60 * TicksPerSecond)) % 60); }
  /// Second 0..59.
  int Second() const { return static_cast<int>((ticks_ / TicksPerSecond) % 60); }
  /// Millisecond 0..999.
  int Millisecond() const { return static_cast<int>((ticks_ / TicksPerMillisecond) % 1000); }
  /// Day of week, 0 = Sunday .. 6 = Saturday.
  int DayOfWeek() const { return static_cast<int>((ticks_ / (86400 * TicksPerSecond) + 1) % 7); }

  /// This value moved by `seconds` (may be negative or fractional), same kind, clamped.
  DateTime AddSeconds(double seconds) const;
  /// This value moved by `milliseconds`, same kind, clamped.
  DateTime AddMilliseconds(std::int64_t milliseconds) const;
  /// Seconds from `other` to this value (ticks only; kinds are not converted).
  double SecondsSince(const DateTime& other) const {
    return static_cast<double>(ticks_ - other.ticks_) / static_cast<double>(TicksPerSecond);
  }
  /// Milliseconds since the Unix epoch (ticks only; negative before 1970).
  std::int64_t ToUnixMilliseconds() const { return (ticks_ - UnixEpochTicks) / TicksPerMillisecond; }

  /// Same ticks and same kind.
  friend constexpr bool operator==(const DateTime& a, const DateTime& b) {
    return a.ticks_ == b.ticks_ && a.kind_ == b.kind_;
  }
  /// Orders by ticks only.
  friend constexpr bool operator<(const DateTime& a, const DateTime& b) { return a.ticks_ < b.ticks_; }

 private:
  std::int64_t ticks_ = 0;
  DateTimeKind kind_ = DateTimeKind::Unspecified;
};

}  // namespace TolmarUtils
