#include <gtest/gtest.h>
#include <signal.h>

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A peer closing its socket mid-write must fail the write, not end the test run.
  signal(SIGPIPE, SIG_IGN);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
