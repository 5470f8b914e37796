// libFuzzer target for the .reg text codec. Besides "never crashes", it checks the codec's promises:
// whatever parses is written back by the writer and parses again to the same operations, and decoded
// text survives encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "regtext/reg_text.h"

namespace {

using ferrywise::regtext::decodeRegFileText;
using ferrywise::regtext::encodeRegFileText;
using ferrywise::regtext::parseRegText;
using ferrywise::regtext::writeRegText;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void parseAndRewrite(std::string_view bytes) {
  auto script = parseRegText(bytes);
  if (!script) {
    check(!script.error().message().empty());
    return;
  }
  auto written = writeRegText(*script);
  check(written.ok());
  auto again = parseRegText(*written);
  check(again.ok());
  check(again->operations.size() == script->operations.size());
  for (size_t i = 0; i < script->operations.size(); ++i) {
    check(again->operations[i].sameAs(script->operations[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto text = decodeRegFileText(bytes)) {
    auto back = decodeRegFileText(encodeRegFileText(*text));
    check(back.ok() && *back == *text);
  }

  // The input as a whole file, and as the body of a file whose header is already right, so that the
  // fuzzer spends its time past the header in both the 8-bit and the UTF-16 paths.
  parseAndRewrite(bytes);
  parseAndRewrite("Windows Registry Editor Version 5.00\r\n" + std::string(bytes));
  if (size % 2 == 0) {
    parseAndRewrite(encodeRegFileText("Windows Registry Editor Version 5.00\r\n").append(bytes));
  }
  return 0;
}
