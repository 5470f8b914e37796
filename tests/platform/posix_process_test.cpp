/*
 * Starts real programs through the launcher in its two modes: `run`, which waits and returns
 * output with an exit status, and `start`, which hands back a child to poll and terminate. The
 * tests fix what a child inherits, how its arguments arrive, how a failed start is reported and
 * how long termination may take. They rely on common tools such as `sh`, `cat` and `sleep`, and
 * the signal test reads `/proc`.
 */
#include "platform/posix/posix_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <thread>

namespace ferrywise::platform::posix {
namespace {

using namespace std::chrono_literals;

// The value of a "Name:\t<hex>" line of /proc/<pid>/status.
unsigned long long statusMask(const std::string& status, const std::string& name) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    // Matching the colon as well keeps a longer name with the same beginning from being taken. The
    // tab left in front of the digits is skipped by `stoull`.
    if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << name << " missing from " << status;
  // All bits set, so that callers expecting a clear bit fail too instead of passing on a missing
  // line.
  return ~0ULL;
}

bool waitUntilFinished(ChildProcess& child, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The child is polled before the clock is read, so one that is already done counts as finished
  // even with a zero limit.
  while (!child.finished()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(PosixProcess, RunCapturesBothStreamsAndTheExitStatus) {
  PosixProcessLauncher launcher;
  auto outcome = launcher.run("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->exitStatus, 3);
  EXPECT_EQ(outcome->output, "out\nerr\n");

  // `$$` is the shell's own process id, so the shell kills itself.
  auto killed = launcher.run("/bin/sh", {"-c", "kill -KILL $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exitStatus, -1) << "a child ended by a signal has no exit status";
}

TEST(PosixProcess, ArgumentsArriveAsTheyAreWithoutAShell) {
  const std::vector<std::string> arguments = {
      "two words", "\"quoted\"", "'single'", "a&b|c", "$HOME", "*", "", "semi;colon", "line\nbreak", "C:\\Users\\Боб"};
  // `printf` repeats its format until the arguments run out, so each argument comes back in
  // brackets on a line of its own. An empty one shows as `[]`, and one with a line break stays
  // inside a single pair.
  std::vector<std::string> printfArgs = {"[%s]\n"};
  printfArgs.insert(printfArgs.end(), arguments.begin(), arguments.end());

  auto outcome = PosixProcessLauncher().run("printf", printfArgs);
  ASSERT_TRUE(outcome) << outcome.error().message();
  std::string expected;
  for (const auto& argument : arguments) expected += "[" + argument + "]\n";
  EXPECT_EQ(outcome->output, expected);
}

TEST(PosixProcess, OutputBeyondThePipeBufferDoesNotStall) {
  // A million bytes is far more than a pipe holds, so the child can finish only if the launcher
  // reads while it is still running.
  auto outcome = PosixProcessLauncher().run("head", {"-c", "1000000", "/dev/zero"});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->exitStatus, 0);
  EXPECT_EQ(outcome->output.size(), 1000000u);
}

TEST(PosixProcess, ChildReadsNothingFromStandardInput) {
  // With the test's own input inherited, cat would wait for it.
  auto outcome = PosixProcessLauncher().run("cat", {});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->exitStatus, 0);
  EXPECT_EQ(outcome->output, "");
}

TEST(PosixProcess, ChildGetsNoBlockedOrIgnoredStopSignals) {
  // As in the program: stop signals blocked in every thread, SIGPIPE ignored (the test runner does that).
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A blocked mask is inherited across `fork` and `exec`, so without a reset in the launcher the
  // child could not be stopped by these signals. The old mask is restored before any assertion can
  // leave the test.
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  auto outcome = PosixProcessLauncher().run("cat", {"/proc/self/status"});
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  ASSERT_TRUE(outcome);
  EXPECT_EQ(statusMask(outcome->output, "SigBlk"), 0u);
  // Signal n sits at bit n-1 of the mask: SIGPIPE is 13 on Linux, hence bit 12, or hex 1000.
  EXPECT_EQ(statusMask(outcome->output, "SigIgn") & (1ULL << (SIGPIPE - 1)), 0u);
}

TEST(PosixProcess, ProgramsThatCannotStartAreErrors) {
  PosixProcessLauncher launcher;
  struct Case {
    std::string program;
    ErrorKind kind;
  };
  // A bare name is searched for, a path is taken as it is, and an empty name matches nothing.
  // `/etc/passwd` exists but is not executable, so it is refused rather than not found.
  for (const auto& c : std::vector<Case>{{"ferrywise-no-such-program", ErrorKind::NotFound},
                                         {"/nonexistent/folder/tool", ErrorKind::NotFound},
                                         {"", ErrorKind::NotFound},
                                         {"/etc/passwd", ErrorKind::AccessDenied}}) {
    SCOPED_TRACE(c.program);
    auto ran = launcher.run(c.program, {"x"});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().kind(), c.kind);
    auto started = launcher.start(c.program, {"x"});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), c.kind);
  }
}

TEST(PosixProcess, StartedChildIsWatchedAndTerminated) {
  PosixProcessLauncher launcher;
  auto quick = launcher.start("true", {});
  ASSERT_TRUE(quick) << quick.error().message();
  EXPECT_TRUE(waitUntilFinished(**quick, 10s));

  auto sleeper = launcher.start("sleep", {"30"});
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE((*sleeper)->finished());
  auto began = std::chrono::steady_clock::now();
  (*sleeper)->terminate();
  EXPECT_TRUE((*sleeper)->finished());
  // Well under the 30 seconds of the sleep, so the child was really stopped and not just waited
  // for.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  (*sleeper)->terminate();  // a second call finds it gone
}

TEST(PosixProcess, ChildThatIgnoresTerminationIsKilledAfterTheGrace) {
  PosixProcessLauncher launcher(200ms);
  // An ignored signal stays ignored across `exec`, so `sleep` disregards SIGTERM as well and only
  // the kill after the 200 ms grace can end it.
  auto stubborn = launcher.start("sh", {"-c", "trap '' TERM; exec sleep 30"});
  ASSERT_TRUE(stubborn);
  // If the request came before the trap, the shell would die at once and the test would pass
  // without reaching the kill.
  std::this_thread::sleep_for(100ms);  // let the shell set its trap
  auto began = std::chrono::steady_clock::now();
  (*stubborn)->terminate();
  EXPECT_TRUE((*stubborn)->finished());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

}  // namespace
}  // namespace ferrywise::platform::posix
