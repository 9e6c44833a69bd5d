#pragma once
/// The proleptic Gregorian calendar's month lengths, for code that checks dates it reads
/// (the runner's --utc-start, stored GM dates).

namespace Engine {

/// True for a leap year: divisible by 4, except centuries not divisible by 400 (2000 is, 1900
/// is not).
constexpr bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

/// Days in `month` (1..12) of `year`: 28..31; 0 for a month outside 1..12.
constexpr int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace Engine
