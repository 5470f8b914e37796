/*
 * Checks the base64 coding in both directions on known pairs and each byte value, and that
 * decoding refuses variant spellings.
 */
#include "nettransfer/base64.h"

#include <gtest/gtest.h>

namespace ferrywise::nettransfer {
namespace {

TEST(LanBase64, EncodesTheRfcExamplesAndReadsThemBack) {
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (auto [bytes, text] : cases) {
    EXPECT_EQ(encodeBase64(bytes), text);
    EXPECT_EQ(decodeBase64(text), std::optional<std::string>(bytes)) << text;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(decodeBase64(encodeBase64(all)), all);
}

TEST(LanBase64, RefusesAllButTheCanonicalForm) {
  // Zh== differs from Zg== only in bits that carry no data: h is 33 and g is 32, so accepting both
  // would give one byte two spellings.
  for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", "=Zg=", "Z===", "Zm 9", "Zm9v\n", "Zm-v", "Zm_v"}) {
    EXPECT_FALSE(decodeBase64(text)) << text;
  }
}

}  // namespace
}  // namespace ferrywise::nettransfer
