/*
 * Checks the order in which finished files are made durable: data flushed first, then each file
 * renamed into place and reported, with the journal holding entries only for files that got there.
 * A store that records flushes and renames sits between the batch and a temporary drive, and the
 * batch's callback adds to the same event list, which makes the order comparable. The journal is
 * then reopened to see what was really written to it.
 */
#include "migrator/flush_batch.h"

#include <gtest/gtest.h>

#include "platform/forwarding_file_store.h"
#include "support/archive_fixture.h"
#include "support/test_platform.h"

namespace ferrywise::migrator {
namespace {

using namespace ferrywise::testing;

// Records the flushes and renames in their order, and fails the flushes when told.
class RecordingStore final : public platform::ForwardingFileStore {
 public:
  using ForwardingFileStore::ForwardingFileStore;
  mutable std::vector<std::string> events;
  bool flushFails = false;

  // The event is recorded before the failure is returned, so a refused flush shows in the list as
  // well.
  Status flushVolumesOf(const std::vector<std::string>& paths) const override {
    events.push_back("flush");
    if (flushFails) return Error("ошибка ввода-вывода", ErrorKind::Other, 5);
    return ForwardingFileStore::flushVolumesOf(paths);
  }
  // Only the new name is recorded, without its folder; the temporary's name does not show in the
  // events.
  Status rename(std::string_view from, std::string_view to) const override {
    events.push_back("rename " + platform::baseName(to));
    return ForwardingFileStore::rename(from, to);
  }
};

class FlushBatchTest : public ::testing::Test {
 protected:
  FlushBatchTest() : platform(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}})) {
    store = std::make_shared<RecordingStore>(platform.store);
    drive.makeDir("Users/Bob");
  }

  // Writes the data to a temporary beside the target and finishes it without putting it in place,
  // which is left to the batch. The hash is taken from the same data, so the journal entry can
  // later be compared with the placed file.
  FinishedFile written(const std::string& name, const std::string& data) {
    std::string target = "C:\\Users\\Bob\\" + name;
    auto file = platform::ReplacingFile::create(*store, target, 0666);
    EXPECT_TRUE(file);
    EXPECT_FALSE(file->file().write(data));
    EXPECT_FALSE(file->finish(false));
    return {std::move(*file), name, target, platform::hashOf(data), std::nullopt};
  }
  std::unique_ptr<OperationJournal> openJournal() {
    auto journal = OperationJournal::open(*store, journalPath, "batch test");
    EXPECT_TRUE(journal);
    return std::move(*journal);
  }

  // The order of these members matters: the platform is built on the drive, and the store wraps
  // the platform's own store.
  TempDrive drive;
  platform::Platform platform;
  std::shared_ptr<RecordingStore> store;
  const std::string journalPath = journalFolderOf("C:\\Users\\Bob") + "\\test.journal";
};

TEST_F(FlushBatchTest, FilesAreFlushedThenRenamedThenJournaled) {
  auto journal = openJournal();
  std::vector<std::string> placed;
  // An empty status means the file was placed; otherwise it holds the reason it was not.
  FlushBatch batch(*store, journal.get(), [&](const std::string& name, Status failed) {
    EXPECT_FALSE(failed) << name;
    // By the time a file is told of, it is in its place.
    EXPECT_TRUE(hostFileExists(drive.hostPath("Users/Bob/" + name)));
    placed.push_back(name);
    store->events.push_back("placed " + name);
  }, 2);
  batch.add(written("a.txt", "a"));
  EXPECT_TRUE(store->events.empty()) << "a batch waits until it is full";
  batch.add(written("b.txt", "bb"));
  batch.add(written("c.txt", "ccc"));
  ASSERT_FALSE(batch.finish());
  // With a batch size of two, a.txt and b.txt share one flush. c.txt does not fill a batch, so
  // finish() sends it out with its own flush, and one more flush follows the last rename.
  EXPECT_EQ(store->events, (std::vector<std::string>{"flush", "rename a.txt", "placed a.txt", "rename b.txt",
                                                     "placed b.txt", "flush", "rename c.txt", "placed c.txt",
                                                     "flush"}));
  // The journal object is let go before the path is opened again, so the entries checked below
  // come from the stored journal and not from memory.
  journal.reset();

  // The lines hold the size and time the placed files have.
  auto again = openJournal();
  ASSERT_EQ(again->completedCount(), 3u);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    const JournalEntry* entry = again->completed(std::string("C:\\Users\\Bob\\") + name);
    ASSERT_NE(entry, nullptr) << name;
    auto file = store->openRead(std::string("C:\\Users\\Bob\\") + name);
    ASSERT_TRUE(file);
    auto info = (*file)->info();
    EXPECT_EQ(entry->size, info->size) << name;
    EXPECT_EQ(entry->modifiedNs, info->modifiedNs) << name;
    // The expected hash is computed from the bytes on the host, not from the data handed to
    // written().
    EXPECT_EQ(entry->hash, platform::hashOf(readHostFile(drive.hostPath(std::string("Users/Bob/") + name)))) << name;
  }
}

TEST_F(FlushBatchTest, AFailedFlushPutsNothingInPlaceAndJournalsNothing) {
  // a.txt has an older version that must survive, while b.txt has none and so must not appear at
  // all.
  drive.writeText("Users/Bob/a.txt", "old");
  auto journal = openJournal();
  std::map<std::string, std::string> failures;
  FlushBatch batch(*store, journal.get(), [&](const std::string& name, Status failed) {
    failures[name] = failed ? failed->message() : "placed";
  });
  store->flushFails = true;
  batch.add(written("a.txt", "new"));
  batch.add(written("b.txt", "new"));
  (void)batch.finish();
  // One flush fails for the whole batch, yet each file is reported separately, with its own target
  // path around the shared cause.
  EXPECT_EQ(failures["a.txt"], "ошибка сброса данных на диск C:\\Users\\Bob\\a.txt: ошибка ввода-вывода");
  EXPECT_EQ(failures["b.txt"], "ошибка сброса данных на диск C:\\Users\\Bob\\b.txt: ошибка ввода-вывода");
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/a.txt")), "old");
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/b.txt")));
  // The temporaries made by written() must be gone too, not merely left unrenamed.
  for (const auto& entry : std::filesystem::directory_iterator(drive.hostPath("Users/Bob"))) {
    EXPECT_FALSE(platform::isTemporaryName(entry.path().filename().string())) << entry.path();
  }
  journal.reset();
  store->flushFails = false;
  EXPECT_EQ(openJournal()->completedCount(), 0u);
}

}  // namespace
}  // namespace ferrywise::migrator
