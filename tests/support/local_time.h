// A calendar time for the tests' clocks, given as it reads.
#pragma once

#include <ctime>

namespace testing_support {

// The local time of year-month-day hour:minute:second; the other fields stay zero.
inline std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

}  // namespace testing_support
