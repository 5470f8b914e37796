// The line form both journals write: 16 hex digits of a check value (the low half of the hash of the rest),
// a space, the rest, a line end; so a line torn by a power cut, or damaged later, is recognised and not
// trusted. Fields within the rest are parted by single spaces.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace ferrywise::migrator {

// The whole line for `rest`, its end included.
std::string checkedLine(std::string_view rest);
// What follows the line's check value (the line without its end), when that value matches.
std::optional<std::string_view> checkedRest(std::string_view line);
// The next field of `rest` up to a space, which is taken off with it; false when there is no space.
bool nextField(std::string_view& rest, std::string_view& field);

// A whole field as a number.
template <class Number>
bool parseNumber(std::string_view text, Number& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace ferrywise::migrator
