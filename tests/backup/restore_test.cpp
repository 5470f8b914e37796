/*
 * Writes small archives onto a temporary drive that stands in for C:, runs the restore into Bob's
 * profile and compares the files, counts and messages that result. An entry the restore cannot
 * place or verify is expected in the outcome's skipped list, while a wrong password, a full disk
 * or a cancel ends the whole run with an error. The fixture owns the drive and the platform built
 * on it; tests swap the platform's store to imitate a disk with little space. Tests of interrupted
 * runs cut a restore through its progress callback and run it again, relying on the journal kept
 * inside the target profile. Their order matters: the archive is written first, then the drive or
 * store is disturbed, then the restore runs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "backup/backup.h"
#include "platform/forwarding_file_store.h"
#include "support/archive_fixture.h"
#include "support/fault_file_store.h"
#include "support/realdata.h"
#include "support/test_platform.h"

namespace ferrywise::backup {
namespace {

using namespace ferrywise::testing;

std::string manifestWith(const std::vector<std::string>& fileEntries, const std::string& oldUser = "Anna") {
  Manifest manifest;
  manifest.oldUser = oldUser;
  manifest.fileEntries = fileEntries;
  return manifestToJson(manifest).dump(2);
}

// Fixture with an empty drive for each test, so that no file or journal of one test reaches
// another. Paths come in two forms: the restore takes Windows paths, while checks go through
// drive.hostPath with paths relative to the drive root.
class RestoreTest : public ::testing::Test {
 protected:
  RestoreTest()
      : platform(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}, {"SystemDrive", "C:"}})) {
    // The profile exists but is empty, without AppData; a test can therefore tell by that folder
    // whether a journal was begun.
    drive.makeDir("Users/Bob");
    drive.makeDir("Temp");
  }

  // Writes over what is there, as the tests of the unpacking itself expect; the policy has tests of its own.
  RestoreOutcome restore(const std::string& password = "", const UnpackProgress& progress = nullptr) {
    // The policy is passed explicitly because some tests put an older file at the target and
    // expect it to be replaced. Tests that call RestoreFromBackup themselves leave the policy to
    // its default.
    return RestoreFromBackup(platform, archive, "C:\\Users\\Bob", password, progress,
                             migrator::ConflictPolicy::Replace);
  }

  // The path is relative to the drive root, not to the profile, so that files placed outside
  // Users/Bob can be read the same way.
  std::string restored(const std::string& relative) const { return readHostFile(drive.hostPath(relative)); }

  // Must stay declared before platform: members are initialised in declaration order, and the
  // constructor builds platform from drive.
  TempDrive drive;
  platform::Platform platform;
  // The same file as drive.hostPath("in.winbak"), the form used where a test changes its bytes or
  // lets another tool write it.
  const std::string archive = "C:\\in.winbak";
  // Lies inside the target profile, so each profile has a journal of its own, and clearing
  // Users/Bob clears the journal too.
  const std::string journal = "Users/Bob/AppData/Local/Ferrywise/Journals/restore.journal";
};

// One archive covers each kind of destination: the profile, an old profile on another drive, an
// absolute folder, a registry file, and a name that climbs with "..". The last one is allowed
// because two steps up from C:\Users\Bob end at C:\, still on the drive.
TEST_F(RestoreTest, PlacesProfileAbsoluteAndRegistryEntries) {
  writeArchive(platform, archive,
               {{"manifest.json", manifestWith({"Documents", "AbsPath:D:\\Windows.old\\Users\\Anna\\Projects",
                                                "AbsPath:C:\\Elsewhere\\Music", "Registry:Software\\App"})},
                {"Documents/a.txt", "a"},
                {"Documents/sub/b.txt", "b"},
                {"Projects/src/notes.txt", "notes"},
                {"Music/song.mp3", "song"},
                {"Registry/App.reg", "reg"},
                {"../../ProgramData/Vendor/x.ini", "ini"}},
               "pw");
  // Filled by the callback, which the restore may call from several workers at once; the mutex
  // guards both containers.
  std::vector<std::string> names;
  std::set<int> numbers;
  std::mutex mutex;
  auto outcome = restore("pw", [&](const std::string& name, int number, int total) {
    std::lock_guard lock(mutex);
    names.push_back(name);
    numbers.insert(number);
    // The archive has seven entries, but manifest.json is not counted as something to restore.
    EXPECT_EQ(total, 6);
    return true;
  });
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  EXPECT_EQ(restored("Users/Bob/Documents/a.txt"), "a");
  EXPECT_EQ(restored("Users/Bob/Documents/sub/b.txt"), "b");
  EXPECT_EQ(restored("Users/Bob/Projects/src/notes.txt"), "notes");  // an old installation's profile: the target's
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Anna"))) << "no folder is named after the old user";
  EXPECT_EQ(restored("Elsewhere/Music/song.mp3"), "song");
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/Music")));
  EXPECT_EQ(restored("ProgramData/Vendor/x.ini"), "ini");
  // Registry entries are not put into the profile: they are unpacked to a folder of their own
  // directly under C:\Temp, and the outcome lists them for the caller.
  ASSERT_EQ(outcome.registryFiles.size(), 1u);
  EXPECT_EQ(platform::baseName(outcome.registryFiles[0]), "Ferrywise_App.reg");
  EXPECT_EQ(platform::parentPath(outcome.registryFiles[0]), outcome.registryFolder);
  EXPECT_EQ(platform::parentPath(outcome.registryFolder), "C:\\Temp");
  EXPECT_EQ(*platform.store->readWholeFile(outcome.registryFiles[0]), "reg");
  // Together with the six names below this shows that each number from 1 to 6 was given out once,
  // in whatever order the workers reached their entries.
  EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(outcome.restored, 6);
  EXPECT_EQ(outcome.verified, 6);
  EXPECT_EQ(outcome.alreadyRestored, 0);
  EXPECT_FALSE(outcome.journalError);
  EXPECT_FALSE(hostFileExists(drive.hostPath(journal))) << "a complete restore leaves no journal";
  // The order of the callbacks is not fixed, so the names are sorted before the comparison. They
  // are last elements only, without folders.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"App.reg", "a.txt", "b.txt", "notes.txt", "song.mp3", "x.ini"}));

  // No temporary file of the unpacking is left beside the targets.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.root())) {
    EXPECT_EQ(entry.path().filename().string().find("~ferrywise"), std::string::npos) << entry.path();
  }
}

// Archives made before the old profile was placed in the restoring one name it C:\Users\<old user>: what they
// hold there lands in the target profile, with no folder made for the old user.
TEST_F(RestoreTest, AnOldArchivesAbsoluteRowsBelowTheOldProfileLandInTheTargetProfile) {
  // Only Anna, the manifest's old user, is mapped to Bob. Public is a shared folder and stays
  // where it was, as the third row shows. The second row names a single file rather than a folder,
  // so its entry is just cv.docx.
  writeArchive(platform, archive,
               {{"manifest.json", manifestWith({"AbsPath:C:\\Users\\Anna\\AppData\\Local\\Programs\\Opera",
                                                "AbsPath:C:\\Users\\Anna\\Documents\\cv.docx",
                                                "AbsPath:C:\\Users\\Public\\Music"})},
                {"Opera/launcher.exe", "opera"},
                {"cv.docx", "cv"},
                {"Music/song.mp3", "song"}});
  auto outcome = restore();
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  EXPECT_EQ(restored("Users/Bob/AppData/Local/Programs/Opera/launcher.exe"), "opera");
  EXPECT_EQ(restored("Users/Bob/Documents/cv.docx"), "cv");
  EXPECT_EQ(restored("Users/Public/Music/song.mp3"), "song");
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Anna")));
}

// Beyond 240 bytes a target is handed to the file system in its long-path form; that is still inside the
// profile, not a way out of it.
TEST_F(RestoreTest, TargetsBeyondTheLongPathLimitAreRestored) {
  std::string deep = "Documents";
  // Adds six folders of 40 letters: 9 + 6 * 41 = 255 bytes, and with "C:\Users\Bob\" and
  // "\file.txt" the target has 277, beyond the 240. Each single name stays short enough for the
  // host file system.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(40, static_cast<char>('a' + i));
  writeArchive(platform, archive, {{"manifest.json", manifestWith({"Documents"})}, {deep + "/file.txt", "deep"}});
  auto outcome = restore();
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  // The streamed part is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(outcome.skipped.empty()) << outcome.skipped.front().reason.message();
  EXPECT_EQ(restored("Users/Bob/" + deep + "/file.txt"), "deep");
}

TEST_F(RestoreTest, RestoredFilesCarryTheTimeOfTheRestore) {
  writeArchive(platform, archive, {{"a.txt", "a"}});
  std::time_t before = std::time(nullptr);
  ASSERT_FALSE(restore().error);
  struct stat st {};
  ASSERT_EQ(::stat(drive.hostPath("Users/Bob/a.txt").c_str(), &st), 0);
  // Leaves a second of slack, as file times can come from a coarser clock than time() and lie
  // slightly before it.
  EXPECT_GE(st.st_mtime, before - 1);
}

TEST_F(RestoreTest, ArchivesWithOnlyAManifestOrWithoutOneRestore) {
  // With no entry besides the manifest there is nothing to do, which counts as success and not as
  // an error.
  writeArchive(platform, archive, {{"manifest.json", manifestWith({})}});
  auto onlyManifest = restore();
  EXPECT_FALSE(onlyManifest.error);
  EXPECT_TRUE(onlyManifest.registryFiles.empty());

  writeArchive(platform, archive, {{"Projects/x.txt", "x"}, {"Registry/A.reg", "r"}});
  // An archive without encryption ignores the password it is given, and without a manifest its
  // entries go below the profile by their names alone.
  auto noManifest = restore("any password");
  ASSERT_FALSE(noManifest.error);
  EXPECT_EQ(restored("Users/Bob/Projects/x.txt"), "x");
  EXPECT_EQ(noManifest.registryFiles.size(), 1u);
  // The restore tolerates a missing manifest, but reading it on its own reports it as an error.
  auto manifest = ReadManifest(platform, archive);
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().message(), "манифест manifest.json не найден в архиве");
}

// A missing or wrong password is found before anything is written: no file, no folder, no journal.
TEST_F(RestoreTest, EncryptedArchiveNeedsItsPassword) {
  writeArchive(platform, archive,
               {{"manifest.json", manifestWith({})}, {"a.txt", "a"}, {"Documents/Deep/b.txt", "b"}}, "right");
  // Both cases share the kind WrongPassword, so a caller can ask again on either; only the message
  // tells a missing password from a wrong one.
  const std::pair<std::string, std::string> cases[] = {
      {"", "архив защищен паролем: введите пароль"},
      {"wrong", "неверный пароль"},
  };
  for (const auto& [password, message] : cases) {
    auto outcome = restore(password);
    ASSERT_TRUE(outcome.error) << password;
    EXPECT_EQ(outcome.error->message(), message);
    EXPECT_EQ(outcome.error->kind(), ErrorKind::WrongPassword);
    EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/a.txt")));
    EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/Documents")));
    // Journals lie under AppData, so the absence of the whole folder shows that not even the
    // journal's folders were made.
    EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/AppData"))) << "no journal";
  }
  EXPECT_FALSE(restore("right").error);
  EXPECT_EQ(restored("Users/Bob/Documents/Deep/b.txt"), "b");
}

TEST_F(RestoreTest, CallbackStopsTheWorkers) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 50; ++i) entries.emplace_back(std::to_string(i) + ".txt", "x");
  writeArchive(platform, archive, entries);
  std::atomic<int> calls{0};
  // The first four calls return true and each one from the fifth on returns false. The counter is
  // atomic because several workers may call at once, and for the same reason the check below asks
  // only for fewer than 50 calls, not for exactly five.
  auto outcome = restore("", [&](const std::string&, int, int) { return ++calls < 5; });
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message(), "операция отменена пользователем или неверный пароль");
  EXPECT_LT(calls.load(), 50);
}

TEST_F(RestoreTest, NamesThatLeaveTheAllowedPlacesAreSkipped) {
  // The first name climbs three levels from C:\Users\Bob, one more than there are. The second
  // leaves C:\Games, the location its first element stands for. The others begin at a root or name
  // a stream, which an entry may not do.
  writeArchive(platform, archive,
               {{"manifest.json", manifestWith({"AbsPath:C:\\Games"})},
                {"../../../escaped.txt", "no"},
                {"Games/../../escaped2.txt", "no"},
                {"C:\\escaped3.txt", "no"},
                {"/escaped4.txt", "no"},
                {"Documents/ok.txt:stream", "no"},
                {"Documents/ok.txt", "ok"}});
  // Refused names do not fail the run; the one good entry must still arrive.
  ASSERT_FALSE(restore().error);
  EXPECT_EQ(restored("Users/Bob/Documents/ok.txt"), "ok");
  for (const char* name : {"escaped.txt", "escaped2.txt", "escaped3.txt", "escaped4.txt"}) {
    EXPECT_FALSE(hostFileExists(drive.hostPath(name))) << name;
    EXPECT_FALSE(hostFileExists(std::filesystem::path(drive.root()).parent_path() / name)) << name;
  }
  // On the host a colon is an ordinary character, so a stream name that slipped through would show
  // up as a file of that name.
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/Documents/ok.txt:stream")));
}

TEST_F(RestoreTest, FolderEntriesOfOtherWritersDoNotBlockTheirFiles) {
  // If the entry "Documents/" were unpacked as an empty file, the folder needed by the next entry
  // could not be made.
  writeArchive(platform, archive, {{"Documents/", ""}, {"Documents/a.txt", "a"}});
  ASSERT_FALSE(restore().error);
  EXPECT_EQ(restored("Users/Bob/Documents/a.txt"), "a");
}

TEST_F(RestoreTest, DamagedEntryLeavesTheOldFileAndNoPartialOne) {
  // Runs once plain and once encrypted, since different checks find the damage. On the second pass
  // good.txt is already there from the first, and the verified count is still expected to be 1.
  for (const std::string password : {"", "pw"}) {
    std::string big = randomBytes(200000, 3);
    writeArchive(platform, archive, {{"good.txt", "good"}, {"bad.bin", big}}, password);
    // Flip a byte in the middle of the second entry's data.
    auto reader = openArchive(platform, archive);
    ASSERT_TRUE(reader);
    // Refers into the reader, which therefore has to stay alive until the offset below is
    // computed. Index 1 is the second entry in the order they were written.
    const auto& bad = (*reader)->entries()[1];
    std::string bytes = readHostFile(drive.hostPath("in.winbak"));
    // The entry's data follows the local header's 30 fixed bytes, its name and, when encrypted, 11
    // further bytes; half the compressed size then leads to the middle. Flipping one bit always
    // changes the byte, and the headers stay intact, so the archive still opens and only this
    // entry fails.
    bytes[bad.localHeaderOffset + 30 + bad.name.size() + (password.empty() ? 0 : 11) + bad.compressedSize / 2] ^= 0x40;
    drive.writeText("in.winbak", bytes);
    // An older file at the target shows that it is replaced only once the new data has been
    // checked.
    drive.writeText("Users/Bob/bad.bin", "previous");

    auto outcome = restore(password);
    ASSERT_FALSE(outcome.error) << password;
    EXPECT_EQ(restored("Users/Bob/good.txt"), "good");
    EXPECT_EQ(restored("Users/Bob/bad.bin"), "previous") << password;
    // The CRC-32, or the authentication code of an encrypted entry, tells the damage.
    EXPECT_EQ(outcome.verified, 1) << password;
    ASSERT_EQ(outcome.skipped.size(), 1u) << password;
    EXPECT_EQ(outcome.skipped[0].name, "bad.bin");
    EXPECT_EQ(outcome.skipped[0].reason.kind(), ErrorKind::Mismatch) << outcome.skipped[0].reason.message();
    // The outer text names the step that failed and the inner one the check behind it, so the
    // entry's name appears twice.
    EXPECT_EQ(outcome.skipped[0].reason.message(),
              std::string("ошибка распаковки bad.bin: ") +
                  (password.empty() ? "ошибка контрольной суммы CRC-32: bad.bin" : "ошибка проверки подлинности данных: bad.bin"));
  }
}

// Every entry left out is named with its reason; the others are restored and counted.
TEST_F(RestoreTest, EveryEntryLeftOutIsNamedWithItsReason) {
  std::string big = randomBytes(200000, 5);
  // One good entry and five that fail for different reasons: damaged data, a path above the drive,
  // a device name (reserved even with an extension), a trailing dot and space, and a folder in the
  // way.
  writeArchive(platform, archive,
               {{"good.txt", "good"},
                {"bad.bin", big},
                {"../../../escaped.txt", "no"},
                {"Documents/CON.txt", "no"},
                {"Documents/name. ", "no"},
                {"blocked", "no"}});
  auto reader = openArchive(platform, archive);
  ASSERT_TRUE(reader);
  const auto& bad = (*reader)->entries()[1];
  std::string bytes = readHostFile(drive.hostPath("in.winbak"));
  // The same offset as for any plain entry: 30 header bytes, the name, then half of the data. The
  // archive has no password, so nothing more lies between name and data.
  bytes[bad.localHeaderOffset + 30 + bad.name.size() + bad.compressedSize / 2] ^= 0x40;
  drive.writeText("in.winbak", bytes);
  drive.makeDir("Users/Bob/blocked/inside");  // a folder where the file should go

  auto outcome = restore();
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  EXPECT_EQ(outcome.restored, 1);
  std::map<std::string, std::string> skipped;
  for (const auto& item : outcome.skipped) skipped[item.name] = item.reason.message();
  // Has to come before the lookups below, because operator[] adds an empty reason for a name that
  // is missing and would change the size.
  EXPECT_EQ(skipped.size(), 5u);
  // rfind with position 0 compares only at the start, so this asks whether the reason begins with
  // the text; the rest depends on the check that failed.
  EXPECT_EQ(skipped["bad.bin"].rfind("ошибка распаковки bad.bin: ", 0), 0u) << skipped["bad.bin"];
  EXPECT_EQ(skipped["../../../escaped.txt"], "недопустимое имя в архиве ../../../escaped.txt: путь выходит за пределы диска");
  EXPECT_EQ(skipped["Documents/CON.txt"],
            "недопустимое имя в архиве Documents/CON.txt: зарезервированное имя устройства «CON»");
  EXPECT_EQ(skipped["Documents/name. "].rfind("недопустимое имя в архиве Documents/name. : ", 0), 0u);
  EXPECT_EQ(skipped["blocked"],
            "ошибка создания целевого файла C:\\Users\\Bob\\blocked: C:\\Users\\Bob\\blocked: указанный путь является папкой");
  EXPECT_EQ(restored("Users/Bob/good.txt"), "good");
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/bad.bin")));
}

// An archive that lies where one of its own entries would go is read to the end and left whole.
TEST_F(RestoreTest, NeverWritesOverTheArchiveItReads) {
  drive.makeDir("Users/Bob/Desktop");
  const std::string inProfile = "C:\\Users\\Bob\\Desktop\\Ferrywise_Backup.winbak";
  // The first entry's target is the archive's own path, which the restore still needs for reading
  // the second.
  writeArchive(platform, inProfile, {{"Desktop/Ferrywise_Backup.winbak", "a truncated piece"}, {"Desktop/a.txt", "a"}});
  std::string before = readHostFile(drive.hostPath("Users/Bob/Desktop/Ferrywise_Backup.winbak"));
  auto outcome = RestoreFromBackup(platform, inProfile, "C:\\Users\\Bob", "", nullptr);
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  // The whole file is compared with its bytes from before the run, so even a partial overwrite
  // would be noticed.
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Desktop/Ferrywise_Backup.winbak")), before);
  EXPECT_EQ(restored("Users/Bob/Desktop/a.txt"), "a");
  ASSERT_EQ(outcome.skipped.size(), 1u);
  EXPECT_EQ(outcome.skipped[0].name, "Desktop/Ferrywise_Backup.winbak");
}

// A link standing in the profile that leads outside it carries nothing there.
TEST_F(RestoreTest, LinksAlreadyAtTheTargetAreNotFollowed) {
  // A second temporary drive serves as the place outside the profile to which the link leads.
  TempDrive outside;
  drive.makeDir("Users/Bob/Documents");
  ASSERT_EQ(::symlink(outside.root().c_str(), drive.hostPath("Users/Bob/Documents/linked").c_str()), 0);
  // The first entry would write a file directly through the link, the second would first have to
  // create a folder there; neither may happen.
  writeArchive(platform, archive, {{"Documents/linked/pwn.txt", "pwned"}, {"Documents/linked/deeper/x.txt", "x"},
                                   {"Documents/ok.txt", "ok"}});
  auto outcome = restore();
  ASSERT_FALSE(outcome.error);
  EXPECT_FALSE(hostFileExists(outside.hostPath("pwn.txt")));
  EXPECT_FALSE(hostFileExists(outside.hostPath("deeper")));
  EXPECT_EQ(restored("Users/Bob/Documents/ok.txt"), "ok");
  EXPECT_EQ(outcome.skipped.size(), 2u);
}

// A store that tells of little free space, or fills after a number of bytes.
class TightStore final : public platform::ForwardingFileStore {
 public:
  using ForwardingFileStore::ForwardingFileStore;
  // Reported for whatever path is asked about. At the default of 0 nothing would fit, so a test
  // sets it before the restore.
  int64_t free = 0;
  Result<int64_t> availableBytes(std::string_view) const override { return free; }
};

TEST_F(RestoreTest, DeclaredSizesThatCannotFitStopBeforeAnythingIsWritten) {
  // Each entry alone would fit into the 8000 bytes set below, but the two together need 10000; the
  // refusal shows that the sizes are added up before the first file is written.
  writeArchive(platform, archive, {{"a.bin", randomBytes(5000, 1)}, {"b.bin", randomBytes(5000, 2)}});
  auto tight = std::make_shared<TightStore>(platform.store);
  tight->free = 8000;
  // Swapped in after the archive is written, so only the restore sees the reported limit.
  platform.store = tight;
  auto outcome = restore();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message().rfind("недостаточно свободного места на диске C:\\", 0), 0u)
      << outcome.error->message();
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/a.bin")));
}

TEST_F(RestoreTest, FullDiskEndsTheRestoreWithAnErrorAndLeavesOldFilesWhole) {
  writeArchive(platform, archive, {{"big.bin", randomBytes(300000, 1)}});
  drive.writeText("Users/Bob/big.bin", "previous");
  auto faults = std::make_shared<FaultFileStore>(platform.store);
  // The space runs out during the writing, after 1000 of 300000 bytes. Unlike a damaged entry,
  // which is only skipped, this must end the run as NoSpace.
  faults->spaceFor["big.bin"] = 1000;
  platform.store = faults;
  auto outcome = restore();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->kind(), ErrorKind::NoSpace);
  EXPECT_EQ(outcome.error->message().rfind("недостаточно места на диске для восстановления: ", 0), 0u)
      << outcome.error->message();
  EXPECT_EQ(restored("Users/Bob/big.bin"), "previous");
}

TEST_F(RestoreTest, TwoEntriesForOneTargetNeverInterleave) {
  std::string first = randomBytes(3 << 20, 1);
  std::string second = randomBytes(3 << 20, 2);
  // The two names differ only in their separator, and both stand for C:\Data\Documents\a.bin. At 3
  // MiB each, two workers writing at once would have time to mix their data.
  writeArchive(platform, archive,
               {{"manifest.json", manifestWith({"AbsPath:C:\\Data\\Documents"})},
                {"Documents/a.bin", first},
                {"Documents\\a.bin", second}});
  ASSERT_FALSE(restore().error);
  std::string result = restored("Data/Documents/a.bin");
  // Which entry comes last is not fixed; what counts is that the file is one of them as a whole.
  EXPECT_TRUE(result == first || result == second);
}

TEST_F(RestoreTest, ReadManifestTellsWhatIsWrong) {
  drive.writeText("not.winbak", "just text, no archive");
  auto notArchive = ReadManifest(platform, "C:\\not.winbak");
  ASSERT_FALSE(notArchive);
  EXPECT_EQ(notArchive.error().message().rfind("ошибка открытия архива C:\\not.winbak: ", 0), 0u)
      << notArchive.error().message();

  // This archive opens normally but its manifest is not JSON, so the error comes from the parsing
  // and not from the opening.
  writeArchive(platform, archive, {{"manifest.json", "{not json"}});
  auto broken = ReadManifest(platform, archive);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message().rfind("ошибка парсинга manifest.json: ", 0), 0u) << broken.error().message();

  auto missing = RestoreFromBackup(platform, "C:\\missing.winbak", "C:\\Users\\Bob", "", nullptr);
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->message().rfind("ошибка открытия архива: ", 0), 0u);
}

// A restore cut short after some entries, as a closed window or a killed process leaves it.
class ResumedRestoreTest : public RestoreTest {
 protected:
  // Spread over the folders d0, d1 and d2, ten files in each.
  static constexpr int kEntries = 30;
  static constexpr int kFirstRun = 10;

  // File i has i * 9000 bytes: f0 is empty and f29 has 261000. The seed i + 1 gives each file its
  // own content, so data placed under a wrong name would be noticed.
  ResumedRestoreTest() {
    for (int i = 0; i < kEntries; ++i) {
      // Sizes from empty to several buffers, in folders of their own.
      entries.emplace_back("Documents/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
                           randomBytes(static_cast<size_t>(i) * 9000, static_cast<uint64_t>(i + 1)));
    }
    writeArchive(platform, archive, entries);
  }

  // Restores until the progress callback has let `entries` through.
  RestoreOutcome cutAfter(int count) {
    std::atomic<int> calls{0};
    // With a count of 10, calls 1 to 10 return true and the eleventh cancels. The callback is
    // asked before an entry is unpacked, so exactly the entries let through are finished.
    return restore("", [&](const std::string&, int, int) { return ++calls <= count; });
  }
  // Lists the names in the order of the archive, not in the order they were finished, and looks
  // only at whether the file exists.
  std::vector<std::string> placedTargets() const {
    std::vector<std::string> placed;
    for (const auto& [name, data] : entries) {
      if (hostFileExists(drive.hostPath("Users/Bob/" + name))) placed.push_back(name);
    }
    return placed;
  }
  // Compares with the list in memory, so a test that changes entries must write the archive again
  // as well.
  void expectAllRestored() const {
    for (const auto& [name, data] : entries) EXPECT_EQ(restored("Users/Bob/" + name), data) << name;
  }

  std::vector<std::pair<std::string, std::string>> entries;
};

TEST_F(ResumedRestoreTest, ASecondRunSkipsExactlyTheFinishedEntries) {
  auto first = cutAfter(kFirstRun);
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.error->kind(), ErrorKind::Cancelled);
  // What passed the callback was finished and put in place; the rest was not begun.
  EXPECT_EQ(first.restored, kFirstRun);
  EXPECT_EQ(placedTargets().size(), static_cast<size_t>(kFirstRun));
  // The journal outlives a cancelled run; it is what lets the next run recognise finished files
  // without unpacking them.
  EXPECT_TRUE(hostFileExists(drive.hostPath(journal)));

  auto second = restore();
  ASSERT_FALSE(second.error) << second.error->message();
  // The counts share out the 30 entries: 10 taken over from the journal and 20 unpacked and
  // verified now.
  EXPECT_EQ(second.alreadyRestored, kFirstRun);
  EXPECT_EQ(second.restored, kEntries - kFirstRun);
  EXPECT_EQ(second.verified, kEntries - kFirstRun);
  EXPECT_TRUE(second.skipped.empty());
  expectAllRestored();
  EXPECT_FALSE(hostFileExists(drive.hostPath(journal)));

  // Complete, the restore starts over next time, and finds every file already holding its data.
  auto third = restore();
  // The second run removed the journal, so nothing counts as already restored; the files are
  // recognised by their content and counted under same.
  EXPECT_EQ(third.restored, 0);
  EXPECT_EQ(third.same, kEntries);
}

TEST_F(ResumedRestoreTest, TargetsChangedSinceTheCutAreRestoredAgain) {
  ASSERT_TRUE(cutAfter(kFirstRun).error);
  auto placed = placedTargets();
  // The indexes 0 to 2 are used below, each for a different kind of change.
  ASSERT_GE(placed.size(), 3u);
  // Another size; the same size at another time; removed.
  drive.writeText("Users/Bob/" + placed[0], "changed by the user");
  std::string same = readHostFile(drive.hostPath("Users/Bob/" + placed[1]));
  // The empty f0 comes first in the list if it was placed at all, so the file at index 1 has at
  // least one byte to flip.
  same[same.size() / 2] ^= 1;
  drive.writeText("Users/Bob/" + placed[1], same);
  // With the size unchanged, only the time can give the change away; moving it back 30 hours keeps
  // it clear of the time the journal holds.
  std::filesystem::last_write_time(drive.hostPath("Users/Bob/" + placed[1]),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(30));
  std::filesystem::remove(drive.hostPath("Users/Bob/" + placed[2]));

  auto second = restore();
  ASSERT_FALSE(second.error) << second.error->message();
  // Of the ten journaled files three no longer match: 10 - 3 = 7 are taken over, and 20 + 3 = 23
  // are unpacked.
  EXPECT_EQ(second.alreadyRestored, kFirstRun - 3);
  EXPECT_EQ(second.restored, kEntries - kFirstRun + 3);
  expectAllRestored();
}

TEST_F(ResumedRestoreTest, TemporaryFilesOfTheCutRunAreRemovedFromTheTargetFolders) {
  ASSERT_TRUE(cutAfter(kFirstRun).error);
  // What a killed run leaves: its temporary files beside the targets.
  const std::string left = "~ferrywise-0123456789abcdef.part";
  drive.writeText("Users/Bob/Documents/d0/" + left, "torn");
  drive.writeText("Users/Bob/Documents/d2/" + left, "torn");
  // Has the prefix and the ending of a temporary file but not the hexadecimal part between them,
  // so it is to be left alone.
  drive.writeText("Users/Bob/Documents/d1/~ferrywise-notours.part", "someone else's");
  // The right kind of name, but in a folder to which no entry of this archive goes; the cleaning
  // looks only into the target folders.
  drive.writeText("Users/Bob/Music/" + left, "not a folder this restore writes into");

  auto second = restore();
  ASSERT_FALSE(second.error) << second.error->message();
  EXPECT_EQ(second.temporariesRemoved, 2u);
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/Documents/d0/" + left)));
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/Documents/d2/" + left)));
  EXPECT_TRUE(hostFileExists(drive.hostPath("Users/Bob/Documents/d1/~ferrywise-notours.part")));
  EXPECT_TRUE(hostFileExists(drive.hostPath("Users/Bob/Music/" + left)));

  // Without an unfinished run before it, a restore looks for none.
  drive.writeText("Users/Bob/Documents/d0/" + left, "torn");
  // The run before completed and removed its journal, so this one has no cut run to clean up
  // after, and the file stays.
  EXPECT_EQ(restore().temporariesRemoved, 0u);
  EXPECT_TRUE(hostFileExists(drive.hostPath("Users/Bob/Documents/d0/" + left)));
}

// A journal that cannot be trusted, or that is another restore's, makes the run restore everything.
TEST_F(ResumedRestoreTest, AJournalThatDoesNotFitIsNotTrusted) {
  struct Case {
    // Each case cuts a restore after ten entries, lets between disturb something, and tells how
    // many of the ten the next run may still take over.
    const char* what;
    std::function<void()> between;
    int alreadyRestored;
  };
  const Case cases[] = {
      {"one line damaged",
       [this] {
         // The inner find gives the end of the first line, the outer one the end of the first
         // entry's line. The changed character always differs from the old one, and only that
         // entry loses its record: 9 of 10 remain.
         std::string text = readHostFile(drive.hostPath(journal));
         size_t line = text.find('\n', text.find('\n') + 1) + 1;  // the second entry line
         text[line + 20] = text[line + 20] == 'a' ? 'b' : 'a';
         drive.writeText(journal, text);
       },
       kFirstRun - 1},
      {"garbage", [this] { drive.writeText(journal, std::string(500, '\x7f')); }, 0},
      {"another archive under the same name",
       [this] {
         // The path of the archive stays the same while each entry grows by two bytes, so a
         // journal matched by path alone would wrongly be accepted. The longer data stays in
         // entries for the next case, together with the archive that holds it.
         for (auto& [name, data] : entries) data += "v2";
         writeArchive(platform, archive, entries);
       },
       0},
      {"another profile's restore",
       [this] {
         std::filesystem::create_directories(drive.hostPath("Users/Carol"));
         // Refusing the first call cuts Carol's restore at once, so her journal stays behind while
         // Bob's is still unfinished.
         auto carol = RestoreFromBackup(platform, archive, "C:\\Users\\Carol", "", [](const std::string&, int, int) {
           return false;
         });
         // ASSERT_TRUE returns from this lambda only; the loop below would go on with the second
         // restore.
         ASSERT_TRUE(carol.error);
         // Carol's journal lies in Carol's profile; Bob's is his alone.
         EXPECT_TRUE(hostFileExists(drive.hostPath("Users/Carol/AppData/Local/Ferrywise/Journals/restore.journal")));
       },
       kFirstRun},
  };
  for (const auto& c : cases) {
    // Removes the files and the journal of the previous case, so that the cut run starts from an
    // empty profile.
    std::filesystem::remove_all(drive.hostPath("Users/Bob"));
    std::filesystem::create_directories(drive.hostPath("Users/Bob"));
    ASSERT_TRUE(cutAfter(kFirstRun).error) << c.what;
    c.between();
    auto second = restore();
    ASSERT_FALSE(second.error) << c.what << ": " << second.error->message();
    EXPECT_EQ(second.alreadyRestored, c.alreadyRestored) << c.what;
    // A file a distrusted journal named is unpacked again, unless it already holds the entry's data.
    EXPECT_EQ(second.restored + second.same, kEntries - c.alreadyRestored) << c.what;
    expectAllRestored();
  }
}

// An archive may name the restore's own journal; it is not written over while the restore keeps it.
TEST_F(RestoreTest, TheJournalItselfIsNotRestoredOver) {
  writeArchive(platform, archive,
               {{"AppData/Local/Ferrywise/Journals/restore.journal", "from the archive"}, {"a.txt", "a"}});
  auto outcome = restore();
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  ASSERT_EQ(outcome.skipped.size(), 1u);
  EXPECT_EQ(outcome.skipped[0].reason.message(),
            "файл C:\\Users\\Bob\\AppData\\Local\\Ferrywise\\Journals\\restore.journal является журналом "
            "восстановления и не заменяется");
  EXPECT_EQ(restored("Users/Bob/a.txt"), "a");
  // The skipped entry neither keeps the journal alive nor leaves its own text there: the run is
  // complete and removes it.
  EXPECT_FALSE(hostFileExists(drive.hostPath(journal)));
}

// Archives written by other tools restore byte for byte, encrypted or not.
TEST_F(RestoreTest, ArchivesOfOtherToolsRestore) {
  // A Cyrillic name, data of several hundred kilobytes and an empty file: the cases in which
  // archive writers are most likely to differ.
  drive.writeText("src/Documents/Отчёт.txt", "отчёт");
  drive.writeText("src/Documents/big.bin", randomBytes(300000, 9));
  drive.writeText("src/Documents/empty.txt", "");
  struct Case {
    const char* what;
    std::string command;
    std::string password;
  };
  const std::string out = drive.hostPath("in.winbak");
  // Each command runs inside src, so the entries are named from Documents on, as the restore
  // expects them below the profile.
  const Case cases[] = {
      {"7z AES-256", "7z a -tzip -mem=AES256 -psecret " + out + " Documents >/dev/null", "secret"},
      {"7z plain stored", "7z a -tzip -mx=0 " + out + " Documents >/dev/null", ""},
      {"bsdtar", "bsdtar --format zip -cf " + out + " Documents", ""},
  };
  for (const auto& c : cases) {
    // 7z adds to an archive that already exists, so the one from the previous case has to go
    // first.
    std::filesystem::remove(out);
    std::filesystem::remove_all(drive.hostPath("Users/Bob/Documents"));
    // The UTF-8 locale makes the tools read the Cyrillic file name as text and not as loose bytes.
    // A tool that is not installed fails here and not in the restore.
    ASSERT_EQ(std::system(("cd " + drive.hostPath("src") + " && LC_ALL=C.UTF-8 " + c.command).c_str()), 0) << c.what;
    auto outcome = restore(c.password);
    ASSERT_FALSE(outcome.error) << c.what << ": " << outcome.error->message();
    EXPECT_EQ(restored("Users/Bob/Documents/Отчёт.txt"), "отчёт") << c.what;
    EXPECT_EQ(restored("Users/Bob/Documents/big.bin"), readHostFile(drive.hostPath("src/Documents/big.bin"))) << c.what;
    // An empty file has no content to compare, so its presence is what is checked.
    EXPECT_TRUE(hostFileExists(drive.hostPath("Users/Bob/Documents/empty.txt"))) << c.what;
  }
}

TEST_F(RestoreTest, RealArchivesRestoreByteForByte) {
  auto folder = realdataPath("zip");
  // The real archives are optional: without their folder the test is reported as skipped, not as
  // passed.
  if (folder.empty() || !std::filesystem::exists(folder)) GTEST_SKIP() << "no real archives here";
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::string name = file.path().filename().string();
    std::filesystem::copy_file(file.path(), drive.hostPath("in.winbak"),
                               std::filesystem::copy_options::overwrite_existing);
    // Clears the profile with its journal, so each archive is restored from nothing and the
    // restore has to create the profile folder itself.
    std::filesystem::remove_all(drive.hostPath("Users/Bob"));
    std::filesystem::remove_all(drive.hostPath("expected"));
    auto outcome = restore("password");
    ASSERT_FALSE(outcome.error) << name << ": " << outcome.error->message();
    // 7z unpacks the same copy with the same password and provides the files the restore is
    // measured against.
    ASSERT_EQ(std::system(("7z x -y -ppassword -o" + drive.hostPath("expected") + " " + drive.hostPath("in.winbak") +
                           " >/dev/null")
                              .c_str()),
              0);
    int compared = 0;
    for (const auto& expected : std::filesystem::recursive_directory_iterator(drive.hostPath("expected"))) {
      if (!expected.is_regular_file()) continue;
      auto relative = std::filesystem::relative(expected.path(), drive.hostPath("expected"));
      // Each file is looked for below the profile under its path in the archive.
      EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/" + relative.string())), readHostFile(expected.path()))
          << name << ": " << relative;
      ++compared;
    }
    // Without this an archive from which 7z unpacked no file would pass with nothing compared.
    EXPECT_GT(compared, 0) << name;
  }
}

}  // namespace
}  // namespace ferrywise::backup
