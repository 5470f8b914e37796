// The local time of the machine, with its offset from UTC, the same way on every system.
#pragma once

#include <ctime>

namespace ferrywise::platform {

struct LocalTime {
  std::tm fields{};
  long utcOffsetSeconds = 0;  // east of Greenwich is positive
};

LocalTime localTime(std::time_t when);

// Seconds since 1970-01-01 of the calendar time in `fields` read as UTC (only the date and time fields).
long long secondsAsUtc(const std::tm& fields);

}  // namespace ferrywise::platform
