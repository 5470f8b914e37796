/*
 * Runs the task list over a made-up process tree and then over the live system, and the document
 * opener against a temporary drive with programs looked up on PATH. The list separates a refused
 * command line, which is an outcome with status 1, from an unreadable process root, which is an
 * error. The opener returns an error or nothing, so a false result is success.
 */
#include "platform/posix/posix_system_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/posix/posix_process.h"
#include "support/temp_drive.h"

namespace ferrywise::platform::posix {
namespace {

using ferrywise::testing::TempDrive;

TEST(TaskList, CsvOfTheProcessesWithExeAppended) {
  TempDrive proc;
  proc.writeText("7/comm", "chrome\n");
  proc.writeText("12/comm", "Tele \"gram\"\n");
  // Written out of order: the rows must come back sorted by number, 3, 7, 12, where a sort by text
  // would put 12 first.
  proc.writeText("3/comm", "bash\n");
  proc.writeText("self/comm", "not a pid\n");
  proc.makeDir("99");  // ended before its name could be read
  PosixTaskList list(proc.root());
  auto outcome = list.run({"/fo", "csv"});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->exitStatus, 0);
  EXPECT_EQ(outcome->output,
            "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n"
            "\"bash.exe\",\"3\",\"Console\",\"1\",\"0 K\"\r\n"
            "\"chrome.exe\",\"7\",\"Console\",\"1\",\"0 K\"\r\n"
            "\"Tele \"\"gram\"\".exe\",\"12\",\"Console\",\"1\",\"0 K\"\r\n");

  for (const std::vector<std::string>& bad : {std::vector<std::string>{}, {"/FO", "LIST"}, {"/FO", "CSV", "/V"}}) {
    auto refused = list.run(bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->exitStatus, 1);
  }
  EXPECT_FALSE(PosixTaskList(proc.hostPath("missing")).run({"/FO", "CSV"}));

  auto live = PosixTaskList().run({"/FO", "CSV"});
  ASSERT_TRUE(live);
  // The quotes and commas around the number keep process 12 from matching 123.
  EXPECT_NE(live->output.find(",\"" + std::to_string(getpid()) + "\","), std::string::npos);
}

TEST(DocumentOpener, StartsTheHandlerWithTheHostPathOrSaysWhyNot) {
  TempDrive drive;
  drive.writeFile("Temp/Ferrywise_Report.html", 10);
  auto files = drive.fileSystem();
  auto launcher = std::make_shared<PosixProcessLauncher>();
  ASSERT_TRUE(findProgramOnPath("true")) << "coreutils' true is on PATH";

  // The case differs from the name on disk, so the opener has to find the real host file first.
  EXPECT_FALSE(XdgDocumentOpener(files, launcher, "true").open("C:\\temp\\ferrywise_report.html"));
  auto missing = XdgDocumentOpener(files, launcher, "true").open("C:\\Temp\\none.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), ErrorKind::NotFound);
  auto noHandler = XdgDocumentOpener(files, launcher, "no-such-opener-here").open("C:\\Temp\\Ferrywise_Report.html");
  ASSERT_TRUE(noHandler);
  EXPECT_EQ(noHandler->message(), "не найдена программа для открытия файлов (no-such-opener-here)");
}

}  // namespace
}  // namespace ferrywise::platform::posix
