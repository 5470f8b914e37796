/*
 * Builds environments from a drive map and a made-up set of variables, so most results depend on
 * the values in the test and not on the host's settings. Windows-form variables are tried first,
 * then host ones translated through the drives, then a default or an empty string. Facts about the
 * real machine are checked only for range and shape.
 */
#include "platform/posix/posix_environment.h"

#include <gtest/gtest.h>

#include <map>

#include "support/test_platform.h"

namespace ferrywise::platform::posix {
namespace {

PosixEnvironment environmentWith(const char* drives, std::map<std::string, std::string> variables) {
  return PosixEnvironment(*DriveMap::parse(drives), ferrywise::testing::variablesFrom(std::move(variables)));
}

TEST(PosixEnvironment, WindowsFormVariablesWinOverHostOnes) {
  auto env = environmentWith("C=/", {{"USERPROFILE", "D:\\Users\\Bob\\"}, {"HOME", "/home/bob"},
                                     {"TEMP", "D:\\Temp"}, {"SystemDrive", "d:"}});
  EXPECT_EQ(env.userProfile(), "D:\\Users\\Bob");
  EXPECT_EQ(env.tempDirectory(), "D:\\Temp");
  EXPECT_EQ(env.systemDrive(), "D:");
}

TEST(PosixEnvironment, HostValuesAreMappedThroughTheDrives) {
  // Both drives cover `/home/bob`, and the longer root wins: `H=/home` gives `H:\bob` rather than
  // `C:\home\bob`.
  auto env = environmentWith("C=/;H=/home", {{"USERPROFILE", "/not/windows"}, {"HOME", "/home/bob"},
                                             {"TMPDIR", "/var/tmp"}, {"SystemDrive", "nonsense"}});
  EXPECT_EQ(env.userProfile(), "H:\\bob");
  EXPECT_EQ(env.tempDirectory(), "C:\\var\\tmp");
  EXPECT_EQ(env.systemDrive(), "C:");

  auto bare = environmentWith("C=/", {});
  EXPECT_EQ(bare.userProfile(), "");
  EXPECT_EQ(bare.tempDirectory(), "C:\\tmp");
}

TEST(PosixEnvironment, UnmappedHomeMeansNoProfile) {
  // No drive holds `/home/bob` or the default `/tmp`, so both results come out empty.
  auto env = environmentWith("D=/srv", {{"HOME", "/home/bob"}});
  EXPECT_EQ(env.userProfile(), "");
  EXPECT_EQ(env.tempDirectory(), "");
}

TEST(PosixEnvironment, MachineFacts) {
  auto env = environmentWith("C=/", {});
  EXPECT_GE(env.logicalProcessors(), 1);
  EXPECT_FALSE(env.hostName().empty());
  EXPECT_EQ(env.workingDirectory().substr(0, 3), "C:\\");
  for (const auto& address : env.ipv4Addresses()) EXPECT_NE(address.rfind("127.", 0), 0u) << address;
}

}  // namespace
}  // namespace ferrywise::platform::posix
