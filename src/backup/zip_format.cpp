#include "backup/zip_format.h"

#include <chrono>

namespace ferrywise::backup::zip {

DosDateTime toDosDateTime(int64_t unixNs) {
  using namespace std::chrono;
  // Whole seconds, rounded towards the past also for times before 1970.
  auto seconds = floor<std::chrono::seconds>(sys_time<nanoseconds>(nanoseconds(unixNs)));
  auto day = floor<days>(seconds);
  year_month_day date(day);
  hh_mm_ss clock(seconds - day);
  int year = static_cast<int>(date.year());
  if (year < 1980) return {0, static_cast<uint16_t>((1 << 5) | 1)};
  if (year > 2107) {
    return {static_cast<uint16_t>((23 << 11) | (59 << 5) | (58 / 2)),
            static_cast<uint16_t>((127 << 9) | (12 << 5) | 31)};
  }
  DosDateTime dos;
  dos.time = static_cast<uint16_t>((clock.hours().count() << 11) | (clock.minutes().count() << 5) |
                                   (clock.seconds().count() / 2));
  dos.date = static_cast<uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(date.month()) << 5) |
                                   static_cast<unsigned>(date.day()));
  return dos;
}

}  // namespace ferrywise::backup::zip
