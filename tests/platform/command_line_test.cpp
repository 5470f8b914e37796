#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace ferrywise::platform {
namespace {

// The arguments a program's C runtime (or CommandLineToArgvW) makes of its command line: the program
// name up to the next quote or blank; then arguments split at blanks outside quotes, where 2n
// backslashes before a quote give n backslashes and the quote opens or closes, 2n+1 give n and a literal
// quote, backslashes before anything else stand for themselves, and "" inside quotes is a literal quote.
std::vector<std::string> parseCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  std::string program;
  if (n > 0 && line[0] == '"') {
    size_t close = line.find('"', 1);
    if (close == std::string_view::npos) close = n;
    program = line.substr(1, close - 1);
    i = std::min(close + 1, n);
  } else {
    while (i < n && line[i] != ' ' && line[i] != '\t') program += line[i++];
  }
  args.push_back(program);
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

TEST(CommandLine, EveryArgumentArrivesWholeThroughTheRuntimesParser) {
  const std::string program = "C:\\Windows\\System32\\reg.exe";
  const std::vector<std::string> arguments = {
      "export",
      "HKU\\FerrywiseTemp\\Software\\Tom & Jerry | Co",
      "C:\\Users\\Anna Maria\\AppData\\Local\\Temp\\FerrywiseTemp_Tom & Jerry.reg",
      "/y",
      "",
      "say \"hi\"",
      "\"",
      "\"\"",
      "\\",
      "trailing\\",
      "C:\\path with space\\",
      "C:\\two trailing\\\\",
      "\\\\server\\share\\",
      "a\\\"b",
      "a\\\\\"b c",
      "^%PATH%^ !x! <in >out",
      "Ключ с пробелом\\Значение",
      "tab\there",
      "line\nbreak",
      "   ",
  };
  const std::string line = buildCommandLine(program, arguments);
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(parseCommandLine(line), expected) << line;

  // Each argument alone, too, so that one cannot hide another's fault.
  for (const auto& argument : arguments) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(parseCommandLine(buildCommandLine("C:\\Program Files\\x.exe", {argument})),
              (std::vector<std::string>{"C:\\Program Files\\x.exe", argument}));
  }
}

TEST(CommandLine, QuotesOnlyWhatTheRuntimeWouldSplit) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"export", "export"},
      {"A&B|C", "A&B|C"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\\ b\\", "\"a\\ b\\\\\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
  };
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(quoteArgument(argument), quoted) << argument;
  EXPECT_EQ(buildCommandLine("reg.exe", {"import", "C:\\a b.reg"}), "\"reg.exe\" import \"C:\\a b.reg\"");
}

}  // namespace
}  // namespace ferrywise::platform
