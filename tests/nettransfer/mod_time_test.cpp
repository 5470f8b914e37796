/*
 * Checks that nanoseconds since 1970 and their UTC text convert both ways without loss, and that
 * malformed or out-of-range text gives no time.
 */
#include "nettransfer/mod_time.h"

#include <gtest/gtest.h>

namespace ferrywise::nettransfer {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

TEST(LanModTime, WritesUtcWithTheTimesOwnFractionAndReadsItBack) {
  struct Case {
    int64_t ns;
    const char* text;
  };
  // A negative time borrows a whole second: -1 ns is second -1 plus 999,999,999 ns, hence the last
  // instant of the day before.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1714555800 * kSecond, "2024-05-01T09:30:00Z"},
      {1714555800 * kSecond + 123'456'700, "2024-05-01T09:30:00.1234567Z"},  // NTFS: 100 ns steps
      {1714555800 * kSecond + 1, "2024-05-01T09:30:00.000000001Z"},
      {951782400 * kSecond, "2000-02-29T00:00:00Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatModTime(c.ns), c.text);
    EXPECT_EQ(parseModTime(c.text), c.ns) << c.text;
  }
}

TEST(LanModTime, AnythingElseIsNoTime) {
  // The years 1601 and 9999 are well formed but lie outside what signed 64-bit nanoseconds since
  // 1970 can hold, roughly 1677 to 2262.
  for (const char* text : {"", "2024-05-01T09:30:00", "2024-05-01T09:30:00+03:00", "2024-05-01 09:30:00Z",
                           "2024-05-01T09:30:00.Z", "2024-05-01T09:30:00.1234567890Z", "2023-02-29T00:00:00Z",
                           "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T09:60:00Z",
                           "1601-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2024-05-01T09:30:00Zx", "+024-05-01T09:30:00Z"}) {
    EXPECT_FALSE(parseModTime(text)) << text;
  }
}

}  // namespace
}  // namespace ferrywise::nettransfer
