// Unicode-aware lower case and case-blind comparison of UTF-8 text, as Windows compares names.
#pragma once

#include <string>
#include <string_view>

namespace ferrywise::platform {

// Lower-cases every code point (simple mapping); invalid UTF-8 bytes are kept as they are.
std::string toLowerText(std::string_view text);

// True when the two texts are equal under simple case folding.
bool equalFold(std::string_view a, std::string_view b);

// True when `text` begins with `prefix`, compared case-blind.
bool hasPrefixFold(std::string_view text, std::string_view prefix);
// The length in bytes of the part of `text` that `prefix` matches case-blind at its start (a letter's two cases
// may differ in UTF-8 length); npos when `text` does not begin with it.
size_t prefixLengthFold(std::string_view text, std::string_view prefix);

// The byte offset of the first `lowerNeedle` (ASCII, lower case) in `text`, ASCII letters compared
// case-blind; npos when absent. Searching the original bytes keeps the offset valid in them, which lowering
// the text first would not: some letters change their UTF-8 length.
size_t findAsciiFold(std::string_view text, std::string_view lowerNeedle);

}  // namespace ferrywise::platform
