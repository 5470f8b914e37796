// The copier with an operation journal: a run cut short is resumed by the next, which skips exactly what is
// in place and unchanged, and clears the temporaries the cut left beside the targets.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "migrator/migrator.h"
#include "support/fault_file_store.h"
#include "support/test_platform.h"

namespace ferrywise::migrator {
namespace {

using namespace ferrywise::testing;
namespace fs = std::filesystem;

constexpr const char* kJournal = "C:\\Journals\\move.journal";

class ResumeTest : public ::testing::Test {
 protected:
  ResumeTest() : platform(platformOn(drive, {})), faults(std::make_shared<FaultFileStore>(platform.store)) {
    // Sizes that differ, one of several chunks and an empty file among them, in two folders.
    for (int i = 0; i < 12; ++i) {
      std::string name = (i < 6 ? "src/a/f" : "src/b/c/f") + std::to_string(i) + ".bin";
      std::string text(i == 3 ? 200'000 : static_cast<size_t>(i) * 997, '\0');
      for (size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>((k * 31 + static_cast<size_t>(i)) & 0xff);
      drive.writeText(name, text);
      std::string relative = name.substr(4);
      std::string windows = relative;
      for (char& c : windows) {
        if (c == '/') c = '\\';
      }
      tasks.push_back({"C:\\src\\" + windows, "C:\\dst\\" + windows, windows});
      hostTargets.push_back("dst/" + relative);
    }
  }

  std::unique_ptr<OperationJournal> openJournal(std::string_view identity = "move") {
    auto journal = OperationJournal::open(*platform.store, kJournal, identity);
    EXPECT_TRUE(journal) << journal.error().message();
    return journal ? std::move(*journal) : nullptr;
  }

  struct Run {
    Status status;
    std::vector<SkippedItem> failures;
    int64_t resumed = 0, copied = 0, verified = 0;
  };
  Run run(OperationJournal* journal, std::shared_ptr<const platform::FileStore> store, bool verify = true) {
    Migrator m(std::move(store), 1, "C:\\", platform.files);
    m.Journal = journal;
    m.Verify = verify;
    m.Policy = ConflictPolicy::Replace;  // a run writes over what an earlier run or the test left
    Run result;
    result.status = m.CopyBatchParallel(tasks, 0, nullptr, &result.failures);
    result.resumed = m.ResumedFiles.load();
    result.copied = m.CopiedBytes.load();
    result.verified = m.VerifiedFiles.load();
    return result;
  }
  Run run(OperationJournal* journal) { return run(journal, platform.store); }

  std::string read(const std::string& relative) const {
    std::ifstream in(drive.hostPath(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A file put in place again is a new file under the old name; one skipped keeps its inode.
  std::map<std::string, ino_t> inodes() const {
    std::map<std::string, ino_t> found;
    for (const auto& target : hostTargets) {
      struct stat st {};
      if (::stat(drive.hostPath(target).c_str(), &st) == 0) found[target] = st.st_ino;
    }
    return found;
  }
  void expectTargetsEqualSources() const {
    for (const auto& target : hostTargets) {
      EXPECT_EQ(read(target), read("src/" + target.substr(4))) << target;
    }
  }
  int64_t totalBytes() const {
    int64_t total = 0;
    for (const auto& target : hostTargets) total += static_cast<int64_t>(fs::file_size(drive.hostPath("src/" + target.substr(4))));
    return total;
  }
  void setTime(const std::string& relative, struct timespec time) const {
    struct timespec times[2] = {time, time};
    ASSERT_EQ(utimensat(AT_FDCWD, drive.hostPath(relative).c_str(), times, 0), 0);
  }

  TempDrive drive;
  platform::Platform platform;
  std::shared_ptr<FaultFileStore> faults;
  std::vector<CopyTask> tasks;
  std::vector<std::string> hostTargets;  // "dst/..." in task order
};

// A run stopped after five files are in place, as a killed process leaves it: the next run skips exactly those
// five, copies the rest, and ends byte for byte as a run never stopped. The journal holds each file's hash,
// verified or not.
TEST_F(ResumeTest, ARunStoppedAfterSomeFilesIsResumedSkippingExactlyThose) {
  for (bool verify : {true, false}) {
    fs::remove_all(drive.hostPath("dst"));
    (void)platform.store->remove(kJournal);
    faults->renamesLeft = 5;
    {
      auto journal = openJournal();
      auto first = run(journal.get(), faults, verify);
      ASSERT_TRUE(first.status);
      EXPECT_EQ(first.failures.size(), tasks.size() - 5);
      EXPECT_EQ(first.status->message().find("ошибка создания целевого файла"), 0u) << first.status->message();
    }  // never finished
    faults->renamesLeft = FaultFileStore::kUnlimited;
    auto placed = inodes();
    ASSERT_EQ(placed.size(), 5u);

    auto journal = openJournal();
    EXPECT_TRUE(journal->leftover());
    EXPECT_EQ(journal->completedCount(), 5u);
    auto second = run(journal.get(), platform.store, verify);
    ASSERT_FALSE(second.status) << second.status->message();
    EXPECT_EQ(second.resumed, 5) << verify;
    EXPECT_EQ(second.copied, totalBytes());  // the skipped files count towards the progress too
    EXPECT_EQ(second.verified, verify ? static_cast<int64_t>(tasks.size()) - 5 : 0);
    auto after = inodes();
    for (const auto& [target, inode] : placed) EXPECT_EQ(after[target], inode) << target << " was copied again";
    expectTargetsEqualSources();
    ASSERT_FALSE(journal->flush());

    auto reread = openJournal();
    EXPECT_EQ(reread->completedCount(), tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
      const JournalEntry* entry = reread->completed(tasks[i].Dst);
      ASSERT_NE(entry, nullptr) << tasks[i].Dst;
      EXPECT_EQ(entry->hash, platform::hashOf(read(hostTargets[i]))) << tasks[i].Dst;
      EXPECT_EQ(entry->size, static_cast<int64_t>(read(hostTargets[i]).size()));
    }
  }
}

// The journal vouches only for files that are still as it recorded them: a source or a target changed since,
// or a target gone, is copied again, and nothing else is.
TEST_F(ResumeTest, AFileChangedBetweenTheRunsIsCopiedAgain) {
  struct Case {
    std::string what;
    std::function<void()> change;
  };
  std::string source = "src/a/f2.bin", target = "dst/a/f2.bin";
  std::vector<Case> cases = {
      {"source rewritten, same size", [&] {
         std::string text = read(source);
         text[0] ^= 1;
         drive.writeText(source, text);
         setTime(source, {2'000'000'000, 0});
       }},
      {"source grown, same time", [&] {
         struct stat st {};
         ASSERT_EQ(::stat(drive.hostPath(source).c_str(), &st), 0);
         drive.writeText(source, read(source) + "more");
         setTime(source, st.st_mtim);
       }},
      {"target edited", [&] { drive.writeText(target, "edited by the user"); }},
      {"target touched", [&] { setTime(target, {1'000'000'000, 0}); }},
      {"target removed", [&] { fs::remove(drive.hostPath(target)); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(drive.hostPath("dst"));
    (void)platform.store->remove(kJournal);
    {
      auto journal = openJournal();
      ASSERT_FALSE(run(journal.get()).status);
    }
    auto before = inodes();
    c.change();
    auto journal = openJournal();
    auto second = run(journal.get());
    ASSERT_FALSE(second.status) << c.what;
    EXPECT_EQ(second.resumed, static_cast<int64_t>(tasks.size()) - 1) << c.what;
    // The one not skipped is the changed one: every other keeps its inode.
    auto after = inodes();
    for (const auto& [name, inode] : before) {
      if (name != target) {
        EXPECT_EQ(after[name], inode) << c.what << ": " << name;
      }
    }
    expectTargetsEqualSources();
  }
}

// A damaged line vouches for nothing, and a damaged head makes the whole journal another operation's.
TEST_F(ResumeTest, ADamagedJournalIsNotTrusted) {
  struct Case {
    std::string what;
    std::string damaged;  // text whose first byte is changed in the journal
    int64_t resumed;
  };
  for (const auto& c : {Case{"one entry", "c\\f9.bin", 11}, Case{"the head", "ferrywise-journal", 0}}) {
    fs::remove_all(drive.hostPath("dst"));
    (void)platform.store->remove(kJournal);
    {
      auto journal = openJournal();
      ASSERT_FALSE(run(journal.get()).status);
    }
    auto text = platform.store->readWholeFile(kJournal);
    ASSERT_TRUE(text);
    size_t at = text->find(c.damaged);
    ASSERT_NE(at, std::string::npos) << c.what;
    (*text)[at] ^= 1;
    ASSERT_FALSE(platform.store->writeWholeFile(kJournal, *text));

    auto journal = openJournal();
    auto second = run(journal.get());
    ASSERT_FALSE(second.status) << c.what;
    EXPECT_EQ(second.resumed, c.resumed) << c.what;
    expectTargetsEqualSources();
  }
}

// Temporaries a killed run left beside its targets go at the next run; names only like theirs stay, and the
// run's own temporaries in the same folders are not taken for leftovers.
TEST_F(ResumeTest, LeftoverTemporariesBesideTargetsAreRemovedByTheNextRun) {
  for (int i = 0; i < 40; ++i) {
    std::string name = "many" + std::to_string(i) + ".txt";
    drive.writeText("src/a/" + name, name);
    tasks.push_back({"C:\\src\\a\\" + name, "C:\\dst\\a\\" + name, name});
    hostTargets.push_back("dst/a/" + name);
  }
  { auto journal = openJournal(); }  // a run that was cut short before it placed anything
  const std::vector<std::string> leftovers = {"dst/a/~ferrywise-0123456789abcdef.part",
                                              "dst/b/c/~ferrywise-fedcba9876543210.part"};
  const std::vector<std::string> lookAlikes = {"dst/a/~ferrywise-0123456789abcdef.part.keep",
                                               "dst/a/~ferrywise-notours.part", "dst/b/~ferrywise-0123456789abcdef.part"};
  for (const auto& name : leftovers) drive.writeText(name, "cut short");
  for (const auto& name : lookAlikes) drive.writeText(name, "someone else's");

  auto journal = openJournal();
  ASSERT_TRUE(journal->leftover());
  Migrator m(platform.store, 8, "C:\\", platform.files);
  m.Journal = journal.get();
  ASSERT_FALSE(m.CopyBatchParallel(tasks, 0, nullptr));
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(drive.hostPath(name))) << name;
  // dst\b itself is no target folder: only the folders written into are looked at.
  for (const auto& name : lookAlikes) EXPECT_TRUE(fs::exists(drive.hostPath(name))) << name;
  expectTargetsEqualSources();
}

}  // namespace
}  // namespace ferrywise::migrator
