// Small text helpers shared by the readers of registry values and command lines.
#pragma once

#include <string_view>

namespace ferrywise::platform {

inline bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// `text` without white space at either end.
inline std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpaceChar(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpaceChar(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace ferrywise::platform
