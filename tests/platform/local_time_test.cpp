#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ferrywise::platform {
namespace {

std::tm fields(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(LocalTime, CalendarFieldsReadAsUtc) {
  struct Case {
    std::tm at;
    long long seconds;
  } cases[] = {
      {fields(1970, 1, 1, 0, 0, 0), 0},
      {fields(1969, 12, 31, 23, 59, 59), -1},
      {fields(2000, 2, 29, 12, 0, 0), 951825600},   // a leap day of a century divisible by 400
      {fields(2100, 3, 1, 0, 0, 0), 4107542400},    // 2100 has no 29 February
      {fields(2026, 12, 16, 5, 30, 15), 1797399015},
      {fields(1601, 1, 1, 0, 0, 0), -11644473600},  // where Windows file times start
  };
  for (const auto& c : cases) EXPECT_EQ(secondsAsUtc(c.at), c.seconds) << c.at.tm_year + 1900 << "-" << c.at.tm_mon + 1;
}

#ifndef _WIN32
// Where the C library reports the zone's offset itself, ours must agree with it: east and west of Greenwich,
// in summer and in winter, and on a half-hour zone. The zones are POSIX rules, which need no zone database.
TEST(LocalTime, OffsetAgreesWithTheLibrary) {
  const char* saved = std::getenv("TZ");
  std::string previous = saved ? saved : "";
  for (const char* zone : {"UTC0", "MSK-3", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (std::time_t when : {std::time_t{0}, std::time_t{1781000000}, std::time_t{1797399015}}) {
      std::tm local{};
      localtime_r(&when, &local);
      EXPECT_EQ(localTime(when).utcOffsetSeconds, local.tm_gmtoff) << zone << " " << when;
    }
  }
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
#endif

}  // namespace
}  // namespace ferrywise::platform
