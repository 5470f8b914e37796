// Starting programs: arguments through CreateProcessW come back whole, output and exit status are captured,
// children started without waiting can be watched and stopped, console output is decoded, files are opened.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cwchar>
#include <thread>

#include "base/utf16.h"
#include "platform/win/wide_path.h"
#include "platform/win/win_process.h"
#include "support/win_temp_folder.h"

namespace ferrywise::platform::win {
namespace {

void writeTo(DWORD which, std::string_view text) {
  DWORD wrote = 0;
  ::WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

// The test program doubles as the child these tests start. Started with one of the flags below it plays that
// program and ends before the test runner's main is reached:
//   --echo-arguments ...       writes each argument after the flag, as Windows splits the command line, in
//                              UTF-8 and ended by a NUL;
//   --output <out> <err> <n>   writes <out> to standard output, <err> to standard error, exits with <n>;
//   --sleep                    waits a minute.
bool playChildWhenAsked() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return false;
  std::wstring_view flag = count >= 2 ? arguments[1] : L"";
  UINT status = 0;
  if (flag == L"--echo-arguments") {
    std::string out;
    for (int i = 2; i < count; ++i) {
      out += fromWide(arguments[i]);
      out += '\0';
    }
    writeTo(STD_OUTPUT_HANDLE, out);
  } else if (flag == L"--output" && count == 5) {
    writeTo(STD_OUTPUT_HANDLE, fromWide(arguments[2]));
    writeTo(STD_ERROR_HANDLE, fromWide(arguments[3]));
    status = static_cast<UINT>(std::wcstoul(arguments[4], nullptr, 10));
  } else if (flag == L"--sleep") {
    Sleep(60000);
  } else {
    LocalFree(arguments);
    return false;
  }
  LocalFree(arguments);
  ExitProcess(status);
}

// Runs while the program starts, before main: the runner's own main then needs to know nothing of this.
[[maybe_unused]] const bool kPlayedChild = playChildWhenAsked();

std::string thisProgram() {
  wchar_t path[MAX_PATH * 4] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return fromWide(std::wstring_view(path, length));
}

std::vector<std::string> splitAtNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

// The test program started with --echo-arguments writes back what its command line split into.
TEST(WinProcessLauncher, ArgumentsArriveWhole) {
  const std::vector<std::string> arguments = {
      "plain",
      "",
      "with space",
      "tab\there",
      "quote\"inside",
      "\"quoted\"",
      "trailing backslash\\",
      "C:\\Program Files\\App\\",
      "backslashes\\\\\"then quote",
      "\\\\server\\share",
      "Кириллица и пробел",
      "\xF0\x9F\x98\x80",
      "&|^%<>!",
      "line\nbreak",
  };
  WinProcessLauncher launcher;
  auto outcome = launcher.run(thisProgram(), [&] {
    std::vector<std::string> all = {"--echo-arguments"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->exitStatus, 0);
  EXPECT_EQ(splitAtNul(outcome->output), arguments);
}

TEST(WinProcessLauncher, CapturesBothStreamsAndTheExitStatus) {
  WinProcessLauncher launcher;
  struct Case {
    std::string out, err;
    int status;
  };
  const Case cases[] = {{"to stdout", "to stderr", 0}, {"", "failure text", 3}, {"x", "", 255}};
  for (const auto& c : cases) {
    auto outcome = launcher.run(thisProgram(), {"--output", c.out.empty() ? " " : c.out, c.err.empty() ? " " : c.err,
                                                std::to_string(c.status)});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->exitStatus, c.status);
    // One pipe for both: the child's two writes arrive in the order it made them.
    EXPECT_EQ(outcome->output, (c.out.empty() ? " " : c.out) + (c.err.empty() ? " " : c.err));
  }
}

// Large output must be drained while the child runs, or the child blocks on a full pipe and never ends.
TEST(WinProcessLauncher, ReadsOutputLargerThanThePipe) {
  WinProcessLauncher launcher;
  std::vector<std::string> many = {"--echo-arguments"};
  for (int i = 0; i < 2000; ++i) many.push_back(std::string(15, static_cast<char>('a' + i % 26)));
  auto outcome = launcher.run(thisProgram(), many);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(splitAtNul(outcome->output).size(), 2000u);
}

TEST(WinProcessLauncher, ProgramThatCannotStartIsAnError) {
  WinProcessLauncher launcher;
  for (std::string program : {std::string("no-such-program-ferrywise.exe"), std::string("C:\\missing\\tool.exe"), std::string()}) {
    auto outcome = launcher.run(program, {});
    ASSERT_FALSE(outcome) << program;
    EXPECT_EQ(outcome.error().kind(), ErrorKind::NotFound) << program;
    EXPECT_EQ(outcome.error().message(),
              program.empty() ? "не удается найти указанный файл или папку"
                              : program + ": не удается найти указанный файл или папку");
    EXPECT_FALSE(launcher.start(program, {})) << program;
  }
}

TEST(WinProcessLauncher, FindsSystemToolsByNameOnly) {
  auto reg = findProgram("reg.exe");
  ASSERT_TRUE(reg) << reg.error().message();
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_TRUE(samePath(*reg, joinPath(fromWide(system), "reg.exe"))) << *reg;
  auto bare = findProgram("reg");  // ".exe" is added when the name has no extension
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_TRUE(samePath(*bare, *reg));
  // A name with a folder is taken as it is.
  EXPECT_EQ(*findProgram("C:\\Tools\\x.exe"), "C:\\Tools\\x.exe");
  EXPECT_EQ(*findProgram("sub\\x.exe"), "sub\\x.exe");
}

TEST(WinProcessLauncher, StartedChildIsWatchedAndStopped) {
  WinProcessLauncher launcher;
  auto child = launcher.start(thisProgram(), {"--sleep"});
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_FALSE((*child)->finished());
  auto before = std::chrono::steady_clock::now();
  (*child)->terminate();
  EXPECT_TRUE((*child)->finished());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  (*child)->terminate();  // once more: nothing left to stop

  auto quick = launcher.start(thisProgram(), {"--output", "a", "b", "0"});
  ASSERT_TRUE(quick) << quick.error().message();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!(*quick)->finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE((*quick)->finished());
}

TEST(ConsoleOutput, DecodesUtf16Utf8AndTheOemCodePage) {
  struct Case {
    std::string bytes;
    unsigned codePage;
    std::string text;
  };
  const Case cases[] = {
      {"ERROR: plain\r\n", 866, "ERROR: plain\r\n"},
      {"\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0", 866, "Ошибка"},  // already UTF-8
      {"\x8E\xE8\xA8\xA1\xAA\xA0", 866, "Ошибка"},                          // CP866, as a Russian console writes
      {"\xCE\xF8\xE8\xE1\xEA\xE0", 1251, "Ошибка"},
      {std::string("\xFF\xFE" "O\0K\0\x1E\x04", 8), 866, "OKО"},  // UTF-16LE with its mark
      {"", 866, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeConsoleOutput(c.bytes, c.codePage), c.text) << c.text;
}

// Under Wine reg.exe writes its messages as the tests below see them; the launcher must hand them over as text.
TEST(WinProcessLauncher, SystemToolRunsByNameWithItsExitStatus) {
  WinProcessLauncher launcher;
  auto missing = launcher.run("reg.exe", {"query", "HKCU\\Software\\Ferrywise-no-such-key-" + testing::randomSuffix()});
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_NE(missing->exitStatus, 0);
  size_t pos = 0;
  while (pos < missing->output.size() && nextUtf8(missing->output, pos)) {
  }
  EXPECT_EQ(pos, missing->output.size()) << "output is not UTF-8: " << missing->output;
}

TEST(WinTaskList, ListsRunningProgramsAsCsv) {
  auto launcher = std::make_shared<WinProcessLauncher>();
  WinTaskList taskList(launcher);
  auto listed = taskList.run({"/FO", "CSV"});
  ASSERT_TRUE(listed) << listed.error().message();
  if (testing::runningUnderWine() && listed->output.find(".exe") == std::string::npos) {
    GTEST_SKIP() << "Wine's tasklist lists no processes (exit status " << listed->exitStatus << ", output \""
                 << listed->output << "\")";
  }
  EXPECT_EQ(listed->exitStatus, 0);
  EXPECT_NE(listed->output.find("\"ferrywise_win_tests.exe\""), std::string::npos) << listed->output;
}

TEST(ShellDocumentOpener, RefusesMissingFilesAndTypesWithoutHandler) {
  testing::WinTempFolder folder;
  ShellDocumentOpener opener;
  auto missing = opener.open(folder.at("missing.txt"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), ErrorKind::NotFound);
  EXPECT_EQ(missing->message().rfind("не удается открыть " + folder.at("missing.txt") + ": ", 0), 0u)
      << missing->message();

  folder.write("report.ferrywise-no-handler", "x");
  auto unhandled = opener.open(folder.at("report.ferrywise-no-handler"));
  ASSERT_TRUE(unhandled);
  EXPECT_EQ(unhandled->message().rfind("не удается открыть " + folder.at("report.ferrywise-no-handler") + ": ", 0), 0u)
      << unhandled->message();
}

}  // namespace
}  // namespace ferrywise::platform::win
