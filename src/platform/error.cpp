/*
 * Builds message texts in one left-to-right pass over a format. Text put in for a verb is not
 * scanned again, so a "%" inside a file name or a cause's message stays as it is.
 */
#include "platform/error.h"

namespace ferrywise {

Error Error::wrap(std::string_view format, const Error& cause) {
  std::string text;
  text.reserve(format.size() + cause.message().size());
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'w') {
      text += cause.message();
      ++i;
    } else {
      text += format[i];
    }
  }
  Error result(std::move(text));
  result.cause_ = std::make_shared<const Error>(cause);
  return result;
}

std::string formatText(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string text;
  text.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char verb = format[i + 1];
      // With no argument left the verb stays in the text as written; arguments beyond the last
      // verb are dropped.
      if ((verb == 's' || verb == 'd' || verb == 'v') && next != args.end()) {
        text += *next++;
        ++i;
        continue;
      }
    }
    text += c;
  }
  return text;
}

}  // namespace ferrywise
