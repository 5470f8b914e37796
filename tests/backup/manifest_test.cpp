/*
 * Pins the JSON form of a backup manifest in both directions. A filled structure must serialize to
 * one exact string and survive the way back, and parsed text must either yield the fields or be
 * refused. The creation time is held to a textual pattern, since its value changes with each run.
 */
#include <gtest/gtest.h>

#include <regex>

#include "backup/backup.h"

namespace ferrywise::backup {
namespace {

TEST(Manifest, WritesItsKeysInOrderWithReservedAndEmptyFieldsAsReadersExpect) {
  Manifest manifest;
  manifest.createdAt = "2026-12-15T14:03:07+03:00";
  manifest.oldUser = "Анна";
  manifest.sourceOS = "Ferrywise Backup";
  manifest.fileEntries = {"Documents", "AbsPath:C:\\Games"};
  // Comparing the whole string makes key order part of the contract. regEntries is written as null
  // though nothing set it, while the unset targetSystem gives no key.
  EXPECT_EQ(manifestToJson(manifest).dump(),
            "{\"createdAt\":\"2026-12-15T14:03:07+03:00\",\"oldUser\":\"Анна\",\"sourceOS\":\"Ferrywise Backup\","
            "\"fileEntries\":[\"Documents\",\"AbsPath:C:\\\\Games\"],\"regEntries\":null}");

  manifest.targetSystem = Json::object({{"userProfiles", Json::array()}});
  auto back = manifestFromJson(manifestToJson(manifest));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->oldUser, "Анна");
  EXPECT_EQ(back->fileEntries, manifest.fileEntries);
  EXPECT_EQ(back->targetSystem, manifest.targetSystem);
}

TEST(Manifest, ReadsMissingAndNullKeysAsEmptyAndRefusesWrongTypes) {
  auto empty = manifestFromJson(Json::parse(R"({"oldUser":null,"fileEntries":null})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->oldUser, "");
  EXPECT_TRUE(empty->fileEntries.empty());
  EXPECT_TRUE(empty->targetSystem.is_null());

  // All four texts are valid JSON, so the parse succeeds and the refusal has to come from
  // manifestFromJson.
  for (const char* bad : {R"([])", R"({"oldUser":5})", R"({"fileEntries":"Documents"})", R"({"fileEntries":[1]})"}) {
    EXPECT_FALSE(manifestFromJson(Json::parse(bad))) << bad;
  }
}

TEST(Manifest, CreationTimeIsRfc3339WithWholeSecondsAndTheLocalOffset) {
  EXPECT_TRUE(std::regex_match(localTimeRfc3339(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
      << localTimeRfc3339();
}

}  // namespace
}  // namespace ferrywise::backup
