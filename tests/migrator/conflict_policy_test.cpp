// Files already on this PC: which one stays under each policy, and the copier doing what the policy says.
#include "migrator/conflict_policy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "migrator/migrator.h"
#include "platform/posix/posix_file_store.h"
#include "support/temp_drive.h"

namespace ferrywise::migrator {
namespace {

// Nanoseconds since the Unix epoch, both whole seconds and well inside int64_t. The table below
// also uses kOld - 1, a single nanosecond earlier, to show that the smallest difference already
// makes a file older.
constexpr int64_t kOld = 1'500'000'000'000'000'000;  // 2017
constexpr int64_t kNew = 1'900'000'000'000'000'000;  // 2030

TEST(ConflictPolicy, WhichFileStays) {
  using O = ConflictOutcome;
  // The source never varies: 10 bytes at kOld. Each row changes only the target, so its size and
  // time are read against these two numbers.
  const FileStamp source{10, kOld};
  struct Case {
    const char* what;
    std::optional<FileStamp> target;
    // What the content callback answers. The second row leaves it false and still expects Same, so
    // equal size and time must settle the matter without it.
    bool sameContent;
    O newer, replace, both, skip;
  };
  const Case cases[] = {
      {"no file there", std::nullopt, false, O::Write, O::Write, O::Write, O::Write},
      {"the same size and time", FileStamp{10, kOld}, false, O::Same, O::Same, O::Same, O::Same},
      {"the same bytes at another time", FileStamp{10, kNew}, true, O::Same, O::Same, O::Same, O::Same},
      {"newer on this PC", FileStamp{12, kNew}, false, O::KeepTarget, O::Replace, O::Beside, O::KeepTarget},
      {"older on this PC", FileStamp{12, kOld - 1}, false, O::Replace, O::Replace, O::Beside, O::KeepTarget},
      {"other bytes at the same time", FileStamp{12, kOld}, false, O::Beside, O::Replace, O::Beside, O::KeepTarget},
  };
  for (const auto& c : cases) {
    // Counts over all four policies of one row, so the check at the end tells whether any of them
    // asked, not how many did.
    int asked = 0;
    auto same = [&] {
      ++asked;
      return c.sameContent;
    };
    EXPECT_EQ(resolveConflict(ConflictPolicy::Newer, source, c.target, same), c.newer) << c.what;
    EXPECT_EQ(resolveConflict(ConflictPolicy::Replace, source, c.target, same), c.replace) << c.what;
    EXPECT_EQ(resolveConflict(ConflictPolicy::Both, source, c.target, same), c.both) << c.what;
    EXPECT_EQ(resolveConflict(ConflictPolicy::Skip, source, c.target, same), c.skip) << c.what;
    // True for one row only, 10 bytes at kNew against 10 bytes at kOld. A different size already
    // proves the contents differ, and with no target there is nothing to read; testing c.target
    // first keeps the dereferences valid.
    bool sizesAgreeTimesDiffer = c.target && c.target->size == source.size && c.target->modifiedNs != source.modifiedNs;
    EXPECT_EQ(asked > 0, sizesAgreeTimesDiffer) << c.what << ": contents are read only then";
  }
}

TEST(ConflictPolicy, NamesOfPoliciesAndOfCopiesKeptBeside) {
  for (const char* name : {"newer", "replace", "both", "skip"}) {
    auto policy = conflictPolicyNamed(name);
    ASSERT_TRUE(policy) << name;
    EXPECT_EQ(conflictPolicyName(*policy), name);
  }
  // Names match by exact case, and an unknown or empty one gives no policy rather than a default.
  EXPECT_FALSE(conflictPolicyNamed("Newer"));
  EXPECT_FALSE(conflictPolicyNamed(""));
  // The suffix goes before the last dot only, so archive.tar.gz keeps just .gz behind it, and the
  // leading dot of .gitconfig does not start an extension. Number 1 is left out of the name; 3 is
  // written.
  const std::tuple<const char*, int, const char*> names[] = {
      {"C:\\Users\\Bob\\Documents\\Report.docx", 1, "C:\\Users\\Bob\\Documents\\Report (со старого ПК).docx"},
      {"C:\\Users\\Bob\\Documents\\Report.docx", 3, "C:\\Users\\Bob\\Documents\\Report (со старого ПК 3).docx"},
      {"C:\\Users\\Bob\\archive.tar.gz", 1, "C:\\Users\\Bob\\archive.tar (со старого ПК).gz"},
      {"C:\\Users\\Bob\\.gitconfig", 1, "C:\\Users\\Bob\\.gitconfig (со старого ПК)"},
      {"C:\\Users\\Bob\\Makefile", 1, "C:\\Users\\Bob\\Makefile (со старого ПК)"},
  };
  for (const auto& [path, number, beside] : names) EXPECT_EQ(besideName(path, number), beside) << path;
}

// googletest builds a new fixture for each test, so SetUp lays the files out afresh and no test
// sees another's copies. A test calls copy() once, then compares the files on disk with the counts
// it returned.
class CopierConflicts : public ::testing::Test {
 protected:
  // The time is set after the text because writing would move it to the present.
  void put(const std::string& relative, const std::string& text, int64_t modifiedNs) const {
    drive.writeText(relative, text);
    // Splits nanoseconds into seconds and remainder: kOld becomes 1'500'000'000 s and 0 ns. The
    // pair is given twice, for access and modification time.
    timespec times[2] = {{modifiedNs / 1'000'000'000, modifiedNs % 1'000'000'000},
                         {modifiedNs / 1'000'000'000, modifiedNs % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, drive.hostPath(relative).c_str(), times, 0), 0);
  }
  // A missing file reads as an empty string, so absence has to be checked with exists() instead.
  std::string read(const std::string& relative) const {
    std::ifstream in(drive.hostPath(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Sources over targets on this PC: newer, older, identical (same size and time, not read), the same bytes
  // at another time, and other bytes at the same time.
  void SetUp() override {
    put("src/newer.txt", "old pc", kOld);
    put("dst/newer.txt", "written on this pc later", kNew);
    put("src/older.txt", "old pc, edited last", kNew);
    put("dst/older.txt", "this pc, stale", kOld);
    put("src/same.txt", "same", kOld);
    put("dst/same.txt", "same", kOld);
    put("src/copy.txt", "bytes", kOld);
    put("dst/copy.txt", "bytes", kNew);
    put("src/clash.txt", "one", kOld);
    put("dst/clash.txt", "other", kOld);
    // Takes the first beside name for clash.txt, which forces the copier on to number 2.
    put("dst/clash (со старого ПК).txt", "taken", kOld);
  }

  struct Outcome {
    Status status;
    int64_t same, kept, both, replaced;
  };
  // Each call makes its own Migrator, so the counts cover this batch alone; they are loaded once
  // the batch has returned.
  Outcome copy(ConflictPolicy policy) {
    Migrator m(std::make_shared<platform::posix::PosixFileStore>(drive.fileSystem('C')), 1, "C:\\");
    m.Policy = policy;
    std::vector<CopyTask> tasks;
    for (const char* name : {"newer.txt", "older.txt", "same.txt", "copy.txt", "clash.txt"}) {
      tasks.push_back({std::string("C:\\src\\") + name, std::string("C:\\dst\\") + name, name});
    }
    Status status = m.CopyBatchParallel(tasks, 1, nullptr);
    return {status, m.SameFiles.load(), m.KeptTargets.load(), m.KeptBoth.load(), m.ReplacedFiles.load()};
  }

  testing::TempDrive drive;
};

TEST_F(CopierConflicts, NewerKeepsWhicheverIsNewerAndBothWhenNeitherIs) {
  auto outcome = copy(ConflictPolicy::Newer);
  // Status holds a value only on failure. The message is evaluated only when the assertion fails,
  // so the dereference is valid there.
  ASSERT_FALSE(outcome.status) << outcome.status->message();
  EXPECT_EQ(read("dst/newer.txt"), "written on this pc later");
  EXPECT_EQ(read("dst/older.txt"), "old pc, edited last");
  EXPECT_EQ(read("dst/clash.txt"), "other");
  EXPECT_EQ(read("dst/clash (со старого ПК 2).txt"), "one") << "the first free name";
  EXPECT_EQ(read("dst/clash (со старого ПК).txt"), "taken");
  // The four counts add up to the five tasks: same.txt and copy.txt are the same, newer.txt is
  // kept, clash.txt is kept twice over and older.txt is replaced.
  EXPECT_EQ(outcome.same, 2);
  EXPECT_EQ(outcome.kept, 1);
  EXPECT_EQ(outcome.both, 1);
  EXPECT_EQ(outcome.replaced, 1);
}

TEST_F(CopierConflicts, EachOtherPolicy) {
  auto replaced = copy(ConflictPolicy::Replace);
  ASSERT_FALSE(replaced.status);
  EXPECT_EQ(read("dst/newer.txt"), "old pc");
  EXPECT_EQ(read("dst/clash.txt"), "one");
  // newer.txt, older.txt and clash.txt: replacing ignores which side is newer.
  EXPECT_EQ(replaced.replaced, 3);
  EXPECT_EQ(replaced.same, 2) << "identical files are not written again";
}

TEST_F(CopierConflicts, BothKeepsEveryFileOnThisPc) {
  auto both = copy(ConflictPolicy::Both);
  ASSERT_FALSE(both.status);
  EXPECT_EQ(read("dst/newer.txt"), "written on this pc later");
  EXPECT_EQ(read("dst/newer (со старого ПК).txt"), "old pc");
  EXPECT_EQ(read("dst/older.txt"), "this pc, stale");
  EXPECT_EQ(read("dst/older (со старого ПК).txt"), "old pc, edited last");
  // The third is clash.txt, which differs at an equal time; same.txt and copy.txt gain no second
  // copy.
  EXPECT_EQ(both.both, 3);
  EXPECT_EQ(both.replaced, 0);
}

TEST_F(CopierConflicts, SkipLeavesThisPcAsItIs) {
  auto skipped = copy(ConflictPolicy::Skip);
  ASSERT_FALSE(skipped.status);
  EXPECT_EQ(read("dst/newer.txt"), "written on this pc later");
  EXPECT_EQ(read("dst/older.txt"), "this pc, stale");
  EXPECT_EQ(read("dst/clash.txt"), "other");
  // older.txt counts here too, although its source is newer: under Skip the times do not matter
  // once the contents differ.
  EXPECT_EQ(skipped.kept, 3);
  EXPECT_FALSE(std::filesystem::exists(drive.hostPath("dst/newer (со старого ПК).txt")));
}

}  // namespace
}  // namespace ferrywise::migrator
