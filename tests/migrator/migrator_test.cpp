/*
 * Runs the migrator's copying on files in a temporary folder that stands for drive C, and checks
 * both what a copy returns and what it leaves on disk. The fixture owns the drive, a store over it
 * and a second store that wraps the first and fails for the files a test names; a test picks the
 * store its copier works on. Sources are written through host paths, copied through Windows paths
 * and read back through host paths. A returned error converts to true, so ASSERT_FALSE around a
 * copy means that it succeeded.
 */
#include "migrator/migrator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix/posix_file_store.h"
#include "support/fault_file_store.h"
#include "support/temp_drive.h"

namespace ferrywise::migrator {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// All nine digits below the second are nonzero, so a copy that kept times only to the second, or
// to 100 ns, would fail an exact comparison.
constexpr int64_t kOldTimeNs = 1'500'000'000'123'456'789;  // 2017, with nanoseconds

// Progress calls as they arrived, from any worker.
struct ProgressLog {
  // The arguments of one call. A single copy passes the full source path as name, a batch passes
  // the third field of its task.
  struct Call {
    std::string name;
    int64_t copied;
    int64_t total;
  };
  // Guards calls while workers report side by side. The tests read calls without it, but only once
  // the copying call has returned.
  std::mutex mutex;
  std::vector<Call> calls;
  // The returned function points back at this log, so the log must outlive the copy it is handed
  // to.
  ProgressCallback callback() {
    return [this](const std::string& name, int64_t copied, int64_t total) {
      std::lock_guard lock(mutex);
      calls.push_back({name, copied, total});
    };
  }
};

class CopierTest : public ::testing::Test {
 protected:
  // Builds each store from the member before it, so the order in which the members are declared
  // matters here.
  CopierTest()
      : store_(std::make_shared<platform::posix::PosixFileStore>(drive_.fileSystem('C'))),
        faults_(std::make_shared<testing::FaultFileStore>(store_)) {}

  // These copiers write over what is there, as the tests of the copying itself expect; the policy for files
  // already on this PC has tests of its own.
  struct ReplacingMigrator : Migrator {
    // The tests using this type pass full paths, so the working folder given here does not affect
    // them.
    ReplacingMigrator(std::shared_ptr<const platform::FileStore> store, int processors)
        : Migrator(std::move(store), processors, "C:\\work") {
      // Policy belongs to the base class, so it cannot be set in the initializer list of this
      // constructor.
      Policy = ConflictPolicy::Replace;
    }
  };
  // The object is built directly in the caller's variable, which C++17 guarantees for a returned
  // temporary. Returning a named local instead would require the migrator to be movable.
  ReplacingMigrator copier(int processors = 1) { return ReplacingMigrator(store_, processors); }
  // Shares faults_ with the fixture, so a fault that a test sets there also reaches a copier
  // already made.
  ReplacingMigrator faultyCopier() { return ReplacingMigrator(faults_, 1); }

  // Distinct bytes, so that a shifted or repeated chunk shows.
  void writePattern(std::string_view relative, size_t bytes) const {
    std::string text(bytes, '\0');
    // The second term tells the 64 KiB blocks apart. At i = 65'536 the product i * 7 has a low
    // byte of 0, just as at i = 0, so without the term each block would repeat the first; with it
    // block 1 starts with 1 and block 2 with 2.
    for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>((i * 7 + i / 65536) & 0xff);
    drive_.writeText(relative, text);
  }
  // A missing file reads as an empty string without any failure, so an expected text that is not
  // empty also proves that the file exists.
  std::string read(std::string_view relative) const {
    std::ifstream in(drive_.hostPath(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(std::string_view relative) const { return std::filesystem::exists(drive_.hostPath(relative)); }
  struct stat info(std::string_view relative) const {
    struct stat st {};
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failure
    // the caller gets the zeroed struct.
    EXPECT_EQ(::stat(drive_.hostPath(relative).c_str(), &st), 0) << relative;
    return st;
  }
  static int64_t mtimeNs(const struct stat& st) {
    // Widened before multiplying, since the seconds times a billion need 64 bits.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  // Sets access and modification time alike, to 1'500'000'000 s and 123'456'789 ns. Call it after
  // the last write to the file, because writing sets the modification time again.
  void age(std::string_view relative) const {
    struct timespec times[2] = {{kOldTimeNs / 1'000'000'000, kOldTimeNs % 1'000'000'000},
                                {kOldTimeNs / 1'000'000'000, kOldTimeNs % 1'000'000'000}};
    ASSERT_EQ(utimensat(AT_FDCWD, drive_.hostPath(relative).c_str(), times, 0), 0);
  }

  // Declared before the stores because the constructor builds store_ from it and faults_ from
  // store_. Destruction runs the other way round, so the drive goes last.
  testing::TempDrive drive_;
  std::shared_ptr<platform::posix::PosixFileStore> store_;
  std::shared_ptr<testing::FaultFileStore> faults_;
};

// A request of zero or less counts as unset: 8 processors then give 16 workers, and -3 with 3
// processors gives 6. Results under 4 are raised to 4, even an explicit 2, while 5 and 32 stand
// whatever the processor count.
TEST(WorkerCount, DoublesProcessorsWhenUnsetAndNeverGoesBelowFour) {
  struct Case {
    int requested, processors, expected;
  };
  for (auto [requested, processors, expected] : {Case{0, 1, 4}, Case{0, 8, 16}, Case{-3, 3, 6}, Case{2, 8, 4},
                                                 Case{32, 1, 32}, Case{5, 64, 5}, Case{0, 0, 4}}) {
    EXPECT_EQ(platform::workerCount(requested, processors), expected) << requested << " on " << processors;
  }
}

TEST_F(CopierTest, CopiesContentTimesAndPermissionIntoNewFolders) {
  writePattern("src/data.bin", 200'000);
  age("src/data.bin");
  // Differs from the 0644 that a new file gets under the common umask of 022, so a match shows
  // that the mode was carried over.
  ASSERT_EQ(chmod(drive_.hostPath("src/data.bin").c_str(), 0640), 0);
  auto m = copier();
  ASSERT_FALSE(m.CopyFile("C:\\src\\data.bin", "C:\\dst\\a\\b\\data.bin", nullptr));
  auto st = info("dst/a/b/data.bin");  // before reading it moves the access time
  EXPECT_EQ(read("dst/a/b/data.bin"), read("src/data.bin"));
  EXPECT_EQ(mtimeNs(st), kOldTimeNs);
  EXPECT_EQ(st.st_atim.tv_sec, kOldTimeNs / 1'000'000'000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A new copier counts from zero, so the counter equals the size of this one file.
  EXPECT_EQ(m.CopiedBytes.load(), 200'000);
}

// The chunk size is 65'536 bytes. One byte more makes a second report, and exactly two chunks make
// two reports with no empty third one.
TEST_F(CopierTest, ReportsOnceAfterEveryChunkWithTheRunningTotal) {
  struct Case {
    size_t size;
    std::vector<int64_t> copied;
  };
  for (const auto& [size, copied] : {Case{1, {1}}, Case{65'536, {65'536}}, Case{65'537, {65'536, 65'537}},
                                     Case{131'072, {65'536, 131'072}}}) {
    std::string name = "src/f" + std::to_string(size);
    writePattern(name, size);
    auto m = copier();
    // The caller sets the total and each report passes it on unchanged. 777 matches none of the
    // file sizes, so a total taken from the file would show.
    m.TotalBytes = 777;
    ProgressLog log;
    std::string src = "C:\\src\\f" + std::to_string(size);
    ASSERT_FALSE(m.CopyFile(src, "C:\\dst\\f" + std::to_string(size), log.callback()));
    std::vector<int64_t> seen;
    for (const auto& call : log.calls) {
      EXPECT_EQ(call.name, src);
      EXPECT_EQ(call.total, 777);
      seen.push_back(call.copied);
    }
    // Comparing whole vectors checks the number and order of the reports as well as their values.
    EXPECT_EQ(seen, copied) << size;
    EXPECT_EQ(read("dst/f" + std::to_string(size)), read(name));
  }
}

// An empty source has no chunk to report, yet its target must still be created, or emptied if it
// exists, and be given the times.
TEST_F(CopierTest, ZeroByteSourceGetsItsTimesAndNoProgress) {
  drive_.writeText("src/empty.txt", "");
  age("src/empty.txt");
  // The text already there shows that an empty source really replaces the target rather than being
  // passed over.
  drive_.writeText("dst/old/empty.txt", "previous content");
  auto m = copier();
  ProgressLog log;
  ASSERT_FALSE(m.CopyFile("C:\\src\\empty.txt", "C:\\dst\\new\\empty.txt", log.callback()));
  ASSERT_FALSE(m.CopyFile("C:\\src\\empty.txt", "C:\\dst\\old\\empty.txt", log.callback()));
  for (const char* copy : {"dst/new/empty.txt", "dst/old/empty.txt"}) {
    auto st = info(copy);
    EXPECT_EQ(st.st_size, 0) << copy;
    EXPECT_EQ(mtimeNs(st), kOldTimeNs) << copy;
  }
  EXPECT_TRUE(log.calls.empty());
  EXPECT_EQ(m.CopiedBytes.load(), 0);
}

// Truncating the destination would destroy the source when both name one file.
TEST_F(CopierTest, LeavesAFileAloneWhenTheDestinationIsTheSource) {
  drive_.writeText("data/Report.txt", "keep me");
  // A hard link is a second path to the same file that no comparison of path text would reveal.
  ASSERT_EQ(link(drive_.hostPath("data/Report.txt").c_str(), drive_.hostPath("data/hardlink.txt").c_str()), 0);
  // The same file under other spellings: changed case, a trailing dot component, a step through a
  // folder that does not exist, the hard link, and a relative name that resolves against the
  // C:\data given to the migrator below.
  for (const char* dst : {"C:\\DATA\\report.TXT", "C:\\data\\Report.txt\\.", "C:\\data\\sub\\..\\Report.txt",
                          "C:\\data\\hardlink.txt", "report.txt"}) {
    Migrator m(store_, 1, "C:\\data");
    // With Replace the file survives because it is recognised as its own source, not because the
    // policy protects existing targets.
    m.Policy = ConflictPolicy::Replace;
    ProgressLog log;
    // Copying a file onto itself counts as success, not as an error.
    EXPECT_FALSE(m.CopyFile("C:\\data\\Report.txt", dst, log.callback())) << dst;
    EXPECT_EQ(read("data/Report.txt"), "keep me") << dst;
    EXPECT_TRUE(log.calls.empty()) << dst;
  }
  // This folder occurs only in the path that leaves it again through "..", so creating it would
  // mean that the path was not resolved first.
  EXPECT_FALSE(exists("data/sub"));
}

TEST_F(CopierTest, UsesTheExistingDestinationWhateverItsCase) {
  drive_.writeText("src/notes.txt", "new");
  // Longer than the new text, so a tail left over from the old content would show in the read
  // below.
  drive_.writeText("Dst/Notes/ToDo.TXT", "old and longer");
  auto m = copier();
  // Differs from the existing path in the case of each part and ends in a dot, which is dropped as
  // Windows does.
  ASSERT_FALSE(m.CopyFile("C:\\src\\notes.txt", "C:\\dst\\notes\\todo.txt.", nullptr));
  EXPECT_EQ(read("Dst/Notes/ToDo.TXT"), "new");
  // A single entry means that the copy went into the existing file and not beside it under the
  // other spelling.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(drive_.hostPath("Dst/Notes")), {}), 1);
  // This check relies on a host file system that tells case apart, where dst would be a second
  // folder beside Dst.
  EXPECT_FALSE(exists("dst"));
}

TEST_F(CopierTest, HandlesPathsBeyondTheLongPathLimit) {
  drive_.writeText("src/a.txt", "long");
  // "C:\" + folder + "\x.txt": the first destination is exactly 240 bytes, the second 241.
  std::string folder(240 - 3 - 6, 'd');
  for (std::string name : {"x.txt", "xy.txt"}) {
    std::string dst = "C:\\" + folder + "\\" + name;
    auto m = copier();
    ASSERT_FALSE(m.CopyFile("C:\\src\\a.txt", dst, nullptr)) << dst.size();
    EXPECT_EQ(read(folder + "/" + name), "long");
  }
  std::string deep = "C:\\";
  // Six folders of 60 letters, from a to f, make 3 + 6 * 61 = 369 bytes before the file name,
  // while each single name stays well within 255.
  for (int i = 0; i < 6; ++i) deep += std::string(60, 'a' + i) + "\\";
  auto m = copier();
  ASSERT_FALSE(m.CopyFile("\\\\?\\C:\\src\\a.txt", deep + "a.txt", nullptr));
  ASSERT_FALSE(m.CopyFile(deep + "a.txt", "\\\\?\\C:\\back.txt", nullptr));
  EXPECT_EQ(read("back.txt"), "long");
}

TEST_F(CopierTest, ReadOnlySourceGivesReadOnlyDestination) {
  drive_.writeText("src/locked.txt", "read only");
  ASSERT_EQ(chmod(drive_.hostPath("src/locked.txt").c_str(), 0444), 0);
  auto m = copier();
  ASSERT_FALSE(m.CopyFile("C:\\src\\locked.txt", "C:\\dst\\locked.txt", nullptr));
  // The content must have arrived in full although the finished file allows no writing.
  EXPECT_EQ(read("dst/locked.txt"), "read only");
  EXPECT_EQ(info("dst/locked.txt").st_mode & 0222, 0u);
}

// The texts are compared whole: the step that failed, followed by the message of its cause. That
// is why a path can occur twice.
TEST_F(CopierTest, ReportsEachFailureWithItsMessage) {
  drive_.writeText("src/a.txt", "a");
  // A file stands where a folder is needed, and the next line puts a folder where a file is
  // needed. Both must still be there after the failed copies.
  drive_.writeText("file", "in the way");
  drive_.makeDir("dst/a.txt");
  struct Case {
    std::string src, dst, message;
    ErrorKind kind;
  };
  for (const auto& c : {
           Case{"C:\\src\\gone.txt", "C:\\dst\\gone.txt",
                "ошибка открытия исходного файла C:\\src\\gone.txt: C:\\src\\gone.txt: "
                "не удается найти указанный файл или папку",
                ErrorKind::NotFound},
           Case{"C:\\src\\a.txt", "C:\\dst\\a.txt",
                "ошибка создания целевого файла C:\\dst\\a.txt: C:\\dst\\a.txt: указанный путь является папкой",
                ErrorKind::Other},
           Case{"C:\\src\\a.txt", "C:\\file\\a.txt",
                "ошибка создания каталога назначения: C:\\file: путь не является папкой", ErrorKind::NotFound},
           Case{"C:\\src\\a.txt", "Q:\\a.txt",
                "ошибка создания каталога назначения: Q:\\: путь не относится ни к одному подключенному диску",
                ErrorKind::NotFound},
       }) {
    auto m = copier();
    auto failed = m.CopyFile(c.src, c.dst, nullptr);
    ASSERT_TRUE(failed) << c.dst;
    EXPECT_EQ(failed->message(), c.message);
    EXPECT_EQ(failed->kind(), c.kind) << c.message;
    // The wrapped error must stay reachable as an object, not only as part of the text.
    ASSERT_NE(failed->cause(), nullptr);
  }
  EXPECT_TRUE(std::filesystem::is_directory(drive_.hostPath("dst/a.txt")));
  EXPECT_EQ(read("file"), "in the way");
}

// Files beside their targets that a copy left behind: none, whatever happened.
std::vector<std::string> leftovers(const std::string& hostFolder) {
  std::vector<std::string> found;
  // The recursive iterator would throw on a missing folder; here that simply means that nothing
  // was left.
  if (!std::filesystem::exists(hostFolder)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(hostFolder)) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The prefix has to be the one the copier gives its partial files, or the list stays empty
    // whatever is left behind.
    if (entry.path().filename().string().rfind("~ferrywise-", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

// A full disk leaves the old target whole and no partial file under any name; the batch goes on and names
// the failed file.
TEST_F(CopierTest, FullDiskLeavesTheOldTargetAsItWasAndTheBatchGoesOn) {
  writePattern("src/big.bin", 300'000);
  age("src/big.bin");
  drive_.writeText("src/small.txt", "small");
  drive_.writeText("dst/big.bin", "the old content");
  // Room for the first chunk of 65'536 bytes but not for the second, which would end at 131'072,
  // so the copy fails after it has begun writing.
  faults_->spaceFor["big.bin"] = 100'000;
  auto m = faultyCopier();
  std::vector<SkippedItem> failures;
  auto failed = m.CopyBatchParallel({{"C:\\src\\big.bin", "C:\\dst\\big.bin", "big.bin"},
                                     {"C:\\src\\small.txt", "C:\\dst\\small.txt", "small.txt"}},
                                    0, nullptr, &failures);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "ошибка записи в файл C:\\dst\\big.bin: недостаточно места на диске");
  EXPECT_EQ(failed->kind(), ErrorKind::NoSpace);
  EXPECT_EQ(read("dst/big.bin"), "the old content");
  // The chunk written before the failure stays in the count although its file was not kept: 65'536
  // + 5 for small.txt = 65'541.
  EXPECT_EQ(m.CopiedBytes.load(), 65'536 + 5);
  EXPECT_EQ(read("dst/small.txt"), "small");
  EXPECT_THAT(leftovers(drive_.hostPath("dst")), ::testing::IsEmpty());
  ASSERT_EQ(failures.size(), 1u);
  // Failures are listed under the full source path, not under the third field of the task.
  EXPECT_EQ(failures[0].name, "C:\\src\\big.bin");
  EXPECT_EQ(failures[0].reason.kind(), ErrorKind::NoSpace);
}

// A copy that reads back differently from what the source gave never takes its target's name: the target
// keeps its old content and the file is named with the kind the report lists apart. Without verification
// the same fault passes unseen, which is what the switch trades.
TEST_F(CopierTest, ACopyThatReadsBackChangedLeavesTheOldTargetAndIsAMismatch) {
  writePattern("src/big.bin", 200'000);
  drive_.writeText("src/small.txt", "small");
  drive_.writeText("src/empty.txt", "");
  drive_.writeText("dst/big.bin", "the old content");
  faults_->corrupted.insert("big.bin");
  std::vector<CopyTask> tasks = {{"C:\\src\\big.bin", "C:\\dst\\big.bin", "big.bin"},
                                 {"C:\\src\\small.txt", "C:\\dst\\small.txt", "small.txt"},
                                 {"C:\\src\\empty.txt", "C:\\dst\\empty.txt", "empty.txt"}};
  const std::string message = "проверка файла C:\\dst\\big.bin: записанное содержимое не совпадает с исходным";
  {
    auto m = faultyCopier();
    std::vector<SkippedItem> failures;
    auto failed = m.CopyBatchParallel(tasks, 0, nullptr, &failures);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), message);
    EXPECT_EQ(failed->kind(), ErrorKind::Mismatch);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, "C:\\src\\big.bin");
    EXPECT_EQ(failures[0].reason.kind(), ErrorKind::Mismatch);
    EXPECT_EQ(read("dst/big.bin"), "the old content");
    EXPECT_EQ(read("dst/small.txt"), "small");
    // small.txt and empty.txt: a file without any bytes counts as verified too, the mismatched one
    // does not.
    EXPECT_EQ(m.VerifiedFiles.load(), 2);
    EXPECT_THAT(leftovers(drive_.hostPath("dst")), ::testing::IsEmpty());

    // The fault is still set, so the same copier meets it again. A single copy has to verify just
    // as a batch does.
    auto single = m.CopyFile("C:\\src\\big.bin", "C:\\dst\\big.bin", nullptr);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->message(), message);
    EXPECT_EQ(single->kind(), ErrorKind::Mismatch);
    EXPECT_EQ(read("dst/big.bin"), "the old content");
  }
  auto unchecked = faultyCopier();
  unchecked.Verify = false;
  ASSERT_FALSE(unchecked.CopyBatchParallel(tasks, 0, nullptr));
  EXPECT_NE(read("dst/big.bin"), read("src/big.bin"));
  // The size is right although the bytes are not, so comparing lengths alone would not reveal the
  // change.
  EXPECT_EQ(read("dst/big.bin").size(), 200'000u);
  EXPECT_EQ(unchecked.VerifiedFiles.load(), 0);
}

// Only the size seen at open is copied: a source that grows meanwhile gives its first bytes and ends, one
// that shrinks is a failed copy that leaves nothing under the target's name.
TEST_F(CopierTest, SourceChangingDuringTheCopyNeitherRunsOnNorLeavesATornCopy) {
  struct Case {
    std::string name;
    bool grows;
  };
  for (const auto& c : {Case{"grows.bin", true}, Case{"shrinks.bin", false}}) {
    // Four chunks, so that three are still to be read when the first report comes and the source
    // changes.
    writePattern("src/" + c.name, 4 * 65'536);
    // Kept from before the copy, since the source itself is different by the time the two are
    // compared.
    std::string original = read("src/" + c.name);
    std::string host = drive_.hostPath("src/" + c.name);
    auto m = copier();
    // Progress is reported between chunks, which gives a fixed moment for changing the source
    // without a second thread. The growing file gains one chunk with each report and ends at twice
    // its first size.
    auto failed = m.CopyFile("C:\\src\\" + c.name, "C:\\dst\\" + c.name, [&](const std::string&, int64_t, int64_t) {
      if (c.grows) {
        std::ofstream(host, std::ios::binary | std::ios::app) << std::string(65'536, 'g');
      } else {
        // Leaves just the chunk that has already been read, so the next read meets the end of the
        // file with 196'608 bytes still due.
        ASSERT_EQ(::truncate(host.c_str(), 65'536), 0);
      }
    });
    if (c.grows) {
      ASSERT_FALSE(failed) << failed->message();
      EXPECT_EQ(read("dst/" + c.name), original);
    } else {
      ASSERT_TRUE(failed);
      EXPECT_EQ(failed->message(), "ошибка чтения из файла C:\\src\\shrinks.bin: файл стал короче во время чтения");
      EXPECT_FALSE(exists("dst/" + c.name));
    }
  }
  EXPECT_THAT(leftovers(drive_.hostPath("dst")), ::testing::IsEmpty());
}

// Threads the system refuses leave fewer workers, down to the caller's own thread; the list is finished.
TEST_F(CopierTest, RefusedThreadsLeaveFewerWorkersAndTheBatchStillFinishes) {
  std::vector<CopyTask> tasks;
  std::vector<std::string> names;
  for (char c = 'a'; c < 'm'; ++c) names.push_back(std::string(1, c) + ".txt");
  for (const auto& name : names) {
    drive_.writeText("src/" + name, name);
    tasks.push_back({"C:\\src\\" + name, "C:\\dst\\" + name, name});
  }
  // With 0 allowed, no thread starts and the calling thread must copy all twelve files itself.
  for (int allowed : {0, 1, 3}) {
    // Files from the round before would satisfy the reads below even if this round copied nothing.
    std::filesystem::remove_all(drive_.hostPath("dst"));
    auto m = copier();
    std::atomic<int> started{0};
    m.startThread = [&](std::function<void()> body) {
      // fetch_add gives the number of earlier attempts, so exactly the allowed number get through.
      // The exception is the one std::thread itself throws when the system has no thread to give.
      if (started.fetch_add(1) >= allowed) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    ASSERT_FALSE(m.CopyBatchParallel(tasks, 0, nullptr)) << allowed;
    for (const auto& name : names) EXPECT_EQ(read("dst/" + name), name) << allowed;
  }
}

TEST_F(CopierTest, UnreadableSourceNamesTheSource) {
  drive_.writeText("src/locked.pst", "mail");
  // The file still opens and only reading it fails, so the message names the reading step and not
  // the opening.
  faults_->unreadable.insert("locked.pst");
  auto m = faultyCopier();
  auto failed = m.CopyFile("C:\\src\\locked.pst", "C:\\dst\\locked.pst", nullptr);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "ошибка чтения из файла C:\\src\\locked.pst: ошибка ввода-вывода");
}

TEST_F(CopierTest, BatchCopiesEverythingElseAndKeepsAFailureOfTheFailingTasks) {
  std::vector<CopyTask> tasks;
  for (int i = 1; i <= 8; ++i) {
    std::string name = "f0.txt";
    // Swaps the digit in the name, which works for a single digit only, so i must stay below 10.
    name[1] = static_cast<char>('0' + i);
    // Sources 2 and 5 are left out to make their tasks fail. The others differ in length and
    // letter, so content that ended up under the wrong name would show.
    if (i != 2 && i != 5) drive_.writeText("src/" + name, std::string(static_cast<size_t>(i) * 1000, 'a' + i));
    tasks.push_back({"C:\\src\\" + name, "C:\\dst\\" + name, "rel\\" + name});
  }
  auto m = copier();
  m.CopiedBytes = 10;  // the count carries over from earlier batches
  ProgressLog log;
  auto failed = m.CopyBatchParallel(tasks, 0, log.callback());
  ASSERT_TRUE(failed);
  // Workers run side by side, so either of the two failures may be the one returned.
  EXPECT_THAT(failed->message(), AnyOf(StartsWith("ошибка открытия исходного файла C:\\src\\f2.txt: "),
                                       StartsWith("ошибка открытия исходного файла C:\\src\\f5.txt: ")));
  for (int i : {1, 3, 4, 6, 7, 8}) {
    std::string name = "f0.txt";
    name[1] = static_cast<char>('0' + i);
    EXPECT_EQ(read("dst/" + name), read("src/" + name)) << name;
  }
  // 29'000 bytes from the six files that exist, plus the 10 from before, make 29'010.
  EXPECT_EQ(m.CopiedBytes.load(), 10 + (1 + 3 + 4 + 6 + 7 + 8) * 1000);
  std::set<std::string> names;
  int64_t highest = 0;
  for (const auto& call : log.calls) {
    names.insert(call.name);
    highest = std::max(highest, call.copied);
  }
  // The set sorts the names and drops repeats, so the order in which workers reported does not
  // matter. The two missing sources must not have reported at all.
  EXPECT_THAT(names, ElementsAre("rel\\f1.txt", "rel\\f3.txt", "rel\\f4.txt", "rel\\f6.txt", "rel\\f7.txt",
                                 "rel\\f8.txt"));
  // Reports may arrive out of order, so the highest total is compared instead of the last one.
  EXPECT_EQ(highest, m.CopiedBytes.load());
}

TEST_F(CopierTest, CancelDuringAFileLeavesNoPartOfItAndStopsTheBatch) {
  writePattern("src/big.bin", 10 * 65'536);
  std::vector<CopyTask> tasks = {{"C:\\src\\big.bin", "C:\\dst\\big.bin", "big"}};
  for (int i = 0; i < 20; ++i) {
    std::string name = "later" + std::to_string(i);
    drive_.writeText("src/" + name, "x");
    tasks.push_back({"C:\\src\\" + name, "C:\\dst\\" + name, "later"});
  }
  // This source does not exist. A batch that ran on after the cancel would reach it and could
  // return its error instead of the cancellation.
  tasks.push_back({"C:\\src\\gone", "C:\\dst\\gone", "gone"});
  auto m = copier();
  std::mutex mutex;
  std::condition_variable cancelled;
  // The other workers hold their first small file until the cancel, so the batch cannot end before it.
  auto failed = m.CopyBatchParallel(tasks, 0, [&](const std::string& name, int64_t, int64_t) {
    std::unique_lock lock(mutex);
    if (name == "big") {
      // The flag is set while the mutex is held, and the waiting workers test it under the same
      // mutex, so none can miss the notification.
      m.Cancel();
      cancelled.notify_all();
    } else {
      // Waiting releases the mutex, which lets the report for the big file in. The time limit
      // keeps the test from hanging if the cancel never comes.
      cancelled.wait_for(lock, std::chrono::seconds(20), [&] { return m.IsCancelled(); });
    }
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "операция отменена пользователем");
  EXPECT_EQ(failed->kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(m.IsCancelled());
  // The file cut short is not put in place; the small ones the other workers finished are.
  EXPECT_FALSE(exists("dst/big.bin"));
  EXPECT_THAT(leftovers(drive_.hostPath("dst")), ::testing::IsEmpty());
  int laterCopied = 0;
  for (int i = 0; i < 20; ++i) {
    // Each of these files holds one byte, so the sum of the sizes is the number of files copied.
    if (exists("dst/later" + std::to_string(i))) laterCopied += static_cast<int>(info("dst/later" + std::to_string(i)).st_size);
  }
  // Each worker other than the one on the big file can finish the small file it was holding, but
  // must not start another: workerCount(0, 1) is 4, so at most 3.
  EXPECT_LE(laterCopied, platform::workerCount(0, 1) - 1);
  // The chunk reported before the cancel remains counted although its file was dropped.
  EXPECT_EQ(m.CopiedBytes.load(), 65'536 + laterCopied);

  // Every later call sees the flag at once; an empty batch does not look at it.
  auto again = m.CopyFile("C:\\src\\later19", "C:\\dst\\later19", nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->message(), "операция отменена пользователем");
  EXPECT_FALSE(exists("dst/later19"));
  EXPECT_FALSE(m.CopyBatchParallel({}, 0, nullptr));
  m.Cancel();
  // Cancelling again leaves the value at 1: it is a flag, not a count of calls.
  EXPECT_EQ(m.Cancelled.load(), 1);
}

}  // namespace
}  // namespace ferrywise::migrator
