// Archives we write against 7z, unzip and bsdtar, and archives others wrote against our reader.
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/zip_fixtures.h"
#include "backup/zip_format.h"
#include "backup/zip_reader.h"
#include "backup/zip_writer.h"
#include "platform/posix/posix_file_store.h"
#include "support/realdata.h"
#include "support/temp_drive.h"

namespace ferrywise::backup::zip {
namespace {

using testing::MemoryFile;
using testing::MemoryOutput;
using testing::openArchive;
using testing::randomBytes;
using testing::rawCentral;
using testing::rawEnd;
using testing::readEntry;
using testing::textBytes;

constexpr size_t kMiB = 1 << 20;
// The password bytes are UTF-8, which 7z matches when it reads; it refuses such a password when it makes a
// ZIP archive (E_INVALIDARG), so archives it makes get an ASCII one.
constexpr const char* kPassword = "Пароль для 7z";
// Differs from one of the wrong passwords tried below, "secret pass 1", only in the case of its
// first letter. Its spaces mean it has to go through quote() on a command line.
constexpr const char* kAsciiPassword = "Secret pass 1";

// The status stays -1 when the command could not be started or did not exit normally, so it can't
// be taken for a tool's own exit code. The output holds standard output and standard error
// together, for use in failure messages.
struct ToolRun {
  int status = -1;
  std::string output;
};

// The command goes to the shell as it stands, so callers quote each path and password. The
// appended redirection binds to the last command of a list: in "cd x && 7z ..." it covers 7z and
// not cd.
ToolRun run(const std::string& command) {
  ToolRun result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  // Read to the end before pclose: closing the pipe while the tool still writes could end it with
  // SIGPIPE and turn a good run into a failed one.
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  int status = pclose(pipe);
  // pclose gives a wait status, not an exit code, so the code has to be taken out of it. If pclose
  // itself fails or the shell is ended by a signal, the result is -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Inside single quotes the shell expands nothing, so only the quote character needs care: it
// closes the string, adds an escaped quote and opens the string again. For example it's becomes
// 'it'\''s', and an empty text becomes '', which is still an argument.
std::string quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The shell's own "command -v" exits with a non-zero status for a name it can't find. The name is
// not quoted here, so pass plain tool names.
bool haveTool(const std::string& name) { return run("command -v " + name).status == 0; }

// Reads by host path, past the file store under test. A file that can't be opened gives an empty
// string, just as an empty file does.
std::string readHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Gives 64 lower-case hex digits, the high half of each byte first, so the byte 0x3c becomes "3c".
// The result can be compared directly with a digest written as text.
std::string sha256(std::string_view data) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < size; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

// A wrong password is refused when the entry is opened, or, when it happens to match the 2-byte
// verification value, by the authentication code at the end: it never yields data.
::testing::AssertionResult refusesPassword(const ZipReader& reader, size_t index, std::string_view password) {
  // Opening comes first and on its own because a failure here must be WrongPassword and nothing
  // else; another kind of error would hide a broken archive behind a passing test.
  auto stream = reader.openEntry(index, password);
  if (!stream) {
    if (stream.error().kind() == ErrorKind::WrongPassword) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not WrongPassword: " << stream.error().message();
  }
  // The password got past the verification value, so the whole entry is read to reach the
  // authentication code. Any error counts as a refusal at this point, whatever its kind.
  auto data = readEntry(reader, index, password);
  if (!data.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "read with the wrong password '" << password << "'";
}

// Files are reached in two ways: the code under test uses paths such as C:\out.zip through
// store(), and the tools use the host path that drive_.hostPath("out.zip") gives for the same
// file. GoogleTest builds a new fixture for each test, so tests share no drive.
class ZipInterop : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests can call the tools without
  // checking for them again.
  void SetUp() override {
    for (const char* tool : {"7z", "unzip", "bsdtar"}) {
      if (!haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
  }

  std::shared_ptr<platform::posix::PosixFileStore> store() const {
    return std::make_shared<platform::posix::PosixFileStore>(drive_.fileSystem('C'));
  }

  ferrywise::testing::TempDrive drive_;
};

// Runs twice, first without a password and then with one. The writer fills out.zip through the
// file store, then each tool judges the archive from outside, and last the files 7z extracts are
// compared with the data they were made from.
TEST_F(ZipInterop, OurArchivesPassEveryToolAndExtractByteForByte) {
  struct File {
    std::string name;
    std::string data;
  };
  // The mix covers an empty file, a very short one, text that packs well, random bytes that don't,
  // sizes above 1 MiB, and names with Cyrillic letters, spaces and folders.
  const std::vector<File> files = {
      {"Документы/отчёт.txt", textBytes(40'000, 1)},
      {"empty.txt", ""},
      {"Рабочий стол/фото 1.jpg", randomBytes(70'000, 2)},
      {"big/journal.log", textBytes(2 * kMiB + kMiB / 2, 3)},
      {"big/random.bin", randomBytes(kMiB + kMiB / 2, 4)},
      {"tiny.txt", "nineteen bytes long"},
  };
  const std::string manifest = R"({"sourceOS": "Ferrywise Backup", "fileEntries": []})";
  // The sources are called 0, 1, 2 and so on, so a right name in the archive can only have come
  // from options.name.
  for (size_t i = 0; i < files.size(); ++i) drive_.writeText("src/" + std::to_string(i), files[i].data);
  auto fileStore = store();

  for (std::string password : {std::string(), std::string(kPassword)}) {
    SCOPED_TRACE("password '" + password + "'");
    const std::string archive = drive_.hostPath("out.zip");
    {
      // The writer takes over the output file and is gone at the end of this block, before a tool
      // opens the archive. The second pass truncates the same file and starts again.
      auto out = fileStore->createOrTruncate("C:\\out.zip", 0666);
      ASSERT_TRUE(out.ok()) << out.error().message();
      ZipWriter writer(std::move(*out), 2);
      EntryOptions options;
      options.name = "manifest.json";
      options.versionMadeBy = 0x0014;
      // A Status is true when it holds an error, so ASSERT_FALSE here means success. No password
      // is set for the manifest in either pass, which the checks with a wrong password rely on.
      ASSERT_FALSE(writer.addBytes(options, manifest));
      for (size_t i = 0; i < files.size(); ++i) {
        auto source = fileStore->openRead("C:\\src\\" + std::to_string(i));
        ASSERT_TRUE(source.ok()) << source.error().message();
        auto info = (*source)->info();
        ASSERT_TRUE(info.ok());
        // Starts from the defaults again, so the versionMadeBy set for the manifest does not carry
        // over to the files.
        options = EntryOptions();
        options.name = files[i].name;
        options.timestamped = true;
        options.modifiedNs = info->modifiedNs;
        // The upper 16 bits of a ZIP entry's external attributes hold the Unix mode; 0100666 is a
        // regular file that everyone may read and write.
        options.externalAttributes = (0100666u << 16);
        options.password = password;
        ASSERT_FALSE(writer.addFile(options, std::move(*source)));
      }
      ASSERT_FALSE(writer.finish());
    }

    std::string p = password.empty() ? "-p" : "-p" + quote(password);
    ToolRun tested = run("7z t " + p + " " + quote(archive));
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_NE(tested.output.find("Everything is Ok"), std::string::npos) << tested.output;

    ToolRun listed = run("bsdtar -tf " + quote(archive));
    EXPECT_EQ(listed.status, 0) << listed.output;
    // Info-ZIP's unzip can't decrypt WinZip AES entries, so with a password it only lists the
    // names; testing the data is left to 7z.
    ToolRun unzipped = run(std::string(password.empty() ? "unzip -t " : "unzip -l ") + quote(archive));
    EXPECT_EQ(unzipped.status, 0) << unzipped.output;
    for (const File& file : files) {
      // The names must show up in both listings as the same UTF-8 bytes, which also checks that
      // the archive marks their encoding in a way these tools understand.
      EXPECT_NE(listed.output.find(file.name), std::string::npos) << file.name << "\n" << listed.output;
      EXPECT_NE(unzipped.output.find(file.name), std::string::npos) << file.name << "\n" << unzipped.output;
    }
    if (!password.empty()) {
      // The entries are really encrypted, the manifest really is not.
      ToolRun wrong = run("7z t -pwrong " + quote(archive));
      EXPECT_NE(wrong.status, 0) << wrong.output;
      ToolRun manifestOnly = run("7z t -pwrong " + quote(archive) + " manifest.json");
      EXPECT_EQ(manifestOnly.status, 0) << manifestOnly.output;
      ToolRun unzipManifest = run("unzip -t " + quote(archive) + " manifest.json");
      EXPECT_EQ(unzipManifest.status, 0) << unzipManifest.output;
    }

    // Each pass has a folder of its own; files left by the plain pass could otherwise hide a
    // failed extraction in the encrypted one.
    const std::filesystem::path into = drive_.hostPath(password.empty() ? "x-plain" : "x-secret");
    ToolRun extracted = run("7z x -y " + p + " -o" + quote(into.string()) + " " + quote(archive));
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_EQ(readHostFile(into / "manifest.json"), manifest);
    for (const File& file : files) {
      // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not megabytes of
      // data.
      EXPECT_TRUE(readHostFile(into / file.name) == file.data) << file.name;
    }
  }
}

// The opposite direction: 7z packs the same files in several ways, and our reader must report how
// each entry is protected and give its data back.
TEST_F(ZipInterop, ArchivesBy7zAreReadByteForByte) {
  struct File {
    std::string name;
    std::string data;
  };
  const std::vector<File> files = {
      {"text.txt", textBytes(300'000, 5)},
      {"random.bin", randomBytes(100'000, 6)},
      {"empty.txt", ""},
      {"small.txt", "under twenty bytes"},
      {"Папка/файл.txt", textBytes(5000, 7)},
  };
  std::string list;
  for (const File& file : files) {
    // Files are written under their archive names because 7z stores the paths it is given. The
    // command below changes to src first, so the names come out relative to it.
    drive_.writeText("src/" + file.name, file.data);
    list += " " + quote(file.name);
  }
  struct Case {
    const char* what;
    const char* options;
    bool encrypted;
    int strength;
  };
  // Strength is the WinZip AES number, 1 for 128-bit and 3 for 256-bit keys, and 0 for an entry
  // that is not encrypted.
  const Case cases[] = {
      {"deflate", "-mx=5", false, 0},
      {"stored", "-mx=0", false, 0},
      {"AES-256 deflate", "-mx=5 -mem=AES256", true, 3},
      {"AES-256 stored", "-mx=0 -mem=AES256", true, 3},
      {"AES-128 deflate", "-mx=5 -mem=AES128", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's position makes the name, from 7z-0.zip to 7z-4.zip. The names must differ because
    // "7z a" adds to an archive that already exists.
    const std::string archive = drive_.hostPath(std::string("7z-") + std::to_string(&c - cases) + ".zip");
    std::string password = c.encrypted ? " -p" + quote(kAsciiPassword) : "";
    ToolRun made = run("cd " + quote(drive_.hostPath("src")) + " && 7z a -tzip " + c.options + password + " " +
                   quote(archive) + list);
    ASSERT_EQ(made.status, 0) << made.output;

    auto reader = openArchive(readHostFile(archive));
    ASSERT_TRUE(reader);
    for (const File& file : files) {
      // Looked up by name, so the test does not depend on the order in which 7z stored the files.
      auto index = testing::findEntry(*reader, file.name);
      ASSERT_TRUE(index) << file.name;
      const ZipEntry& entry = reader->entries()[*index];
      // This holds for empty.txt too: in the AES cases an entry without data must still be marked
      // encrypted and carry its strength.
      EXPECT_EQ(entry.encrypted(), c.encrypted) << file.name;
      EXPECT_EQ(entry.aesStrength, c.strength) << file.name;
      auto data = readEntry(*reader, *index, c.encrypted ? kAsciiPassword : "");
      ASSERT_TRUE(data.ok()) << file.name << ": " << data.error().message();
      EXPECT_TRUE(*data == file.data) << file.name;
      if (c.encrypted) {
        for (std::string_view wrong : {"", "secret pass 1"}) EXPECT_TRUE(refusesPassword(*reader, *index, wrong));
      }
    }
  }
}

// Archives made elsewhere (see shared/realdata/PROVENANCE.md), read in place.
TEST(ZipRealData, WinZipAesArchivesReadWithTheirPassword) {
  // This test does not use the ZipInterop fixture, so it runs without the command-line tools and
  // needs only the folder of archives.
  std::filesystem::path folder = ferrywise::testing::realdataPath("zip");
  if (folder.empty() || !std::filesystem::exists(folder)) GTEST_SKIP() << "no real archives here";
  struct Case {
    const char* file;
    std::vector<std::pair<std::string, uint64_t>> entries;
  };
  const Case cases[] = {
      {"libarchive_winzip_aes256.zip", {{"README", 6818}}},
      {"libarchive_winzip_aes256_stored.zip", {{"README", 6818}}},
      {"libarchive_winzip_aes256_large.zip",
       {{"Makefile", 1'456'747}, {"NEWS", 29'357}, {"README", 6818}, {"config.h", 32'667}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto reader = openArchive(readHostFile(folder / c.file));
    ASSERT_TRUE(reader);
    for (const auto& [name, size] : c.entries) {
      auto index = testing::findEntry(*reader, name);
      ASSERT_TRUE(index) << name;
      // Version 2 entries store no usable CRC, so the data is vouched for by the authentication
      // code and, below, by its size and hash.
      EXPECT_EQ(reader->entries()[*index].aesVersion, 2);
      auto data = readEntry(*reader, *index, "password");
      ASSERT_TRUE(data.ok()) << name << ": " << data.error().message();
      EXPECT_EQ(data->size(), size) << name;
      if (name == "README") {
        // README is the same file in all three archives, so one digest serves for each of them.
        EXPECT_EQ(sha256(*data), "3c4bccfd3465ff9c3a37da7523a7ae092b7259980f78d3e226531cc19e2034d9");
      }
      for (std::string_view wrong : {"", "Password"}) EXPECT_TRUE(refusesPassword(*reader, *index, wrong));
    }
  }
}

// A file over 4 GiB: its sizes move to a ZIP64 field of the central directory, its descriptor grows to 24
// bytes and its version needed to 45, and only for that entry. Zeros from a sparse file keep it quick.
TEST_F(ZipInterop, EntryOver4GiBUsesZip64WhereItNeedsIt) {
  // The variable only has to exist; any value skips the test, even an empty one or 0.
  if (std::getenv("FERRYWISE_SKIP_SLOW")) GTEST_SKIP() << "FERRYWISE_SKIP_SLOW is set";
  // Above 4'294'967'295, the largest value a 32-bit size field holds, by about 107 million bytes.
  constexpr uint64_t kHuge = 4'402'341'478;  // 4.1 GiB
  drive_.writeText("zeros.bin", "");
  // Lengthening an empty file makes a hole that reads as zeros. st_blocks counts units of 512
  // bytes, so the check below skips the test where the file system really allocated more than half
  // of the size.
  ASSERT_EQ(::truncate(drive_.hostPath("zeros.bin").c_str(), static_cast<off_t>(kHuge)), 0);
  struct stat st {};
  ASSERT_EQ(::stat(drive_.hostPath("zeros.bin").c_str(), &st), 0);
  if (static_cast<uint64_t>(st.st_blocks) * 512 > kHuge / 2) GTEST_SKIP() << "no sparse files on this file system";
  // A small entry on each side shows that the ZIP64 fields stay with the large one and that the
  // offset of the entry after it is right.
  drive_.writeText("before.txt", textBytes(3000, 1));
  drive_.writeText("after.txt", textBytes(4000, 2));

  auto files = store();
  const std::vector<std::string> names = {"before.txt", "zeros.bin", "after.txt"};
  {
    auto out = files->createOrTruncate("C:\\huge.zip", 0666);
    ASSERT_TRUE(out.ok());
    ZipWriter writer(std::move(*out), 2);
    for (const std::string& name : names) {
      auto source = files->openRead("C:\\" + name);
      ASSERT_TRUE(source.ok());
      EntryOptions options;
      options.name = name;
      ASSERT_FALSE(writer.addFile(options, std::move(*source)));
    }
    ASSERT_FALSE(writer.finish());
  }
  const std::string archivePath = drive_.hostPath("huge.zip");
  // Deflate shrinks zeros about a thousandfold, so the archive is only a few megabytes and fits in
  // memory.
  const std::string archive = readHostFile(archivePath);

  auto central = rawCentral(archive);
  ASSERT_EQ(central.size(), 3u);
  EXPECT_FALSE(rawEnd(archive).zip64) << "no offset or count needs the ZIP64 end records";
  for (size_t i = 0; i < 3; ++i) {
    const auto& record = central[i];
    bool huge = i == 1;
    SCOPED_TRACE(record.name);
    EXPECT_EQ(record.versionNeeded, huge ? 45 : 20);
    if (huge) {
      // All ones in the 32-bit field tell a reader to take the size from the ZIP64 extra field.
      EXPECT_EQ(record.uncompressed, 0xFFFFFFFFu);
    }
    EXPECT_LT(record.compressed, 0xFFFFFFFFu);
    // Builds the exact extra field expected: a 2-byte id, a 2-byte length of 8 and the 8-byte
    // size, 12 bytes in all. The compressed size fits its own field and so must not appear here.
    // For the two small entries the string stays empty.
    std::string zip64;
    if (huge) {
      put16(zip64, kZip64ExtraId);
      put16(zip64, 8);
      put64(zip64, kHuge);
    }
    EXPECT_EQ(record.extra, zip64) << "a ZIP64 field with the uncompressed size alone";

    // The descriptor follows the local header, the name and the data. The sum leaves no room for a
    // local extra field; if one were written, the signature check below would fail.
    size_t descriptor = record.offset + kLocalHeaderSize + record.name.size() + record.compressed;
    const char* d = archive.data() + descriptor;
    ASSERT_EQ(get32(d), kDataDescriptorSignature);
    // The descriptor must reach exactly to the next local header or, for the last entry, to the
    // central directory. Signature and CRC take 4 bytes each, and two sizes of 4 or 8 bytes bring
    // the total to 16 or 24.
    size_t next = i + 1 < 3 ? central[i + 1].offset : rawEnd(archive).directoryOffset;
    if (huge) {
      EXPECT_EQ(next - descriptor, 24u);
      EXPECT_EQ(get64(d + 8), record.compressed);
      EXPECT_EQ(get64(d + 16), kHuge);
    } else {
      EXPECT_EQ(next - descriptor, 16u);
    }
  }

  ToolRun tested = run("7z t " + quote(archivePath));
  EXPECT_EQ(tested.status, 0) << tested.output;

  auto reader = openArchive(archive);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->entries()[1].zip64);
  EXPECT_EQ(reader->entries()[1].uncompressedSize, kHuge);
  auto stream = reader->openEntry(1, "");
  ASSERT_TRUE(stream.ok());
  // The entry is read 4 MiB at a time, since unpacking it whole would need over 4 GiB of memory.
  std::string buffer(4 * kMiB, '\0');
  uint64_t total = 0;
  bool zeros = true;
  for (;;) {
    auto got = (*stream)->read(buffer);
    ASSERT_TRUE(got.ok()) << got.error().message();  // the CRC is checked at the end
    if (*got == 0) break;
    // Only the first *got bytes belong to this read; what lies beyond them in the buffer is left
    // from before.
    zeros = zeros && std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got),
                                 [](char c) { return c == 0; });
    total += *got;
  }
  EXPECT_EQ(total, kHuge);
  EXPECT_TRUE(zeros);
  EXPECT_EQ(*readEntry(*reader, 2, ""), textBytes(4000, 2));
}

// More entries than the end record's 16-bit count holds: the ZIP64 end record and locator carry it.
TEST_F(ZipInterop, MoreThan65535EntriesUseTheZip64EndRecords) {
  constexpr size_t kCount = 70'000;
  auto shared = std::make_shared<MemoryOutput::Shared>();
  {
    // The writer owns the MemoryOutput, but the bytes live in shared, so they can still be read
    // once the writer is gone.
    ZipWriter writer(std::make_unique<MemoryOutput>(shared), 2);
    for (size_t i = 0; i < kCount; ++i) {
      EntryOptions options;
      options.name = "d/" + std::to_string(i);
      ASSERT_FALSE(writer.addFile(options, std::make_unique<MemoryFile>(std::to_string(i))));
    }
    ASSERT_FALSE(writer.finish());
  }
  const std::string archive = shared->snapshot();
  auto end = rawEnd(archive);
  // 0xFFFF is the mark that sends a reader to the ZIP64 end record, where the real count of 70'000
  // stands.
  EXPECT_EQ(end.count, 0xFFFF);
  ASSERT_TRUE(end.zip64);
  EXPECT_EQ(end.zip64Count, kCount);
  EXPECT_EQ(end.zip64DirectoryOffset, end.directoryOffset) << "the directory offset fits and stays";

  auto reader = openArchive(archive);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entries().size(), kCount);
  // The first entry, the one at index 65'535, which a count of 0xFFFF would leave out, and the
  // last. Each holds its own index as text, so data taken from a wrong offset would show.
  for (size_t i : {size_t{0}, size_t{65'535}, kCount - 1}) {
    EXPECT_EQ(reader->entries()[i].name, "d/" + std::to_string(i));
    EXPECT_EQ(*readEntry(*reader, i, ""), std::to_string(i));
  }

  const std::string path = drive_.hostPath("many.zip");
  // The temporary stream is closed at the end of this statement, so the file is complete when 7z
  // opens it.
  std::ofstream(path, std::ios::binary) << archive;
  ToolRun tested = run("7z t " + quote(path));
  EXPECT_EQ(tested.status, 0) << tested.output.substr(0, 2000);
  EXPECT_NE(tested.output.find("Files: 70000"), std::string::npos) << tested.output.substr(tested.output.size() - 500);
}


// A source that counts the reads of its data: an entry copied from an earlier file never reads it.
class CountedFile final : public platform::ReadFile {
 public:
  // The counter belongs to the test because the writer owns the file and may destroy it before the
  // count is checked. It is atomic because the writer is set up with two workers.
  CountedFile(std::string data, std::atomic<int>& reads) : file_(std::move(data)), reads_(reads) {}
  Result<platform::FileInfo> info() const override { return file_.info(); }
  Result<size_t> read(std::span<char> buffer) override {
    ++reads_;
    return file_.read(buffer);
  }
  // Passed on without counting, as is info(): the count covers read() alone.
  Result<size_t> readAt(int64_t offset, std::span<char> buffer) const override { return file_.readAt(offset, buffer); }

 private:
  MemoryFile file_;
  std::atomic<int>& reads_;
};

// The callback keeps a reference, so the vector must outlive the writer. The test matches
// written[i] with files[i], which relies on entries being reported in the order they were added.
WriterSettings collecting(std::vector<WrittenEntry>& written) {
  WriterSettings settings;
  settings.workers = 2;
  settings.written = [&written](const WrittenEntry& entry) { written.push_back(entry); };
  return settings;
}

// Entries whose data is copied from an earlier file, as a resumed archive takes them over, sit beside
// entries packed anew in an archive that every tool tests and extracts byte for byte. A copy is made only of
// bytes that hash as they did and, encrypted, open with this archive's password; the rest is packed from
// its source.
TEST_F(ZipInterop, EntriesCopiedFromAnEarlierFileAreWholeForEveryTool) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"copied/отчёт.txt", textBytes(300'000, 5)},
      {"copied/random.bin", randomBytes(kMiB + 1000, 6)},
      {"copied/empty.txt", ""},
      {"damaged/copy.txt", textBytes(20'000, 7)},
      {"fresh/new.txt", textBytes(5000, 8)},
  };
  constexpr size_t kEarlier = 4;  // entries the earlier file holds; the one before the last is damaged there
  struct Case {
    std::string earlierPassword;
    std::string password;
    bool copies;
  };
  // Copies are expected only where both passwords agree. The other two cases change the password
  // and drop it, and there each entry has to be packed again from its source.
  const Case cases[] = {{"", "", true}, {kPassword, kPassword, true}, {"другой", kPassword, false}, {kPassword, "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.earlierPassword + "' then '" + c.password + "'");
    auto options = [&](size_t i, const std::string& password) {
      EntryOptions entry;
      entry.name = files[i].first;
      entry.password = password;
      return entry;
    };
    auto earlierOut = std::make_shared<MemoryOutput::Shared>();
    std::vector<WrittenEntry> earlier;
    {
      ZipWriter writer(std::make_unique<MemoryOutput>(earlierOut), collecting(earlier));
      for (size_t i = 0; i < kEarlier; ++i) {
        ASSERT_FALSE(writer.addFile(options(i, c.earlierPassword), std::make_unique<MemoryFile>(files[i].second)));
      }
      ASSERT_FALSE(writer.finish());
    }
    ASSERT_EQ(earlier.size(), kEarlier);
    std::string earlierBytes = earlierOut->snapshot();
    // Flips one bit in the middle of damaged/copy.txt as stored. The hash in earlier[3] was taken
    // before this, so the entry no longer matches it and must not be copied, even under the right
    // password.
    earlierBytes[earlier[3].dataOffset + earlier[3].dataSize / 2] ^= 1;
    auto earlierFile = std::make_shared<MemoryFile>(earlierBytes);

    const std::string archive = drive_.hostPath("resumed.zip");
    auto out = store()->createOrTruncate("C:\\resumed.zip", 0666);
    ASSERT_TRUE(out.ok());
    std::vector<WrittenEntry> written;
    std::vector<std::unique_ptr<std::atomic<int>>> reads;
    {
      ZipWriter writer(std::move(*out), collecting(written));
      for (size_t i = 0; i < files.size(); ++i) {
        // Each counter is allocated separately because an atomic can't be moved, and because the
        // CountedFile objects keep references that must stay valid while the vector grows.
        reads.push_back(std::make_unique<std::atomic<int>>(0));
        auto source = std::make_unique<CountedFile>(files[i].second, *reads.back());
        if (i < kEarlier) {
          const WrittenEntry& e = earlier[i];
          // Place, hash, CRC and size are those the first writer reported, not measured again from
          // the damaged bytes; that is what lets the second writer notice the change.
          RawEntry raw{earlierFile, e.dataOffset, e.dataSize, e.dataHash, e.crc, e.size, e.keys != nullptr};
          // The source goes along with the raw entry so that the writer can fall back on it when
          // the copy is refused.
          ASSERT_FALSE(writer.addRaw(options(i, c.password), std::move(source), raw));
        } else {
          ASSERT_FALSE(writer.addFile(options(i, c.password), std::move(source)));
        }
      }
      ASSERT_FALSE(writer.finish());
    }
    ASSERT_EQ(written.size(), files.size());
    const std::string bytes = readHostFile(archive);
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].first);
      // Entries 0 to 2 are intact in the earlier file, entry 3 is damaged there and entry 4 was
      // never in it.
      bool copied = c.copies && i < 3;
      EXPECT_EQ(written[i].copied, copied);
      if (!files[i].second.empty()) {  // an empty source is never read
        // Checks both directions: a copied entry must not have been read at all, and a packed one
        // must have been read at least once.
        EXPECT_EQ(*reads[i] == 0, copied);
      }
      if (copied) {
        // The stored form itself must be the same, still compressed and, with a password, still
        // encrypted, even if it now lies at another offset.
        EXPECT_EQ(bytes.substr(written[i].dataOffset, written[i].dataSize),
                  earlierBytes.substr(earlier[i].dataOffset, earlier[i].dataSize));
      }
    }

    std::string p = c.password.empty() ? "-p" : "-p" + quote(c.password);
    ToolRun tested = run("7z t " + p + " " + quote(archive));
    EXPECT_EQ(tested.status, 0) << tested.output;
    if (c.password.empty()) {
      ToolRun unzipped = run("unzip -t " + quote(archive));
      EXPECT_EQ(unzipped.status, 0) << unzipped.output;
    }
    const std::filesystem::path into = drive_.hostPath("x-resumed-" + std::to_string(&c - cases));
    ToolRun extracted = run("7z x -y " + p + " -o" + quote(into.string()) + " " + quote(archive));
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    // Compared with the source data, damaged/copy.txt included, so the flipped bit must not have
    // reached the new archive.
    for (const auto& [name, data] : files) EXPECT_TRUE(readHostFile(into / name) == data) << name;
  }
}

}  // namespace
}  // namespace ferrywise::backup::zip
