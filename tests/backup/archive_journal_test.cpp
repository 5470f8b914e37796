/*
 * Writes archive journals through the platform's file store, reads them back and checks which
 * parts are still believed. A journal names its temporary file and older abandoned ones, and lists
 * the packed entries under the identity of the operation. The reader gives entries back only for
 * the same identity, but names the files for any identity, so that a different operation can still
 * clear them away. Entry lines stand or fall one by one, while a damaged first line costs the
 * whole journal.
 */
#include "backup/archive_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/test_platform.h"

namespace ferrywise::backup {
namespace {

using namespace ferrywise::testing;

class ArchiveJournalTest : public ::testing::Test {
 protected:
  ArchiveJournalTest() : platform(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}})) { drive.makeDir("out"); }

  // A journal of `identity` naming the files given, with `entries` flushed.
  void write(std::string_view identity, const std::string& temporary, const std::vector<PackedEntry>& entries) {
    // The older file is passed as already abandoned, so each journal written here names two files.
    auto journal = ArchiveJournal::create(*platform.store, path, identity, temporary, {older});
    ASSERT_TRUE(journal) << journal.error().message();
    for (const auto& entry : entries) (*journal)->record(entry);
    // Both flush and the store's write return an optional error, so false means success.
    ASSERT_FALSE((*journal)->flush());
  }
  std::string text() const { return *platform.store->readWholeFile(path); }

  TempDrive drive;
  platform::Platform platform;
  const std::string path = "C:\\out\\a.winbak.journal";
  const std::string temporary = "C:\\out\\~ferrywise-0123456789abcdef.part";
  const std::string older = "C:\\out\\~ferrywise-fedcba9876543210.part";
};

// Derives every field from i, so that a mix-up of two fields or two entries shows in the
// comparison. For i = 2 the sizes are 200 and 20, and the flag is true.
PackedEntry entry(std::string name, uint64_t i) {
  return PackedEntry{std::move(name), 100 * i, 10 * i, static_cast<uint32_t>(i), i, static_cast<int64_t>(i) << 40,
                     i % 2 == 0, platform::hashOf(std::to_string(i))};
}

TEST_F(ArchiveJournalTest, EntriesComeBackForTheSameOperationAndItsFilesForAnyOther) {
  // The second name has Cyrillic letters and spaces, so a reader that splits lines at every space
  // would lose part of it.
  const std::vector<PackedEntry> entries = {entry("Documents/a.txt", 1), entry("Рабочий стол/с пробелом.txt", 2)};
  write("source A", temporary, entries);

  auto same = readArchiveJournal(*platform.store, path, "source A");
  EXPECT_TRUE(same.sameOperation);
  EXPECT_EQ(same.temporary, temporary);
  EXPECT_EQ(same.abandoned, std::vector<std::string>{older});
  ASSERT_EQ(same.entries.size(), 2u);
  EXPECT_EQ(same.entries.at("Рабочий стол/с пробелом.txt"), entries[1]);

  // Another selection: its files belong to nobody now, its entries to no one.
  auto other = readArchiveJournal(*platform.store, path, "source B");
  EXPECT_FALSE(other.sameOperation);
  EXPECT_EQ(other.temporary, temporary);
  EXPECT_EQ(other.abandoned, std::vector<std::string>{older});
  EXPECT_TRUE(other.entries.empty());

  // A missing journal is no error: it reads as one that names nothing.
  auto none = readArchiveJournal(*platform.store, "C:\\out\\missing.journal", "source A");
  EXPECT_TRUE(none.temporary.empty());
  EXPECT_TRUE(none.entries.empty());
}

TEST_F(ArchiveJournalTest, DamagedOrTornLinesAndNamesOutsideTheTemporaryFormAreNotTrusted) {
  const std::vector<PackedEntry> entries = {entry("a", 1), entry("b", 2), entry("c", 3)};
  struct Case {
    const char* what;
    std::function<std::string(std::string)> change;  // of the journal's text
    std::vector<std::string> kept;                   // entries trusted
    bool header = true;                              // the temporary file is still named
  };
  // The first change hits a byte shortly before the name b, so only that line is lost and c after
  // it survives. The second removes just the final newline, which is enough to drop c although all
  // its text is there.
  const Case cases[] = {
      {"an entry changed", [](std::string t) { t[t.find(" b\n") - 3] ^= 1; return t; }, {"a", "c"}},
      {"the last line torn", [](std::string t) { return t.substr(0, t.size() - 1); }, {"a", "b"}},
      {"the first line changed", [](std::string t) {
         // Using at() makes the test throw if the word is not found, where plain indexing would
         // write outside the string.
         t.at(t.find("archive")) = 'A';
         return t;
       }, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("op", temporary, entries);
    ASSERT_FALSE(platform.store->writeWholeFile(path, c.change(text())));
    auto read = readArchiveJournal(*platform.store, path, "op");
    std::vector<std::string> kept;
    for (const auto& [name, packed] : read.entries) kept.push_back(name);
    // Sorted so that the comparison does not depend on the order in which the map yields its
    // names.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(read.temporary, c.header ? temporary : "");
  }

  // A journal can only point at files of the temporary form beside it.
  write("op", "C:\\out\\notes.txt", entries);
  auto read = readArchiveJournal(*platform.store, path, "op");
  EXPECT_TRUE(read.temporary.empty());
  EXPECT_TRUE(read.entries.empty());
}

}  // namespace
}  // namespace ferrywise::backup
