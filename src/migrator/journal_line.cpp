/*
 * Builds and checks journal lines, and splits a checked line into fields without copying: the
 * views point into the caller's line.
 */
#include "migrator/journal_line.h"

#include "platform/content_hash.h"

namespace ferrywise::migrator {

std::string checkedLine(std::string_view rest) {
  std::string line;
  // 16 digits, the space and the line end make 18.
  line.reserve(rest.size() + 18);
  platform::appendHex64(line, platform::hashOf(rest).low);
  line += ' ';
  line += rest;
  line += '\n';
  return line;
}

std::optional<std::string_view> checkedRest(std::string_view line) {
  if (line.size() < 17 || line[16] != ' ') return std::nullopt;
  auto expected = platform::parseHex64(line.substr(0, 16));
  std::string_view rest = line.substr(17);
  if (!expected || platform::hashOf(rest).low != *expected) return std::nullopt;
  return rest;
}

bool nextField(std::string_view& rest, std::string_view& field) {
  size_t space = rest.find(' ');
  // The last field has no space after it, so it stays in rest for the caller.
  if (space == std::string_view::npos) return false;
  field = rest.substr(0, space);
  rest.remove_prefix(space + 1);
  return true;
}

}  // namespace ferrywise::migrator
