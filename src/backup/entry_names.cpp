#include "backup/entry_names.h"

#include <cstdio>

#include "platform/text.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "regtext/reg_text.h"

namespace ferrywise::backup {
namespace {

constexpr std::string_view kNotInNames = "<>:\"|?*";
constexpr std::string_view kRegistryFolder = "Registry/";

bool encoded(unsigned char c) { return c < 0x20 || c == 0x7f || kNotInNames.find(static_cast<char>(c)) != std::string_view::npos; }

}  // namespace

std::string encodeEntryName(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '\\' || c == '/') {
      out += '/';
    } else if (encoded(c) || (c == '%' && platform::percentEscapeAt(path, i))) {
      // Room for "%", two hex digits and the closing zero. A literal "%3A" in a path becomes
      // "%253A", which decodes to "%3A" again and not to ":".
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
    if (auto value = platform::percentEscapeAt(name, i)) {
      // Escapes the encoder never writes keep their text: "%41" does not become "A", nor "%2F" a
      // separator.
      if (encoded(*value) || *value == '%') {
        out += static_cast<char>(*value);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string registryEntryName(std::string_view keyPath) {
  // Keys separate their parts with "\" alone: a "/" belongs to the part, and the part is one element.
  size_t cut = keyPath.rfind('\\');
  std::string part(cut == std::string_view::npos ? keyPath : keyPath.substr(cut + 1));
  // Done before encoding, which would keep "/" as a separator and split the part in two.
  for (char& c : part) {
    if (c == '/') c = '_';
  }
  return std::string(kRegistryFolder) + encodeEntryName(part) + ".reg";
}

bool isRegistryEntryName(std::string_view name) {
  return name.size() >= kRegistryFolder.size() &&
         platform::withSlashes(name.substr(0, kRegistryFolder.size())) == kRegistryFolder;
}

bool isArchiveOwnName(std::string_view name) {
  return platform::equalFold(name, "manifest.json") || platform::hasPrefixFold(name, "Registry/") ||
         platform::hasPrefixFold(name, "Registry\\");
}

std::string numberedEntryName(std::string_view name, int number) {
  size_t slash = name.find_last_of('/');
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot <= start) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(number) + ")" + std::string(name.substr(dot));
}

}  // namespace ferrywise::backup
