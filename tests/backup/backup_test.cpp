/*
 * Runs CreateBackup on a temporary drive addressed by Windows-style paths, then opens the
 * resulting archive and compares its entries, contents and reports with what is expected. The base
 * fixture owns the drive and a platform over it. A test that needs a fault copies that platform
 * and gives the copy a store wrapping the original one, so the result can still be inspected
 * through the untouched platform. One overload of CreateBackup returns just an error, empty on
 * success, and the other a PackOutcome with error and counts. Table-driven tests run their cases
 * on one drive, so what a case leaves is there for the next unless the loop resets it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "backup/backup.h"
#include "platform/forwarding_file_store.h"
#include "support/archive_fixture.h"
#include "support/corrupting_file_store.h"
#include "support/fault_file_store.h"
#include "support/test_platform.h"

namespace ferrywise::backup {
namespace {

using namespace ferrywise::testing;

// Sources that go wrong as files on a live system do, by file name: one that cannot be opened, one whose
// reads fail after so many bytes, one whose size changed between opening and reading. A read can also
// tell the test it happened.
class ChangingStore final : public platform::ForwardingFileStore {
 public:
  // The test cases fill this by position, so the order of the fields matters. A default Change
  // alters nothing.
  struct Change {
    std::optional<Error> openError;
    int64_t sizeChange = 0;            // the file holds this many bytes more than info() reports
    std::optional<size_t> failAfter;   // reads fail once this many bytes are given
    std::function<void()> onRead;
  };
  using ForwardingFileStore::ForwardingFileStore;
  // Fill this before the store is used: openRead looks files up here by base name alone, so an
  // entry applies to a file of that name in any folder.
  std::map<std::string, Change> changes;

  Result<std::unique_ptr<platform::ReadFile>> openRead(std::string_view path) const override {
    auto file = inner().openRead(path);
    auto change = changes.find(platform::baseName(path));
    // An error of the wrapped store goes through as it is, and a file with no entry is returned
    // unwrapped, so the other sources behave normally.
    if (!file || change == changes.end()) return file;
    if (change->second.openError) return *change->second.openError;
    return std::unique_ptr<platform::ReadFile>(std::make_unique<Changed>(std::move(*file), change->second));
  }

 private:
  // Holds its own copy of the Change, so editing the store's map later does not affect a file
  // already open.
  class Changed final : public platform::ReadFile {
   public:
    Changed(std::unique_ptr<platform::ReadFile> inner, Change change)
        : inner_(std::move(inner)), change_(std::move(change)) {}
    Result<platform::FileInfo> info() const override {
      auto info = inner_->info();
      // Only the reported size is altered, never the bytes. For a file of 3 MiB, a sizeChange of 1
      // MiB reports 2 MiB, as if it grew after opening, and -1 MiB reports 4 MiB, as if it shrank.
      if (info) info->size -= change_.sizeChange;
      return info;
    }
    Result<size_t> read(std::span<char> buffer) override {
      // Called before the read and before a planned failure, so a read that then fails has been
      // signalled as well. It runs on whichever thread reads, so a callback must suit that.
      if (change_.onRead) change_.onRead();
      if (change_.failAfter) {
        if (given_ >= *change_.failAfter) return Error("ошибка ввода-вывода", ErrorKind::Other, 5);
        // The buffer is cut so that a read stops exactly at the limit, and the next one fails.
        // With failAfter 100 and 80 bytes given, a request for 64 is cut to 20. A limit of 0 fails
        // the first read.
        buffer = buffer.first(std::min(buffer.size(), *change_.failAfter - given_));
      }
      auto got = inner_->read(buffer);
      if (got) given_ += *got;
      return got;
    }
    // Positioned reads bypass the faults: they do not call onRead, do not count towards failAfter
    // and do not fail because of it.
    Result<size_t> readAt(int64_t offset, std::span<char> buffer) const override {
      return inner_->readAt(offset, buffer);
    }

   private:
    std::unique_ptr<platform::ReadFile> inner_;
    Change change_;
    // Counts the bytes really returned by read(), not those asked for, so short reads do not bring
    // the failure forward.
    size_t given_ = 0;
  };
};

// Writes the temporary file beside its target under a fixed name, so that a test can list it as a source.
class FixedTemporaryStore final : public platform::ForwardingFileStore {
 public:
  using ForwardingFileStore::ForwardingFileStore;
  // The path returned is that of the file just created, always out.part in the target's own
  // folder. Two archives written to one folder at the same time would therefore share it.
  Result<Temporary> createBeside(std::string_view target, uint32_t permissions) const override {
    std::string path = platform::joinPath(platform::directoryPart(target), "out.part");
    auto file = createOrTruncate(path, permissions);
    if (!file) return file.error();
    return Temporary{std::move(*file), path};
  }
};

// Lists the direct children only, as a set, because the order of directory iteration is
// unspecified. A missing folder makes the iterator throw, so the folder has to exist.
std::set<std::string> hostFolderNames(const std::string& hostPath) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(hostPath)) names.insert(entry.path().filename());
  return names;
}

class CreateBackupTest : public ::testing::Test {
 protected:
  // The platform is built from the drive, so drive must stay declared before platform: members are
  // initialised in the order of their declaration, not of this list.
  CreateBackupTest() : platform(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}})) {
    // The archive goes to the Desktop, and a missing target folder makes CreateBackup fail, so the
    // folder is made here for each test.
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
  // The matching host path, which tests use to look at the file directly, is
  // Users/Bob/Desktop/out.winbak on the drive.
  const std::string archive = "C:\\Users\\Bob\\Desktop\\out.winbak";
};

TEST_F(CreateBackupTest, EmptyMapGivesThePlainManifestAlone) {
  // The password is given on purpose: the manifest has to stay unencrypted even so, because
  // ReadManifest below gets no password.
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
  // These 45 bytes pin the layout of the JSON: two spaces of indent, createdAt as the first key,
  // and a second key that starts with o.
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
  // Records the order in which the callback is asked. Returning true lets the run go on, while
  // false cancels it.
  std::vector<std::string> asked;
  std::vector<SkippedItem> skipped;
  ASSERT_FALSE(CreateBackup(
      platform, archive, files, "",
      [&](const std::string& name) {
        asked.push_back(name);
        return true;
      },
      sampleManifest(), &skipped));
  // The order is that of the map's keys, not of this test's list: "..\\" sorts before "Documents",
  // then come "Folder" and "Gone". The callback gets the bare file name, and is asked before it is
  // known whether anything will be packed.
  EXPECT_EQ(asked, (std::vector<std::string>{"x.ini", "a.txt", "Folder", "b.txt"}));
  // A missing source and a folder are passed over without a report, unlike a file that exists but
  // cannot be read. Reading skipped[0] is fine here, since gtest evaluates the streamed text only
  // when the check fails.
  EXPECT_TRUE(skipped.empty()) << skipped[0].name;
  auto reader = openArchive(platform, archive);
  ASSERT_TRUE(reader);
  // Backslashes become slashes, but the leading ".." parts are kept, so the entry name still says
  // where the file lay relative to the base.
  EXPECT_EQ(entryNames(**reader),
            (std::vector<std::string>{"manifest.json", "../../ProgramData/Vendor/x.ini", "Documents/a.txt"}));
  EXPECT_EQ(*readEntry(**reader, "Documents/a.txt"), "первый");
  // Index 0 is the manifest and 1 is x.ini, so this is Documents/a.txt. A file entry carries a
  // date of its own, while the manifest's date and time are zero.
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
  // The CRC field is zero in this form of AES entry, so that it gives nothing away about the plain
  // text. The authentication code stored after the data detects changes instead.
  EXPECT_EQ(entries[1].crc32, 0u);
  EXPECT_TRUE(ReadManifest(platform, archive));
  EXPECT_EQ(readEntry(**reader, "a.txt", "wrong").error().kind(), ErrorKind::WrongPassword);
  // An empty password on an encrypted entry is reported as a wrong one, so a caller has a single
  // kind of error to handle.
  EXPECT_EQ(readEntry(**reader, "a.txt", "").error().kind(), ErrorKind::WrongPassword);
  EXPECT_EQ(*readEntry(**reader, "a.txt", "пароль"), "secret text");
}

TEST_F(CreateBackupTest, RecordsReadOnlyAndWritableFilesAsUnixModesWithTheDosBit) {
  drive.writeText("data/ro.txt", "r");
  drive.writeText("data/rw.txt", "w");
  // The mode is changed on the host file, and the writer then sees the file as read-only through
  // the platform.
  ASSERT_EQ(::chmod(drive.hostPath("data/ro.txt").c_str(), 0444), 0);
  ASSERT_FALSE(CreateBackup(platform, archive, {{"ro.txt", "C:\\data\\ro.txt"}, {"rw.txt", "C:\\data\\rw.txt"}}, "",
                            nullptr, sampleManifest()));
  auto reader = openArchive(platform, archive);
  ASSERT_TRUE(reader);
  // The Unix mode sits in the upper 16 bits and the DOS read-only bit is bit 0. Mode 0100444 is
  // 0x8124, which gives 0x81240001 here, and the writable file's 0100666 is 0x81B6, which gives
  // 0x81B60000.
  EXPECT_EQ((*reader)->entries()[1].externalAttributes, (0100444u << 16) | 1u);
  EXPECT_EQ((*reader)->entries()[2].externalAttributes, 0100666u << 16);
}

TEST_F(CreateBackupTest, OverwritesAnExistingFile) {
  drive.writeFile("Users/Bob/Desktop/out.winbak", 1 << 20);
  ASSERT_FALSE(CreateBackup(platform, archive, {}, "", nullptr, sampleManifest()));
  // The older file was 1 MiB, so a size under 1000 bytes shows that it was replaced whole and that
  // none of its tail is left after the new archive.
  EXPECT_LT(readHostFile(drive.hostPath("Users/Bob/Desktop/out.winbak")).size(), 1000u);
  EXPECT_TRUE(openArchive(platform, archive));
}

TEST_F(CreateBackupTest, FailuresToCreateOrToWriteTheArchiveAreReported) {
  auto missingFolder = CreateBackup(platform, "C:\\No\\Such\\out.winbak", {}, "", nullptr, sampleManifest());
  // A value here means failure. The check below uses rfind with position 0, which matches only at
  // the start, so the system's own reason after the colon can be anything.
  ASSERT_TRUE(missingFolder);
  // Named by the archive asked for, not by the temporary file beside it.
  EXPECT_EQ(missingFolder->message().rfind("ошибка создания бэкап файла C:\\No\\Such\\out.winbak: ", 0), 0u)
      << missingFolder->message();
  EXPECT_FALSE(hostFileExists(drive.hostPath("No/Such/out.winbak")));
  EXPECT_TRUE(hostFolderNames(drive.hostPath("Users/Bob/Desktop")).empty());
}

// An archive that is not finished, for a full disk or a cancel at any point, leaves an older archive of
// that name as it was and no temporary file beside it.
TEST_F(CreateBackupTest, FailedOrCancelledArchiveLeavesTheOlderOneAndNoTemporaryFile) {
  drive.writeText("data/1.txt", "one");
  // Random bytes hardly compress, so 4 MiB cannot fit in the 64 KiB of the disk-full case. The
  // name sorts after 1.txt, which makes this the last entry.
  drive.writeText("data/big.bin", randomBytes(4 << 20, 7));
  const std::map<std::string, std::string> files = {{"1.txt", "C:\\data\\1.txt"},
                                                    {"big.bin", "C:\\data\\big.bin"}};
  struct Case {
    const char* what;
    size_t room;             // bytes the disk takes; 0: no limit
    int progressCalls;       // progress returns false on this call; 0: never
    bool cancelInsideEntry;  // the cancel predicate turns true once big.bin is being read
    ErrorKind kind;
  };
  // In the second case the callback agrees to 1.txt and refuses on call 2, before big.bin. In the
  // third it never refuses, because the count starts at 1 and cannot equal 0, so the cancel comes
  // from the predicate.
  const Case cases[] = {
      {"disk full", 64 * 1024, 0, false, ErrorKind::NoSpace},
      {"cancel between files", 0, 2, false, ErrorKind::Cancelled},
      {"cancel inside the last entry", 0, 0, true, ErrorKind::Cancelled},
  };
  const std::string older = "an older archive";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive.writeText("Users/Bob/Desktop/out.winbak", older);
    // Atomic because the read callback and the cancel predicate may run on different threads.
    std::atomic<bool> cancel{false};
    auto changing = std::make_shared<ChangingStore>(platform.store);
    changing->changes["big.bin"].onRead = [&cancel] { cancel = true; };
    // The stores are stacked: the space limit wraps the read signal, which wraps the real store,
    // so one platform can provide either fault.
    auto faulty = std::make_shared<FaultFileStore>(changing);
    if (c.room) faulty->spaceFor["out.winbak"] = c.room;
    auto withFaults = platform;
    withFaults.store = faulty;
    int calls = 0;
    // The predicate consults the flag only in the case that asks for it. Reading big.bin sets the
    // flag in the other cases too, and they must not end as cancelled because of that.
    auto failed = CreateBackup(
        withFaults, archive, files, "pw", [&](const std::string&) { return ++calls != c.progressCalls; },
        sampleManifest(), nullptr, [&] { return c.cancelInsideEntry && cancel.load(); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), c.kind) << failed->message();
    if (c.kind == ErrorKind::Cancelled) {
      // Both ways to cancel, the progress callback and the predicate, give the same message.
      EXPECT_EQ(failed->message(), "отменено пользователем");
    }
    EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Desktop/out.winbak")), older);
    EXPECT_EQ(hostFolderNames(drive.hostPath("Users/Bob/Desktop")), std::set<std::string>{"out.winbak"});
  }
}

// Sources that cannot be read whole are left out and named with the reason, the archive made of the rest;
// a file that grew since it was opened is packed as it was then.
TEST_F(CreateBackupTest, SourcesThatCannotBeReadWholeAreLeftOutAndNamed) {
  // 3 MiB, so that half of it, 1572864 bytes, can be read before the failure and a partly written
  // entry has to be dropped.
  const std::string content = randomBytes(3 << 20, 9);
  drive.writeText("data/good.txt", "good");
  drive.writeText("data/bad.bin", content);
  const std::map<std::string, std::string> files = {{"data\\good.txt", "C:\\data\\good.txt"},
                                                    {"data\\bad.bin", "C:\\data\\bad.bin"}};
  const std::string readError = "ошибка чтения из файла C:\\data\\bad.bin: ошибка ввода-вывода";
  struct Case {
    const char* what;
    ChangingStore::Change change;
    // When this is set, kept is not looked at, and the archive must hold good.txt alone beside the
    // manifest.
    std::string reason;          // empty: packed
    size_t kept;                 // bytes packed
  };
  // A third field of 0 fails the first read, whereas nullopt there means no failure. In the last
  // case info() reports 3 - 1 = 2 MiB, so exactly the first 2 MiB are packed.
  const std::vector<Case> cases = {
      {"cannot be opened", {Error("отказано в доступе", ErrorKind::AccessDenied), 0, std::nullopt, nullptr},
       "ошибка открытия файла C:\\data\\bad.bin: отказано в доступе", 0},
      {"fails at once", {std::nullopt, 0, 0, nullptr}, readError, 0},
      {"fails in its second block", {std::nullopt, 0, (3 << 20) / 2, nullptr}, readError, 0},
      {"shrank after it was opened", {std::nullopt, -(1 << 20), std::nullopt, nullptr},
       "файл изменился во время чтения: C:\\data\\bad.bin", 0},
      {"grew after it was opened", {std::nullopt, 1 << 20, std::nullopt, nullptr}, "", 2 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = std::make_shared<ChangingStore>(platform.store);
    // The source bad.bin sorts before good.txt, so the good file is packed after the failure and
    // shows that the archive stays usable.
    store->changes["bad.bin"] = c.change;
    auto changing = platform;
    changing.store = store;
    std::vector<SkippedItem> skipped;
    ASSERT_FALSE(CreateBackup(changing, archive, files, "pw", nullptr, sampleManifest(), &skipped));
    auto reader = openArchive(platform, archive);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(*readEntry(**reader, "data/good.txt", "pw"), "good");
    if (c.reason.empty()) {
      EXPECT_TRUE(skipped.empty());
      auto packed = readEntry(**reader, "data/bad.bin", "pw");
      ASSERT_TRUE(packed) << packed.error().message();
      // Compared inside EXPECT_TRUE so that a mismatch prints the size rather than megabytes of
      // binary data.
      EXPECT_TRUE(*packed == content.substr(0, c.kept)) << packed->size() << " bytes packed";
    } else {
      EXPECT_EQ(entryNames(**reader), (std::vector<std::string>{"manifest.json", "data/good.txt"}));
      ASSERT_EQ(skipped.size(), 1u);
      EXPECT_EQ(skipped[0].name, "data/bad.bin");
      EXPECT_EQ(skipped[0].reason.message(), c.reason);
    }
  }
}

// The archive being written is left out of itself wherever the selection meets it: the older archive it
// replaces, under its own name or another (a hard link), and its temporary file. A different file that
// merely bears the archive's name is packed.
// Entries come from another PC's names too: one that would stand for the manifest is left out, and a second
// name that Windows takes for an earlier one (another letter case) is packed under a numbered name, not dropped.
TEST_F(CreateBackupTest, NoEntryPassesForTheManifestAndCaseTwinsAreBothPackedUnderTheirOwnNames) {
  drive.writeText("Src/1", "upper");
  drive.writeText("Src/2", "lower");
  drive.writeText("Src/3", "again");
  drive.writeText("Src/4", "forged");
  // The keys sort by byte value, capitals first: Docs\\A.TXT, Docs\\a.txt, Manifest.JSON, docs\\a
  // (2).TXT. The first keeps its name, and the second becomes "a (2).txt". The last then clashes
  // with that new name, although it differed from the names asked for, and gets a number of its
  // own.
  const std::map<std::string, std::string> files = {
      {"Docs\\A.TXT", "C:\\Src\\1"}, {"Docs\\a.txt", "C:\\Src\\2"}, {"docs\\a (2).TXT", "C:\\Src\\3"},
      {"Manifest.JSON", "C:\\Src\\4"}};
  auto outcome = CreateBackup(platform, archive, files, "", sampleManifest(), {});
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  auto reader = openArchive(platform, archive);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(entryNames(**reader),
            (std::vector<std::string>{"manifest.json", "Docs/A.TXT", "Docs/a (2).txt", "docs/a (2) (2).TXT"}));
  EXPECT_EQ(*readEntry(**reader, "Docs/a (2).txt"), "lower");
  // Each pair holds the name asked for and the name given, both with slashes. The number goes
  // before the extension, and the letter case of the asked name is kept.
  EXPECT_EQ(outcome.renamed, (std::vector<std::pair<std::string, std::string>>{
                                 {"Docs/a.txt", "Docs/a (2).txt"}, {"docs/a (2).TXT", "docs/a (2) (2).TXT"}}));
  ASSERT_EQ(outcome.skipped.size(), 1u);
  EXPECT_EQ(outcome.skipped[0].name, "Manifest.JSON");
  EXPECT_EQ(outcome.skipped[0].reason.message(), "имя manifest.json занято манифестом архива");
  // Counts the file entries only; the manifest is not among them.
  EXPECT_EQ(outcome.packed, 3u);
}

TEST_F(CreateBackupTest, TheOutputArchiveIsNeverPackedIntoItself) {
  auto fixed = platform;
  fixed.store = std::make_shared<FixedTemporaryStore>(platform.store);
  drive.writeText("Users/Bob/Desktop/a.txt", "a");
  drive.writeText("Old/out.winbak", "not this archive");
  // The first run only puts an archive in place, so that the second has an older one to replace
  // and the link has something to point to.
  ASSERT_FALSE(CreateBackup(fixed, archive, {{"Desktop\\a.txt", "C:\\Users\\Bob\\Desktop\\a.txt"}}, "", nullptr,
                            sampleManifest()));
  // A hard link is a second name for the same file, so comparing paths would not recognise it as
  // the archive. The file's identity has to be compared.
  ASSERT_EQ(::link(drive.hostPath("Users/Bob/Desktop/out.winbak").c_str(),
                   drive.hostPath("Users/Bob/Desktop/link.winbak").c_str()),
            0);

  const std::map<std::string, std::string> files = {
      {"Desktop\\a.txt", "C:\\Users\\Bob\\Desktop\\a.txt"},
      {"Desktop\\link.winbak", "C:\\Users\\Bob\\Desktop\\link.winbak"},
      {"Desktop\\out.part", "C:\\Users\\Bob\\Desktop\\out.part"},
      {"Desktop\\out.winbak", archive},
      {"Old\\out.winbak", "C:\\Old\\out.winbak"},
  };
  std::vector<SkippedItem> skipped;
  // While this run writes, out.part is its own temporary file, and out.winbak and link.winbak are
  // still the archive of the first run.
  ASSERT_FALSE(CreateBackup(fixed, archive, files, "", nullptr, sampleManifest(), &skipped));
  auto reader = openArchive(platform, archive);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(entryNames(**reader), (std::vector<std::string>{"manifest.json", "Desktop/a.txt", "Old/out.winbak"}));
  EXPECT_EQ(*readEntry(**reader, "Old/out.winbak"), "not this archive");
  std::vector<std::pair<std::string, std::string>> left;
  for (const auto& item : skipped) left.emplace_back(item.name, item.reason.message());
  const std::string message = "файл архива не может входить в сам архив: ";
  EXPECT_EQ(left, (std::vector<std::pair<std::string, std::string>>{
                      {"Desktop/link.winbak", message + "C:\\Users\\Bob\\Desktop\\link.winbak"},
                      {"Desktop/out.part", message + "C:\\Users\\Bob\\Desktop\\out.part"},
                      {"Desktop/out.winbak", message + archive},
                  }));
  // The temporary file has become the archive, so its own name must be gone.
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/Desktop/out.part")));
}

// The read-back of a finished archive, with a disk that returns one byte of it changed.
class ReadBackTest : public CreateBackupTest {
 protected:
  ReadBackTest() {
    // Seeding with the letter of the name gives each file different bytes that are the same in
    // each test, so a mix-up between entries would show.
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) drive.writeText(std::string("data/") + name, randomBytes(5000, name[0]));
  }

  // Makes a new store for each run, so its counters start at zero and the member refers to the
  // last run. The byte to flip is given as a distance from the end of the file, which a test takes
  // from an earlier clean archive.
  PackOutcome pack(const std::string& password, bool verify, std::optional<uint64_t> flipBeforeEnd = std::nullopt) {
    store = std::make_shared<CorruptingFileStore>(platform.store);
    store->flipBeforeEnd = flipBeforeEnd;
    auto corrupting = platform;
    corrupting.store = store;
    PackOptions options;
    options.verify = verify;
    return CreateBackup(corrupting, archive, files, password, sampleManifest(), options);
  }

  const std::map<std::string, std::string> files = {
      {"a.bin", "C:\\data\\a.bin"}, {"b.bin", "C:\\data\\b.bin"}, {"c.bin", "C:\\data\\c.bin"}};
  std::shared_ptr<CorruptingFileStore> store;
};

TEST_F(ReadBackTest, AnEntryThatReadsBackChangedIsNamedAndTheOthersCountAsChecked) {
  struct Case {
    const char* password;
    bool salt;           // the byte changed is the first of the AES salt, not the last of the data
    const char* reason;  // what the reader finds wrong
  };
  const Case cases[] = {
      {"", false, "ошибка контрольной суммы CRC-32: b.bin"},
      {"пароль", false, "ошибка проверки подлинности данных: b.bin"},
      // The keys kept from the writing belong to the salt written, not to the one read back.
      {"пароль", true, "неверный пароль: b.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The clean run shows that the check passes without damage and supplies the layout from which
    // the byte to flip is worked out. The second run has the same files and password, so its sizes
    // agree.
    auto clean = pack(c.password, true);
    ASSERT_FALSE(clean.error) << clean.error->message();
    EXPECT_TRUE(clean.skipped.empty());
    EXPECT_EQ(clean.packed, 3u);
    EXPECT_EQ(clean.verified, 3u);

    uint64_t at = entryDataBeforeEnd(platform, archive, "b.bin");
    // Moves from the last data byte back to the first salt byte. An AES entry is 16 bytes of salt,
    // 2 of password check, the data and 10 of authentication code. With 5000 bytes of data the
    // size is 5028, and the last data byte has index 5017, which is 5028 - 11.
    if (c.salt) at += (*openArchive(platform, archive))->entries()[2].compressedSize - 11;
    auto damaged = pack(c.password, true, at);
    // A bad entry is not an error of the run: it moves from packed to skipped, and the rest of the
    // archive is kept.
    ASSERT_FALSE(damaged.error) << damaged.error->message();
    ASSERT_EQ(damaged.skipped.size(), 1u);
    EXPECT_EQ(damaged.skipped[0].name, "b.bin");
    EXPECT_EQ(damaged.skipped[0].reason.kind(), ErrorKind::Mismatch);
    EXPECT_EQ(damaged.skipped[0].reason.message(),
              std::string("запись архива не прошла проверку: C:\\data\\b.bin: ") + c.reason);
    EXPECT_EQ(damaged.packed, 2u);
    EXPECT_EQ(damaged.verified, 2u);
  }
}

TEST_F(ReadBackTest, WithTheCheckOffNothingIsReadBack) {
  ASSERT_FALSE(pack("пароль", true).error);
  // Shows that the counter does notice a read-back, without which the zero below would prove
  // nothing.
  EXPECT_GT(store->temporaryOpens.load(), 0);
  // The same damage goes unreported here, and verified stays 0 so that the caller can tell
  // unchecked entries from checked ones.
  auto unchecked = pack("пароль", false, entryDataBeforeEnd(platform, archive, "b.bin"));
  ASSERT_FALSE(unchecked.error) << unchecked.error->message();
  EXPECT_TRUE(unchecked.skipped.empty());
  EXPECT_EQ(unchecked.packed, 3u);
  EXPECT_EQ(unchecked.verified, 0u);
  EXPECT_EQ(store->temporaryOpens.load(), 0);
}

// An archive whose end record does not read back cannot be opened by anyone: it does not replace the older
// one.
TEST_F(ReadBackTest, AnArchiveThatCannotBeReadBackAtAllIsNotKept) {
  const std::string older = "an older archive";
  drive.writeText("Users/Bob/Desktop/out.winbak", older);
  // Without a comment the end record is 22 bytes long, so this distance reaches its first byte. A
  // reader finds the record by that signature.
  auto damaged = pack("", true, 22);  // the end record's signature
  ASSERT_TRUE(damaged.error);
  EXPECT_EQ(damaged.error->kind(), ErrorKind::Mismatch);
  EXPECT_EQ(damaged.error->message(),
            "архив не прошёл проверку: архив повреждён: не найдена запись конца центрального каталога");
  // The check has to run before the temporary file takes the archive's name, or the older archive
  // would already be lost.
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Desktop/out.winbak")), older);
  EXPECT_EQ(hostFolderNames(drive.hostPath("Users/Bob/Desktop")), std::set<std::string>{"out.winbak"});
}

// A run cut short by a cancel, then a run of the same operation: the entries the first packed are copied from
// the file it left, unless their source, their bytes or the password changed since, and both files the first
// left behind are gone once the archive is complete.
class ArchiveResumeTest : public CreateBackupTest {
 protected:
  ArchiveResumeTest() {
    for (int i = 1; i <= 5; ++i) {
      std::string name = std::to_string(i) + ".bin";
      files["data\\" + name] = "C:\\data\\" + name;
      // Text and random bytes: some entries compress, some do not.
      content[name] = i % 2 ? randomBytes(200'000, i) : std::string(150'000, static_cast<char>('a' + i));
      drive.writeText("data/" + name, content[name]);
    }
  }

  // Packs with the journal of `identity`; a `stopBefore` of n cancels the run before the n-th file.
  PackOutcome pack(const std::string& password, int stopBefore = 0, const std::string& identity = "C:\\data") {
    auto store = std::make_shared<ChangingStore>(platform.store);
    // Every counter exists before the writer's threads count: they only look names up, never insert.
    reads.clear();
    for (const auto& [name, data] : content) reads[name] = 0;
    for (const auto& [name, data] : content) store->changes[name].onRead = [this, name] { ++reads.at(name); };
    auto counting = platform;
    counting.store = store;
    int calls = 0;
    PackOptions options;
    options.progress = [&](const std::string&) { return ++calls != stopBefore; };
    // With an identity set, a cancelled run leaves its journal and temporary file for the next.
    // The runs without one, tested above, clean up behind them.
    options.identity = identity;
    return CreateBackup(counting, archive, files, password, sampleManifest(), options);
  }

  std::set<std::string> desktop() const { return hostFolderNames(drive.hostPath("Users/Bob/Desktop")); }
  // Gives the host path of the first temporary file on the Desktop, or an empty string if there is
  // none.
  std::string leftTemporary() const {
    for (const auto& name : desktop()) {
      if (platform::isTemporaryName(name)) return drive.hostPath("Users/Bob/Desktop/" + name);
    }
    return "";
  }
  // Where entry `name`'s data lies in a finished archive's bytes, and how long it is.
  static std::pair<size_t, size_t> dataOf(const std::string& bytes, const std::string& name) {
    auto reader = zip::ZipReader::open(std::make_shared<MemoryFile>(bytes));
    for (const auto& entry : (*reader)->entries()) {
      if (entry.name != name) continue;
      // The data follows the 30 fixed bytes of the local header, the name and, when encrypted, the
      // 11-byte AES field. For an encrypted data/3.bin that is 30 + 10 + 11 = 51 bytes after the
      // header's start. Another extra field in the header would make this wrong.
      size_t start = entry.localHeaderOffset + 30 + name.size() + (entry.encrypted() ? 11 : 0);
      return {start, entry.compressedSize};
    }
    return {0, 0};
  }

  std::map<std::string, std::string> files;
  std::map<std::string, std::string> content;  // by file name
  std::map<std::string, std::atomic<int>> reads;
};

TEST_F(ArchiveResumeTest, ACutShortArchiveIsTakenOverWhereSourcesBytesAndPasswordAreUnchanged) {
  struct Case {
    const char* what;
    std::string password = "пароль";
    std::function<void()> between = nullptr;  // what happens between the runs
    std::string secondPassword = "пароль";
    std::string secondIdentity = "C:\\data";
    // The first run is cancelled before the fourth file, so at most these three can be copied.
    std::set<std::string> copied = {"1.bin", "2.bin", "3.bin"};
  };
  const Case cases[] = {
      {.what = "nothing changed"},
      {.what = "nothing changed, no password", .password = "", .secondPassword = ""},
      {.what = "a source changed",
       .between = [this] {
         // One bit changes and the size does not. The time is then moved 5 seconds on, so the
         // change shows even if both writes fall within one tick of the file clock. The changed
         // content stays for the later cases.
         content["2.bin"][0] ^= 1;
         drive.writeText("data/2.bin", content["2.bin"]);
         auto path = drive.hostPath("data/2.bin");
         std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
       },
       .copied = {"1.bin", "3.bin"}},
      {.what = "another password", .secondPassword = "другой", .copied = {}},
      {.what = "no password now", .secondPassword = "", .copied = {}},
      {.what = "another selection", .secondIdentity = "C:\\data\\2.bin", .copied = {}},
      {.what = "a journal line damaged",
       .between = [this] {
         std::string journal = drive.hostPath("Users/Bob/Desktop/out.winbak.journal");
         std::string text = readHostFile(journal);
         // Flips a bit in the character just before the space and the name, so the line still
         // names 1.bin but no longer matches what was written. Only that entry is lost, not the
         // whole journal.
         text[text.find(" data/1.bin\n") - 1] ^= 1;
         std::ofstream(journal, std::ios::binary) << text;
       },
       .copied = {"2.bin", "3.bin"}},
      {.what = "the earlier file damaged",
       .between = [this] {
         std::string path = leftTemporary();
         std::string bytes = readHostFile(path);
         auto [start, size] = dataOf(bytes, "data/3.bin");
         // Changes one bit in the middle of the packed data while the journal stays intact, so
         // only a check of the bytes themselves can reveal it.
         bytes[start + size / 2] ^= 1;
         std::ofstream(path, std::ios::binary) << bytes;
       },
       .copied = {"1.bin", "2.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the archive, journal and temporary file of the previous case, which could otherwise
    // be taken over by this one.
    std::filesystem::remove_all(drive.hostPath("Users/Bob/Desktop"));
    drive.makeDir("Users/Bob/Desktop");
    for (const auto& [name, data] : content) drive.writeText("data/" + name, data);

    auto first = pack(c.password, 4);
    ASSERT_TRUE(first.error);
    EXPECT_EQ(first.error->kind(), ErrorKind::Cancelled);
    ASSERT_EQ(desktop().size(), 2u) << "the journal and the file it names";
    ASSERT_TRUE(desktop().contains("out.winbak.journal"));
    // Read before the damage is done, so it holds the bytes as the first run wrote them.
    const std::string earlier = readHostFile(leftTemporary());
    if (c.between) c.between();

    auto second = pack(c.secondPassword, 0, c.secondIdentity);
    ASSERT_FALSE(second.error) << second.error->message();
    EXPECT_TRUE(second.skipped.empty()) << second.skipped[0].reason.message();
    // Depends on the identity alone. With another password the journal is still accepted, although
    // no entry can be reused.
    EXPECT_EQ(second.resumed, c.secondIdentity == "C:\\data");
    EXPECT_EQ(second.reused, c.copied.size());
    // Copied entries are read back along with the new ones. The options leave verify at its
    // default, so the check is on unless turned off.
    EXPECT_EQ(second.verified, 5u);
    // Holds for another selection as well: the files left by the earlier run go even when nothing
    // was taken from them.
    EXPECT_EQ(desktop(), std::set<std::string>{"out.winbak"});
    const std::string bytes = readHostFile(drive.hostPath("Users/Bob/Desktop/out.winbak"));
    auto reader = openArchive(platform, archive);
    ASSERT_TRUE(reader);
    for (const auto& [name, data] : content) {
      SCOPED_TRACE(name);
      // Checks both directions: a copied source has no reads, and one that is not copied has at
      // least one.
      EXPECT_EQ(reads[name] == 0, c.copied.contains(name)) << "a copied entry's source is never read";
      auto restored = readEntry(**reader, "data/" + name, c.secondPassword);
      ASSERT_TRUE(restored) << restored.error().message();
      EXPECT_TRUE(*restored == data);
      if (c.copied.contains(name)) {
        auto [from, size] = dataOf(earlier, "data/" + name);
        auto [to, copiedSize] = dataOf(bytes, "data/" + name);
        // Encrypting again would use a new salt, so equal bytes prove a copy. Without a password
        // the same input may pack to the same bytes, and there the read count is the proof.
        EXPECT_TRUE(earlier.substr(from, size) == bytes.substr(to, copiedSize)) << "the same bytes, salt included";
      }
    }
  }
}

}  // namespace
}  // namespace ferrywise::backup

namespace ferrywise::backup {
namespace {

// Notes the renames, flushes and removals the writer asks for, in order; with `failFlushAfterRename` the first
// flush after the archive took its name fails.
class OrderStore final : public platform::ForwardingFileStore {
 public:
  using ForwardingFileStore::ForwardingFileStore;
  Status rename(std::string_view from, std::string_view to) const override {
    // Noted before the call is passed on, here and in the methods below, so a step that fails is
    // in the list too.
    steps.push_back("rename " + std::string(platform::lastElement(to)));
    return ForwardingFileStore::rename(from, to);
  }
  Status flushVolumesOf(const std::vector<std::string>& paths) const override {
    // Worked out from the steps noted so far, before this flush is added. Flushes ahead of the
    // rename are passed on as usual even when the failure is switched on.
    bool renamed = std::find(steps.begin(), steps.end(), "rename out.winbak") != steps.end();
    for (const auto& path : paths) steps.push_back("flush " + std::string(platform::lastElement(path)));
    if (renamed && failFlushAfterRename) return Error("сбой диска");
    return ForwardingFileStore::flushVolumesOf(paths);
  }
  Status remove(std::string_view path) const override {
    steps.push_back("remove " + std::string(platform::lastElement(path)));
    return ForwardingFileStore::remove(path);
  }
  bool failFlushAfterRename = false;
  // Mutable because the store's methods are const.
  mutable std::vector<std::string> steps;
};

// If the journal went first and the power failed before the rename reached the disk, neither the
// archive's name nor the record needed to resume would be left.
TEST_F(CreateBackupTest, TheArchivesNameIsOnTheDiskBeforeItsJournalGoes) {
  drive.writeText("Users/Bob/a.txt", "a");
  for (bool failing : {false, true}) {
    auto store = std::make_shared<OrderStore>(platform.store);
    store->failFlushAfterRename = failing;
    auto ordered = platform;
    ordered.store = store;
    PackOptions options;
    // The identity makes the run keep a journal, whose removal is the step being ordered.
    options.identity = "the same operation";
    auto written = CreateBackup(ordered, archive, {{"a.txt", "C:\\Users\\Bob\\a.txt"}}, "", sampleManifest(), options);
    const auto& steps = store->steps;
    auto renamed = std::find(steps.begin(), steps.end(), "rename out.winbak");
    ASSERT_NE(renamed, steps.end()) << failing;
    // The search starts at the rename, so a flush made earlier does not count. In the failing case
    // the step is found as well, because it is noted before the error is returned.
    auto flushed = std::find(renamed, steps.end(), "flush out.winbak");
    EXPECT_NE(flushed, steps.end()) << failing << ": the rename is flushed";
    auto journalGone = std::find(steps.begin(), steps.end(), "remove out.winbak.journal");
    if (failing) {
      ASSERT_TRUE(written.error);
      EXPECT_EQ(written.error->message(), "ошибка сброса данных на диск: сбой диска");
      EXPECT_EQ(journalGone, steps.end()) << "the journal stays for a run that finds the archive's data";
    } else {
      EXPECT_FALSE(written.error) << written.error->message();
      ASSERT_NE(journalGone, steps.end());
      // Both iterators point into the same list, so their distances from its start give the order
      // of the two steps.
      EXPECT_LT(flushed - steps.begin(), journalGone - steps.begin()) << "flushed before the journal goes";
    }
  }
}

}  // namespace
}  // namespace ferrywise::backup
