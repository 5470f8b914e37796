// Windows command lines: a program started with CreateProcessW gets one string, which its C runtime
// splits back into arguments. Building that string so each argument comes back whole is pure text work,
// done the same on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrywise::platform {

// `argument` as the Microsoft C runtime (and CommandLineToArgvW) reads it back as one argument: as it is
// when it has no space, tab, line break or quote and is not empty; otherwise in quotes, with each quote
// preceded by a backslash and the backslashes in front of a quote, or of the closing quote, doubled.
// Characters that only a command interpreter treats specially (& | ^ % < >) need nothing: no interpreter
// sits between the caller and the program.
std::string quoteArgument(std::string_view argument);

// The whole command line: the program in quotes (a program path is read by simpler rules: up to the next
// quote, no escapes, so a path cannot hold a quote, which Windows file names never do), then each
// argument quoted by quoteArgument, separated by single spaces. Text stays UTF-8; the launcher converts.
std::string buildCommandLine(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace ferrywise::platform
