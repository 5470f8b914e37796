// UTF-8 and UTF-16 in both directions, and the path form handed to the file functions.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/win/wide_path.h"

namespace ferrywise::platform::win {
namespace {

TEST(WideText, RoundTripsEveryPlaneAndMarksWhatIsNotText) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"Документы", L"\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // beyond the BMP: a surrogate pair
      {"a\0b", L"a\0b"},                       // NUL is a character like any other here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toWide(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(fromWide(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(exactFromWide(c.utf16), c.utf8) << c.utf8;
  }
  // Bytes that are not UTF-8 each become U+FFFD rather than vanishing or cutting the text.
  EXPECT_EQ(toWide("a\xFF" "b\xC3"), L"a\xFFFD" L"b\xFFFD");
  // An unpaired surrogate (legal in an NTFS name) has no UTF-8 form: replaced, or refused when exactness matters.
  EXPECT_EQ(fromWide(std::wstring(L"x\xD800y")), "x\xEF\xBF\xBDy");
  EXPECT_EQ(exactFromWide(std::wstring(L"x\xD800y")), std::nullopt);
  EXPECT_EQ(exactFromWide(std::wstring(L"\xDC00")), std::nullopt);
}

TEST(ExtendedForm, PrefixesDrivesAndSharesOnly) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\a\\b", L"\\\\?\\C:\\a\\b"},
      {L"d:\\", L"\\\\?\\d:\\"},
      {L"\\\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir"},
      {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
      {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
      {L"relative\\p", L"relative\\p"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(extendedForm(in), out) << fromWide(in);
    if (in.rfind(L"\\\\", 0) != 0) {
      EXPECT_EQ(withoutExtendedPrefix(out), in) << fromWide(in);
    }
  }
  EXPECT_EQ(withoutExtendedPrefix(L"\\\\?\\UNC\\server\\share\\dir"), L"\\\\server\\share\\dir");
}

// The extended form is taken literally, so what Win32 would normalise must be done before it goes on.
TEST(SystemPath, NormalisesAsWin32DoesBeforeThePrefix) {
  wchar_t current[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  std::wstring here = current;
  if (here.back() != L'\\') here += L'\\';

  const std::pair<std::string, std::wstring> cases[] = {
      {"C:\\a\\..\\b\\.\\c", L"\\\\?\\C:\\b\\c"},
      {"C:/a/b", L"\\\\?\\C:\\a\\b"},
      {"C:\\a\\name. . ", L"\\\\?\\C:\\a\\name"},  // Win32 drops trailing dots and spaces of the last element
      {"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {"sub\\file.txt", L"\\\\?\\" + here + L"sub\\file.txt"},
      {"\\\\?\\C:\\kept. ", L"\\\\?\\C:\\kept. "},  // already literal: left alone
  };
  for (const auto& [in, out] : cases) {
    auto got = systemPath(in);
    ASSERT_TRUE(got) << in << ": " << got.error().message();
    EXPECT_EQ(*got, out) << in;
  }

  std::string deep = "C:\\" + std::string(300, 'd') + "\\" + std::string(300, 'e');
  auto got = systemPath(deep);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, L"\\\\?\\" + toWide(deep));

  for (std::string bad : {std::string(), std::string("C:\\a\0b", 6)}) {
    auto refused = systemPath(bad);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message(), "");
  }
}

}  // namespace
}  // namespace ferrywise::platform::win
