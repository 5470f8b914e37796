/*
 * Checks the text for byte counts at the unit borders, for a negative count and for the largest
 * int64_t.
 */
#include "scanner/format_size.h"

#include <gtest/gtest.h>

namespace ferrywise::scanner {
namespace {

// 1048575 / 1024 is 1023 as an integer, so the unit stays KB, though 1023.999 then rounds to
// "1024.0".
TEST(FormatSize, PicksTheUnitOnTheWholeQuotient) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {5LL * 1024 * 1024 * 1024 * 1024, "5.0 TB"},
      {INT64_MAX, "8.0 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatSize(bytes), text) << bytes;
}

}  // namespace
}  // namespace ferrywise::scanner
