/*
 * Builds message texts from a format and wraps one error in another. Error::wrap and formatText
 * share expand, which copies the format from left to right and puts arguments and the cause's
 * message in place of verbs.
 */
#include "base/error.h"

namespace ferrywise {
namespace {

// One pass over the format, so that nothing an argument or the cause brings in is read as a verb.
std::string expand(std::string_view format, std::initializer_list<std::string_view> args, const Error* cause) {
  std::string text;
  text.reserve(format.size() + 64);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char verb = format[i + 1];
      if ((verb == 's' || verb == 'd' || verb == 'v') && next != args.end()) {
        text += *next++;
        ++i;
        continue;
      }
      if (verb == 'w' && cause) {
        text += cause->message();
        ++i;
        continue;
      }
      if (verb == '%') {
        text += '%';
        ++i;
        continue;
      }
    }
    // A verb with nothing to fill it comes here: its percent sign is copied now and its letter on
    // the next turn.
    text += c;
  }
  return text;
}

}  // namespace

Error Error::wrap(std::string_view format, std::initializer_list<std::string_view> args, const Error& cause) {
  Error result(expand(format, args, &cause), cause.kind(), cause.systemCode());
  result.cause_ = std::make_shared<const Error>(cause);
  return result;
}

std::string formatText(std::string_view format, std::initializer_list<std::string_view> args) {
  return expand(format, args, nullptr);
}

}  // namespace ferrywise
