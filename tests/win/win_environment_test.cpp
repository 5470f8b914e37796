// What the machine tells about itself, in the forms the core expects.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/win/win_environment.h"
#include "platform/win_path.h"
#include "support/win_temp_folder.h"

namespace ferrywise::platform::win {
namespace {

// GetFileAttributesW reports failure as INVALID_FILE_ATTRIBUTES, a value with all bits set, so
// without the first comparison a missing path would pass the directory test.
bool isFolder(const std::string& path) {
  DWORD attributes = GetFileAttributesW(testing::wideOf(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Sets a variable for the test's length and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t old[32768];
    DWORD length = GetEnvironmentVariableW(name, old, 32768);
    if (length > 0 && length < 32768) old_ = std::wstring(old, length);
    had_ = length > 0;
    SetEnvironmentVariableW(name, value);
  }
  // A null value removes the variable, so one that held nothing before ends up absent again, not
  // empty.
  ~ScopedVariable() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  // The name is kept as a pointer, so it must outlive the object; the tests here pass string
  // literals.
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

TEST(WinEnvironment, FoldersAreAbsoluteExistingAndWithoutTrailingSeparator) {
  WinEnvironment environment;
  for (const std::string& folder : {environment.userProfile(), environment.tempDirectory(), environment.workingDirectory()}) {
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(isAbsolutePath(folder)) << folder;
    EXPECT_EQ(folder, cleanPath(folder)) << folder;
    EXPECT_TRUE(isFolder(folder)) << folder;
    EXPECT_EQ(folder.rfind("\\\\?\\", 0), std::string::npos) << folder;
  }
  // The temporary folder is the system's, not a guess.
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW ends its result with a backslash and tempDirectory does not, so the two are
  // compared as paths, not as strings.
  EXPECT_TRUE(samePath(environment.tempDirectory(), fromWide(temp)));
}

TEST(WinEnvironment, ProfileFromTheVariableOrFromTheAccount) {
  WinEnvironment environment;
  std::string fromAccount;
  {
    // Without a usable variable the profile comes from the process's account.
    ScopedVariable unset(L"USERPROFILE", L"not absolute");
    // Copied out before the block ends, because the old value of the variable returns there.
    fromAccount = environment.userProfile();
  }
  EXPECT_TRUE(isAbsolutePath(fromAccount)) << fromAccount;
  EXPECT_TRUE(isFolder(fromAccount)) << fromAccount;
  // The folder need not exist on this machine: an absolute value is taken as it stands, less its
  // trailing backslash.
  ScopedVariable set(L"USERPROFILE", L"D:\\Profiles\\Анна\\");
  EXPECT_EQ(environment.userProfile(), "D:\\Profiles\\Анна");
}

TEST(WinEnvironment, SystemDriveIsALetterAndColon) {
  WinEnvironment environment;
  struct Case {
    const wchar_t* value;
    std::string expected;
  };
  wchar_t windows[MAX_PATH] = {};
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  std::string systemDrive = std::string(1, static_cast<char>(std::toupper(windows[0]))) + ":";
  // A lower-case letter is raised. A malformed or absent value falls back to the drive of the
  // Windows folder, so C:\Windows gives "C:".
  const Case cases[] = {{L"d:", "D:"}, {L"C:", "C:"}, {L"garbage", systemDrive}, {nullptr, systemDrive}};
  for (const auto& c : cases) {
    ScopedVariable variable(L"SystemDrive", c.value);
    EXPECT_EQ(environment.systemDrive(), c.expected);
  }
}

TEST(WinEnvironment, MachineFacts) {
  WinEnvironment environment;
  EXPECT_FALSE(environment.hostName().empty());
  EXPECT_GE(environment.logicalProcessors(), 1);
  for (const auto& address : environment.ipv4Addresses()) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    EXPECT_EQ(std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail), 4) << address;
    // %u accepts numbers above 255, so the range needs its own check.
    EXPECT_LE(std::max({a, b, c, d}), 255u) << address;
    EXPECT_NE(a, 127u) << "loopback must be left out: " << address;
  }
}

}  // namespace
}  // namespace ferrywise::platform::win
