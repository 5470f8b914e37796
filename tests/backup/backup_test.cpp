#include <gtest/gtest.h>

#include <sys/stat.h>

#include "backup/backup.h"
#include "support/archive_fixture.h"
#include "support/fault_file_store.h"
#include "support/test_platform.h"

namespace ferrywise::backup {
namespace {

using namespace ferrywise::testing;

class CreateBackupTest : public ::testing::Test {
 protected:
  CreateBackupTest() : platform(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}})) {
    drive.makeDir("Users/Bob/Desktop");
    drive.makeDir("Temp");
  }

  Manifest sampleManifest() const {
    Manifest manifest;
    manifest.createdAt = "2026-12-15T10:00:00Z";
    manifest.oldUser = "Anna";
    manifest.sourceOS = "Ferrywise Backup";
    manifest.fileEntries = {"Documents"};
    return manifest;
  }

  TempDrive drive;
  platform::Platform platform;
  const std::string archive = "C:\\Users\\Bob\\Desktop\\out.winbak";
};

TEST_F(CreateBackupTest, EmptyMapGivesThePlainManifestAlone) {
  ASSERT_FALSE(CreateBackup(platform, archive, {}, "secret", nullptr, sampleManifest()));
  auto reader = openArchive(platform, archive);
  ASSERT_TRUE(reader) << reader.error().message();
  ASSERT_EQ(entryNames(**reader), std::vector<std::string>{"manifest.json"});
  const auto& entry = (*reader)->entries()[0];
  EXPECT_FALSE(entry.encrypted());
  EXPECT_EQ(entry.method, 8);
  EXPECT_EQ(entry.versionMadeBy, 0x0014);
  EXPECT_EQ(entry.dosDate, 0);
  EXPECT_EQ(entry.dosTime, 0);
  EXPECT_EQ(entry.externalAttributes, 0u);
  auto text = readEntry(**reader, "manifest.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->substr(0, 45), "{\n  \"createdAt\": \"2026-12-15T10:00:00Z\",\n  \"o");
  auto manifest = ReadManifest(platform, archive);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->oldUser, "Anna");
  EXPECT_EQ(manifest->fileEntries, std::vector<std::string>{"Documents"});
}

TEST_F(CreateBackupTest, PacksFilesUnderSlashNamesSkippingMissingSourcesAndFoldersButAskingForEach) {
  drive.writeText("Users/Anna/Documents/a.txt", "первый");
  drive.writeText("ProgramData/Vendor/x.ini", "[x]");
  drive.makeDir("Users/Anna/Folder");
  std::map<std::string, std::string> files = {
      {"Documents\\a.txt", "C:\\Users\\Anna\\Documents\\a.txt"},
      {"..\\..\\ProgramData\\Vendor\\x.ini", "C:\\ProgramData\\Vendor\\x.ini"},
      {"Gone\\b.txt", "C:\\Users\\Anna\\Gone\\b.txt"},
      {"Folder", "C:\\Users\\Anna\\Folder"},
  };
  std::vector<std::string> asked;
  ASSERT_FALSE(CreateBackup(
      platform, archive, files, "",
      [&](const std::string& name) {
        asked.push_back(name);
        return true;
      },
      sampleManifest()));
  EXPECT_EQ(asked, (std::vector<std::string>{"x.ini", "a.txt", "Folder", "b.txt"}));
  auto reader = openArchive(platform, archive);
  ASSERT_TRUE(reader);
  EXPECT_EQ(entryNames(**reader),
            (std::vector<std::string>{"manifest.json", "../../ProgramData/Vendor/x.ini", "Documents/a.txt"}));
  EXPECT_EQ(*readEntry(**reader, "Documents/a.txt"), "первый");
  const auto& entry = (*reader)->entries()[2];
  EXPECT_EQ(entry.versionMadeBy, 0x0314);
  EXPECT_NE(entry.dosDate, 0);
}

TEST_F(CreateBackupTest, PasswordEncryptsEveryFileEntryButNotTheManifest) {
  drive.writeText("data/a.txt", "secret text");
  ASSERT_FALSE(CreateBackup(platform, archive, {{"a.txt", "C:\\data\\a.txt"}}, "пароль", nullptr, sampleManifest()));
  auto reader = openArchive(platform, archive);
  ASSERT_TRUE(reader);
  const auto& entries = (*reader)->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].encrypted());
  EXPECT_TRUE(entries[1].encrypted());
  EXPECT_EQ(entries[1].aesVersion, 2);
  EXPECT_EQ(entries[1].aesStrength, 3);
  EXPECT_EQ(entries[1].crc32, 0u);
  EXPECT_TRUE(ReadManifest(platform, archive));
  EXPECT_EQ(readEntry(**reader, "a.txt", "wrong").error().kind(), ErrorKind::WrongPassword);
  EXPECT_EQ(readEntry(**reader, "a.txt", "").error().kind(), ErrorKind::WrongPassword);
  EXPECT_EQ(*readEntry(**reader, "a.txt", "пароль"), "secret text");
}

TEST_F(CreateBackupTest, RecordsReadOnlyAndWritableFilesAsUnixModesWithTheDosBit) {
  drive.writeText("data/ro.txt", "r");
  drive.writeText("data/rw.txt", "w");
  ASSERT_EQ(::chmod(drive.hostPath("data/ro.txt").c_str(), 0444), 0);
  ASSERT_FALSE(CreateBackup(platform, archive, {{"ro.txt", "C:\\data\\ro.txt"}, {"rw.txt", "C:\\data\\rw.txt"}}, "",
                            nullptr, sampleManifest()));
  auto reader = openArchive(platform, archive);
  ASSERT_TRUE(reader);
  EXPECT_EQ((*reader)->entries()[1].externalAttributes, (0100444u << 16) | 1u);
  EXPECT_EQ((*reader)->entries()[2].externalAttributes, 0100666u << 16);
}

TEST_F(CreateBackupTest, CancelBetweenFilesLeavesAReadableArchiveOfWhatWasPacked) {
  drive.writeText("data/1.txt", "one");
  drive.writeText("data/2.txt", "two");
  drive.writeText("data/3.txt", "three");
  int calls = 0;
  auto failed = CreateBackup(
      platform, archive, {{"1.txt", "C:\\data\\1.txt"}, {"2.txt", "C:\\data\\2.txt"}, {"3.txt", "C:\\data\\3.txt"}},
      "pw", [&](const std::string&) { return ++calls < 3; }, sampleManifest());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "отменено пользователем");
  auto reader = openArchive(platform, archive);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(entryNames(**reader), (std::vector<std::string>{"manifest.json", "1.txt", "2.txt"}));
  EXPECT_EQ(*readEntry(**reader, "2.txt", "pw"), "two");
}

TEST_F(CreateBackupTest, OverwritesAnExistingFile) {
  drive.writeFile("Users/Bob/Desktop/out.winbak", 1 << 20);
  ASSERT_FALSE(CreateBackup(platform, archive, {}, "", nullptr, sampleManifest()));
  EXPECT_LT(readHostFile(drive.hostPath("Users/Bob/Desktop/out.winbak")).size(), 1000u);
  EXPECT_TRUE(openArchive(platform, archive));
}

TEST_F(CreateBackupTest, FailuresToCreateOrToWriteTheArchiveAreReported) {
  auto missingFolder = CreateBackup(platform, "C:\\No\\Such\\out.winbak", {}, "", nullptr, sampleManifest());
  ASSERT_TRUE(missingFolder);
  EXPECT_EQ(missingFolder->message().rfind("ошибка создания бэкап файла: ", 0), 0u) << missingFolder->message();
  EXPECT_FALSE(hostFileExists(drive.hostPath("No/Such/out.winbak")));

  // A disk that fills up mid-archive is no success.
  drive.writeText("data/big.bin", randomBytes(1 << 20, 7));
  auto store = std::make_shared<FaultFileStore>(platform.store);
  store->spaceFor["out.winbak"] = 64 * 1024;
  auto full = platform;
  full.store = store;
  auto failed = CreateBackup(full, archive, {{"big.bin", "C:\\data\\big.bin"}}, "", nullptr, sampleManifest());
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), ErrorKind::NoSpace) << failed->message();
}

}  // namespace
}  // namespace ferrywise::backup
