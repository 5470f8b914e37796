/*
 * Converts between nanoseconds since 1970 and the manifest's UTC text form. Both directions treat
 * the time as whole seconds, rounded down, plus a fraction that is never negative, so times before
 * 1970 survive the round trip.
 */
#include "nettransfer/mod_time.h"

#include <chrono>
#include <cstdio>

namespace ferrywise::nettransfer {
namespace {

using namespace std::chrono;

constexpr int64_t kNsPerSecond = 1'000'000'000;

// Accepts ASCII digits only, with no sign or space. On failure `value` may hold a partial number.
bool digitsAt(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string formatModTime(int64_t ns) {
  int64_t seconds = ns / kNsPerSecond;
  int64_t fraction = ns % kNsPerSecond;
  // Division rounds towards zero, so the fraction is moved up into range: -1 ns becomes second -1
  // with fraction 999999999, written 1969-12-31T23:59:59.999999999Z.
  if (fraction < 0) {
    fraction += kNsPerSecond;
    --seconds;
  }
  sys_seconds time{std::chrono::seconds(seconds)};
  auto day = floor<days>(time);
  year_month_day date{day};
  hh_mm_ss clock{time - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string result = text;
  if (fraction != 0) {
    char digits[16];
    // The padding to nine digits gives each digit its place: 1234500 becomes ".001234500", then
    // ".0012345". A non-zero digit remains, so the trimming stops before the dot.
    std::snprintf(digits, sizeof digits, ".%09lld", static_cast<long long>(fraction));
    std::string part = digits;
    while (part.back() == '0') part.pop_back();
    result += part;
  }
  return result + "Z";
}

std::optional<int64_t> parseModTime(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length check must precede the indexed reads; 20 is the shortest form, without a fraction.
  if (!digitsAt(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digitsAt(text, 5, 2, month) ||
      text[7] != '-' || !digitsAt(text, 8, 2, day) || text[10] != 'T' || !digitsAt(text, 11, 2, hour) ||
      text[13] != ':' || !digitsAt(text, 14, 2, minute) || text[16] != ':' || !digitsAt(text, 17, 2, second)) {
    return std::nullopt;
  }
  size_t at = 19;
  int64_t fraction = 0;
  if (text[at] == '.') {
    size_t first = ++at;
    int64_t scale = kNsPerSecond;
    // In ".25" the 2 adds 200000000 and the 5 adds 50000000. A tenth digit is left unread and
    // fails the "Z" check below.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 9) {
      scale /= 10;
      fraction += (text[at] - '0') * scale;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  // The length comparison comes first, since the digits may have run to the end of the text.
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  // Two-digit values fit these types unchanged, so ok() can refuse month 13 or 30 February.
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // Nanoseconds in 64 bits reach from 1677 to 2262.
  if (year < 1678 || year > 2261 || !date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  int64_t seconds = sys_days(date).time_since_epoch().count() * 86400LL + hour * 3600LL + minute * 60LL + second;
  // The fraction is added even before 1970: second -1 with 999999999 gives -1 again.
  return seconds * kNsPerSecond + fraction;
}

}  // namespace ferrywise::nettransfer
