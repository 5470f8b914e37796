#include "backup/entry_names.h"

#include <cstdio>

namespace ferrywise::backup {
namespace {

constexpr std::string_view kNotInNames = "<>:\"|?*";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool encoded(unsigned char c) { return c < 0x20 || c == 0x7f || kNotInNames.find(static_cast<char>(c)) != std::string_view::npos; }

bool hexPairAt(std::string_view text, size_t pos) {
  return pos + 2 < text.size() && hexValue(text[pos + 1]) >= 0 && hexValue(text[pos + 2]) >= 0;
}

}  // namespace

std::string encodeEntryName(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '\\' || c == '/') {
      out += '/';
    } else if (encoded(c) || (c == '%' && hexPairAt(path, i))) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string decodeEntryName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '\\') {
      out += '/';
      continue;
    }
    if (c == '%' && hexPairAt(name, i)) {
      auto value = static_cast<unsigned char>(hexValue(name[i + 1]) * 16 + hexValue(name[i + 2]));
      if (encoded(value) || value == '%') {
        out += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace ferrywise::backup
