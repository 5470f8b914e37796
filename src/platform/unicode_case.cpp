#include "platform/unicode_case.h"

#include <algorithm>

#include <utf8proc.h>

namespace ferrywise::platform {
namespace {

// Decodes one code point at `pos`; an invalid byte comes back as a negative value standing for itself.
utf8proc_int32_t decodeAt(std::string_view text, size_t& pos) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) {
    // Byte 0xFF becomes -256, below every real code point; moving on by one byte keeps the
    // callers' loops advancing.
    cp = -1 - static_cast<unsigned char>(text[pos]);
    pos += 1;
  } else {
    pos += static_cast<size_t>(n);
  }
  return cp;
}

bool sameFolded(utf8proc_int32_t a, utf8proc_int32_t b) {
  if (a == b) return true;
  if (a < 0 || b < 0) return false;
  // Both directions are tried because one may miss a pair: σ and ς differ in lower case but share
  // the capital Σ.
  return utf8proc_tolower(a) == utf8proc_tolower(b) || utf8proc_toupper(a) == utf8proc_toupper(b);
}

}  // namespace

std::string toLowerText(std::string_view text) {
  // Most names are ASCII: lowered a byte at a time, without decoding.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    utf8proc_int32_t cp = decodeAt(text, pos);
    if (cp < 0) {
      // Invalid bytes are copied through unchanged.
      out.append(text.substr(start, pos - start));
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
      continue;
    }
    // Four bytes hold the longest UTF-8 sequence.
    utf8proc_uint8_t buf[4];
    auto len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

// Byte lengths are not compared first, since case pairs may differ in size: the Kelvin sign takes
// three bytes, k one.
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!sameFolded(decodeAt(a, i), decodeAt(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

bool hasPrefixFold(std::string_view text, std::string_view prefix) {
  return prefixLengthFold(text, prefix) != std::string_view::npos;
}

size_t prefixLengthFold(std::string_view text, std::string_view prefix) {
  size_t i = 0, j = 0;
  while (j < prefix.size()) {
    if (i >= text.size()) return std::string_view::npos;
    if (!sameFolded(decodeAt(text, i), decodeAt(prefix, j))) return std::string_view::npos;
  }
  return i;
}

// The needle must already be in lower case, as only the text is folded. Returns a byte offset; an
// empty needle is found at 0.
size_t findAsciiFold(std::string_view text, std::string_view lowerNeedle) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (lowerNeedle.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + lowerNeedle.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < lowerNeedle.size() && lower(text[i + j]) == lowerNeedle[j]) ++j;
    if (j == lowerNeedle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace ferrywise::platform
