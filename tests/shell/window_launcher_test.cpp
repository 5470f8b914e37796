/*
 * Checks that appModeArguments turns the page address, window options and profile folder into
 * browser command-line arguments, comparing whole arguments and not parts of them.
 */
#include "shell/window_launcher.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ferrywise::shell {
namespace {

bool has(const std::vector<std::string>& args, const std::string& arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

TEST(WindowLauncher, AppModeArgumentsCarryTheWindowOptions) {
  WindowOptions options{"Ferrywise", 1024, 768, 24, 24, 27, 255};
  auto args = appModeArguments("http://127.0.0.1:5/?token=t", options, "/tmp/profile", false);
  EXPECT_TRUE(has(args, "--app=http://127.0.0.1:5/?token=t"));
  EXPECT_TRUE(has(args, "--window-size=1024,768"));
  EXPECT_TRUE(has(args, "--user-data-dir=/tmp/profile"));
  // The colour is written as hexadecimal pairs: 24, 24, 27 and 255 become 18, 18, 1b and ff.
  EXPECT_TRUE(has(args, "--default-background-color=18181bff"));
  EXPECT_FALSE(has(args, "--no-sandbox"));
  EXPECT_TRUE(has(appModeArguments("u", options, "p", true), "--no-sandbox"));
}

}  // namespace
}  // namespace ferrywise::shell
