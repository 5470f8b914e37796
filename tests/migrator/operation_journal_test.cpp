/*
 * Checks that a journal kept on disk lets an interrupted operation resume. A run opens it under an
 * identity string, records completed targets and flushes; the next run with the same identity
 * reads them back. Destroying the journal object without calling finish stands for a cut run, so
 * the inner blocks and reset calls mark where one run ends and the next begins. Damaged lines,
 * repeated targets, the line format and the cleanup of leftover temporary files are covered too.
 */
#include "migrator/operation_journal.h"

#include <gtest/gtest.h>

#include "support/test_platform.h"

namespace ferrywise::migrator {
namespace {

using namespace ferrywise::testing;

// The drive is declared before the platform because members are built in declaration order and the
// platform is made from the drive.
class OperationJournalTest : public ::testing::Test {
 protected:
  OperationJournalTest() : platform(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}})) {}

  // The error text is read only when the expectation fails, the one case in which the result holds
  // an error; the caller then gets a null pointer.
  std::unique_ptr<OperationJournal> open(std::string_view identity) {
    auto journal = OperationJournal::open(*platform.store, path, identity);
    EXPECT_TRUE(journal) << journal.error().message();
    return journal ? std::move(*journal) : nullptr;
  }
  // Raw bytes of the journal; the file must already exist, so call this after a successful flush.
  std::string text() const { return *platform.store->readWholeFile(path); }

  TempDrive drive;
  platform::Platform platform;
  const std::string path = journalFolderOf("C:\\Users\\Bob") + "\\move.journal";
};

// Everything but the target follows from the size: size 2 gives 2, 2000 and the hash of "2". Equal
// target and size therefore mean equal entries.
JournalEntry entry(std::string target, int64_t size) {
  return JournalEntry{std::move(target), size, size * 1000, platform::hashOf(std::to_string(size))};
}

TEST_F(OperationJournalTest, EntriesOfAnInterruptedRunComeBackForTheSameOperationOnly) {
  {
    auto first = open("move A");
    EXPECT_FALSE(first->leftover());
    first->record(entry("C:\\Users\\Bob\\Documents\\a.txt", 1));
    first->record(entry("C:\\Users\\Bob\\Documents\\Отчёт с пробелом.txt", 2));
    // Flush returns an error on failure, so false means the entries were written.
    ASSERT_FALSE(first->flush());
  }  // cut short: never finished

  auto again = open("move A");
  EXPECT_TRUE(again->leftover());
  EXPECT_EQ(again->completedCount(), 2u);
  ASSERT_NE(again->completed("c:\\users\\bob\\documents\\A.TXT"), nullptr);  // Windows takes either spelling
  // Non-Latin letters and spaces in a target must survive the trip through the text line.
  EXPECT_EQ(*again->completed("C:\\Users\\Bob\\Documents\\Отчёт с пробелом.txt"),
            entry("C:\\Users\\Bob\\Documents\\Отчёт с пробелом.txt", 2));
  again.reset();

  // Another selection or target: nothing is trusted, and the old journal is replaced.
  auto other = open("move B");
  // leftover tells that an earlier journal was found, even when its identity differs and none of
  // its entries are taken over.
  EXPECT_TRUE(other->leftover());
  EXPECT_EQ(other->completedCount(), 0u);
  other.reset();
  // Merely opening under "move B" discarded the entries of "move A", although nothing was recorded
  // in between.
  EXPECT_EQ(open("move A")->completedCount(), 0u);
}

TEST_F(OperationJournalTest, TornOrDamagedLinesAreNotTrusted) {
  {
    auto journal = open("move");
    for (int i = 1; i <= 4; ++i) journal->record(entry("C:\\f" + std::to_string(i), i));
    ASSERT_FALSE(journal->flush());
  }
  // One line precedes the entries, so the second newline ends the first entry and the position
  // after it starts the second.
  std::string written = text();
  // One byte of the second entry changed, and the last line cut short as a power cut would leave it.
  size_t second = written.find('\n', written.find('\n') + 1) + 1;
  // The changed line is still well formed, so only a check over its content can reject it. That is
  // why neither the old nor the new spelling may be found below.
  written[written.find("C:\\f2", second)] = 'D';
  // Drops the final newline and two more characters of the fourth entry.
  written.resize(written.size() - 3);
  ASSERT_FALSE(platform.store->writeWholeFile(path, written));

  auto journal = open("move");
  EXPECT_NE(journal->completed("C:\\f1"), nullptr);
  EXPECT_EQ(journal->completed("C:\\f2"), nullptr);
  EXPECT_EQ(journal->completed("D:\\f2"), nullptr);
  // A damaged line loses only itself; reading goes on with the lines after it.
  EXPECT_NE(journal->completed("C:\\f3"), nullptr);
  EXPECT_EQ(journal->completed("C:\\f4"), nullptr);
  EXPECT_EQ(journal->completedCount(), 2u);
}

// Runs cut short one after another: each carries what the ones before completed, and a target done again
// by a later run is known by its later line.
TEST_F(OperationJournalTest, EachCutRunCarriesTheEarlierOnesAndTheLatestLineHolds) {
  for (int64_t size = 1; size <= 3; ++size) {
    auto journal = open("move");
    // Run 1 starts empty and writes two targets. Run 2 finds those 2, repeats "same" and adds
    // "run2", so run 3 finds 3, not 4: a repeated target counts once.
    const size_t carried[] = {0, 2, 3};  // "same", then "run1", then "run2"
    EXPECT_EQ(journal->completedCount(), carried[size - 1]);
    if (size > 1) {
      ASSERT_NE(journal->completed("C:\\same"), nullptr);
      EXPECT_EQ(journal->completed("C:\\same")->size, size - 1);
    }
    journal->record(entry("C:\\same", size));
    journal->record(entry("C:\\run" + std::to_string(size == 1 ? 1 : 2), size));
    ASSERT_FALSE(journal->flush());
  }
  auto last = open("move");
  // "run1" keeps size 1 through two later runs that never recorded it, while run 3 overwrote both
  // others with 3.
  for (auto [target, size] : {std::pair{"C:\\same", 3}, {"C:\\run1", 1}, {"C:\\run2", 3}}) {
    ASSERT_NE(last->completed(target), nullptr) << target;
    EXPECT_EQ(last->completed(target)->size, size) << target;
  }
}

TEST_F(OperationJournalTest, LinesReadBackAsWrittenAndGarbageGivesNothing) {
  // A target with a space, a size beyond 32 bits and a negative number exercise the awkward ends
  // of the format.
  JournalEntry original{"C:\\a b\\c", 123456789012, -5, platform::hashOf("x")};
  std::string line = journalLine(original);
  ASSERT_EQ(line.back(), '\n');
  // The parser takes a line without its newline.
  line.pop_back();
  EXPECT_EQ(parseJournalLine(line), original);
  for (std::string bad : {std::string(), std::string("0123456789abcdef"), std::string("zz 00 1 2 C:\\x"),
                          line.substr(0, line.size() - 1)}) {
    EXPECT_FALSE(parseJournalLine(bad)) << bad;
  }
}

TEST_F(OperationJournalTest, AFinishedOperationLeavesNoJournal) {
  auto journal = open("move");
  journal->record(entry("C:\\f", 1));
  // The entry was never flushed by the test; finishing must still succeed and remove the file.
  ASSERT_FALSE(journal->finish());
  EXPECT_FALSE(platform.files->status(path));
}

TEST_F(OperationJournalTest, OnlyTemporaryFilesOfTheExactFormAreRemoved) {
  drive.writeText("Users/Bob/Documents/~ferrywise-0123456789abcdef.part", "left by a killed run");
  drive.writeText("Users/Bob/Documents/~ferrywise-0123456789ABCDEF.part", "not ours: upper case");
  drive.writeText("Users/Bob/Documents/~ferrywise-notes.part", "not ours");
  drive.writeText("Users/Bob/Documents/a.txt", "a");
  drive.makeDir("Users/Bob/Documents/~ferrywise-fedcba9876543210.part");
  // Of five matching or similar names only the first goes: the upper-case digits, the wrong middle
  // part, the ordinary file and the directory of a fitting name stay, which makes the 4 below.
  EXPECT_EQ(removeLeftoverTemporaries(*platform.files, *platform.store, "C:\\Users\\Bob\\Documents"), 1u);
  auto left = platform.files->listDirectory("C:\\Users\\Bob\\Documents");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->size(), 4u);
}

}  // namespace
}  // namespace ferrywise::migrator
