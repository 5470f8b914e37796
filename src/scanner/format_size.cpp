/*
 * Turns a byte count into a short text by dividing by 1024 until less than 1024 is left.
 */
#include "scanner/format_size.h"

#include <cstdio>

namespace ferrywise::scanner {

std::string formatSize(int64_t bytes) {
  constexpr int64_t kUnit = 1024;
  if (bytes < kUnit) return std::to_string(bytes) + " B";
  int64_t divisor = kUnit;
  int exponent = 0;
  // For 1048576 the first quotient is 1024, so one round gives exponent 1 and "1.0 MB". The
  // largest int64_t ends at exponent 5, the last letter.
  for (int64_t q = bytes / kUnit; q >= kUnit; q /= kUnit) {
    divisor *= kUnit;
    ++exponent;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %cB", static_cast<double>(bytes) / static_cast<double>(divisor),
                "KMGTPE"[exponent]);
  return text;
}

}  // namespace ferrywise::scanner
