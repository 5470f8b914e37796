// The test runner, and the child the process tests start: run with one of the flags below it plays a
// program whose arguments, output and exit status the test checks.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win/wide_path.h"

namespace {

void writeTo(DWORD which, std::string_view text) {
  DWORD wrote = 0;
  WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

// The arguments after the flag, as Windows splits the command line, each in UTF-8 and ended by a NUL.
int echoArguments() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string out;
  for (int i = 2; i < count; ++i) {
    out += ferrywise::platform::win::fromWide(arguments[i]);
    out += '\0';
  }
  LocalFree(arguments);
  writeTo(STD_OUTPUT_HANDLE, out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--echo-arguments") == 0) return echoArguments();
  // --output <stdout text> <stderr text> <exit status>
  if (argc == 5 && std::strcmp(argv[1], "--output") == 0) {
    writeTo(STD_OUTPUT_HANDLE, argv[2]);
    writeTo(STD_ERROR_HANDLE, argv[3]);
    return std::atoi(argv[4]);
  }
  if (argc >= 2 && std::strcmp(argv[1], "--sleep") == 0) {
    Sleep(60000);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
