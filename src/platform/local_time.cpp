#include "platform/local_time.h"

namespace ferrywise::platform {

long long secondsAsUtc(const std::tm& fields) {
  // Days from the civil date (proleptic Gregorian), by the era method: exact for any year.
  long long year = fields.tm_year + 1900LL;
  unsigned month = static_cast<unsigned>(fields.tm_mon + 1);
  year -= month <= 2;
  long long era = (year >= 0 ? year : year - 399) / 400;
  auto yearOfEra = static_cast<unsigned>(year - era * 400);
  unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + static_cast<unsigned>(fields.tm_mday) - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  long long days = era * 146097 + static_cast<long long>(dayOfEra) - 719468;
  return days * 86400 + fields.tm_hour * 3600LL + fields.tm_min * 60LL + fields.tm_sec;
}

LocalTime localTime(std::time_t when) {
  LocalTime result;
#ifdef _WIN32
  localtime_s(&result.fields, &when);
#else
  localtime_r(&when, &result.fields);
#endif
  // The broken-down local time read as if it were UTC differs from the instant by the zone's offset; this
  // needs no tm_gmtoff, which Windows lacks.
  result.utcOffsetSeconds = static_cast<long>(secondsAsUtc(result.fields) - static_cast<long long>(when));
  return result;
}

}  // namespace ferrywise::platform
