// Small text helpers shared by the readers of registry values, command lines, queries and entry names.
#pragma once

#include <optional>
#include <string_view>

namespace ferrywise::platform {

inline bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// `text` without white space at either end.
inline std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpaceChar(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpaceChar(text.back())) text.remove_suffix(1);
  return text;
}

// The value of one hexadecimal digit; -1 for any other character.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte a "%XX" escape at `pos` of `text` stands for; none when no such escape stands there.
inline std::optional<unsigned char> percentEscapeAt(std::string_view text, size_t pos) {
  if (pos + 2 >= text.size() || text[pos] != '%') return std::nullopt;
  int high = hexDigitValue(text[pos + 1]);
  int low = hexDigitValue(text[pos + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

}  // namespace ferrywise::platform
