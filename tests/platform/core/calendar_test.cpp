// Month lengths of the one calendar helper that the runner's --utc-start and the GM library's
// stored dates both check against.

#include <gtest/gtest.h>

#include "platform/core/calendar.h"

namespace {

TEST(Calendar, LeapYearsAndMonthLengths) {
  struct Case {
    int year;
    int month;
    int days;
  };
  const Case cases[] = {
      {2024, 2, 29},  {2023, 2, 28},  {2000, 2, 29}, {1900, 2, 28}, {2100, 2, 28},
      {2400, 2, 29},  {1, 2, 28},     {4, 2, 29},    {2023, 1, 31}, {2023, 4, 30},
      {2023, 12, 31}, {2024, 11, 30}, {2023, 0, 0},  {2023, 13, 0}, {2023, -1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Engine::DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
  static_assert(Engine::IsLeapYear(2000) && !Engine::IsLeapYear(1900) && Engine::IsLeapYear(2024));
}

}  // namespace
