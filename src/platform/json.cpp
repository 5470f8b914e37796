/*
 * Writes JSON as text and measures JSON text with a single scan that does not check whether the
 * text is well formed.
 */
#include "platform/json.h"

namespace ferrywise {

std::string toJsonText(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

JsonBounds checkJsonBounds(std::string_view text, size_t maxDepth, size_t maxValues) {
  size_t depth = 0;
  size_t values = 0;
  bool inString = false;
  bool expectValue = true;  // at the start, and after '[', '{', ',' and ':'
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // Only a value's first character finds expectValue set: {"a":[1,2]} counts 5, namely the
    // object, the key, the array and two numbers.
    bool opensValue = expectValue && c != ']' && c != '}';
    expectValue = c == '[' || c == '{' || c == ',' || c == ':';
    if (opensValue && ++values > maxValues) return JsonBounds::TooManyValues;
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth) return JsonBounds::TooDeep;
        break;
      case ']':
      case '}':
        // A surplus closing bracket must not wrap the unsigned depth round to a huge number.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return JsonBounds::Within;
}

}  // namespace ferrywise
