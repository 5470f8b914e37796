/*
 * Calls operations by name through an RpcTable on top of an App whose shell is a fake. Setting the
 * fake's answer or failure decides what a dialog returns, and its list of dialogs shows whether
 * one was opened at all.
 */
#include "shell/rpc_table.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/test_platform.h"

namespace ferrywise::shell {
namespace {

using ferrywise::testing::FakeShell;
using ferrywise::testing::platformOn;
using ferrywise::testing::TempDrive;

class RpcTableTest : public ::testing::Test {
 protected:
  RpcTableTest() : app(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}})), rpc(app) {
    drive.writeFile("Picked/f.bin", 10);
    app.startup(&shell);
  }
  TempDrive drive;
  // The app is given a pointer to shell at startup, so shell is declared first and outlives it.
  FakeShell shell;
  app::App app;
  RpcTable rpc;
};

TEST_F(RpcTableTest, AnswersResultsNullsAndErrors) {
  EXPECT_EQ(rpc.call("GetAvailableDrives", Json::array())->dump(), R"({"result":["C:\\"]})");
  EXPECT_EQ(rpc.call("GetCurrentUserPath", Json::array())->dump(), R"({"result":"C:\\Users\\Bob"})");

  // An empty answer is a cancelled dialog, which this operation reports as null and not as an
  // error.
  shell.answer = "";
  EXPECT_EQ(rpc.call("BrowseCustomFolder", Json::array())->dump(), R"({"result":null})");
  shell.answer = "C:\\Picked";
  EXPECT_EQ((*rpc.call("BrowseCustomFolder", Json::array()))["result"]["relPath"], "AbsPath:C:\\Picked");
  shell.fail = true;
  EXPECT_EQ(rpc.call("BrowseFolderDialog", Json::array())->dump(), R"({"error":"диалог не открылся"})");
}

TEST_F(RpcTableTest, RejectsBadArgumentsWithoutCalling) {
  const std::pair<Json, std::string> cases[] = {
      {Json::array({1}), "неверное число аргументов: ожидается 0, получено 1"},
      {Json::object(), "аргументы вызова должны быть массивом JSON"},
      {Json("text"), "аргументы вызова должны быть массивом JSON"},
      {Json(nullptr), "аргументы вызова должны быть массивом JSON"},
  };
  for (const auto& [arguments, message] : cases) {
    auto answer = rpc.call("BrowseFolderDialog", arguments);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["error"], message) << arguments.dump();
  }
  // The arguments were refused before the operation could open a dialog.
  EXPECT_TRUE(shell.dialogs.empty());
  // An unknown name gives no answer at all, which lets a caller tell it from a known operation
  // that answered with an error.
  EXPECT_FALSE(rpc.call("NoSuchOperation", Json::array()));
  EXPECT_FALSE(rpc.call("", Json::array()));
}

}  // namespace
}  // namespace ferrywise::shell
