// The core's copier and the .winbak archive running on the Win32 layer: a small tree moved file by file, and
// an encrypted archive written and restored byte for byte.
#include <gtest/gtest.h>

#include <windows.h>

#include "backup/backup.h"
#include "migrator/migrator.h"
#include "platform/win/win_file_store.h"
#include "support/win_temp_folder.h"

namespace ferrywise {
namespace {

using testing::WinTempFolder;

// Each byte is the top eight bits of a 32-bit state advanced by multiply and add. The low bits of
// such a generator repeat after short periods, so they are dropped. Unsigned wrap-around is
// intended, and the same size and seed give the same bytes on every call.
std::string bytes(size_t size, unsigned seed) {
  std::string data(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (auto& c : data) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return data;
}

// Relative name -> content; the names mix Cyrillic, spaces and one path beyond MAX_PATH.
std::map<std::string, std::string> sampleTree() {
  // The deep name alone stays under MAX_PATH: each longName(120) is 120 bytes but 110 UTF-16 units
  // (12 for the Cyrillic stem, 98 of fill), so 110 + 1 + 110 + 1 + 8 = 230. The temporary folder
  // in front carries it past 260.
  return {
      {"Документы\\заметки.txt", "заметки"},
      {"Документы\\Отчёты\\2025.bin", bytes(300000, 1)},
      {"Документы\\пустой.txt", ""},
      {"Music\\track one.mp3", bytes(70000, 2)},
      {testing::longName(120) + "\\" + testing::longName(120, 'y') + "\\deep.txt", "deep"},
  };
}

TEST(WinCopier, MovesATreeWithContentTimesAndReadOnlyAttribute) {
  WinTempFolder folder;
  const auto tree = sampleTree();
  for (const auto& [name, content] : tree) folder.write("src\\" + name, content);
  folder.write("src\\readonly.txt", "только чтение", true);
  folder.write("dst\\Music\\track one.mp3", "an older copy to be replaced");
  const int64_t modified = int64_t{1600000000} * 1'000'000'000;
  ASSERT_FALSE(folder.platform().store->setTimes(folder.at("src\\Music\\track one.mp3"), modified, modified));

  std::vector<migrator::CopyTask> tasks;
  for (const auto& [name, content] : tree) tasks.push_back({folder.at("src\\" + name), folder.at("dst\\" + name), name});
  tasks.push_back({folder.at("src\\readonly.txt"), folder.at("dst\\readonly.txt"), "readonly.txt"});
  migrator::Migrator copier(folder.platform());
  // The copy already there was written just now, after its source: only this policy replaces it.
  copier.Policy = migrator::ConflictPolicy::Replace;
  std::vector<SkippedItem> failed;
  auto copied = copier.CopyBatchParallel(tasks, 4, nullptr, &failed);
  ASSERT_FALSE(copied) << copied->message();
  EXPECT_TRUE(failed.empty());

  for (const auto& [name, content] : tree) EXPECT_EQ(folder.read("dst\\" + name), content) << name;
  EXPECT_EQ(folder.read("dst\\readonly.txt"), "только чтение");
  EXPECT_NE(folder.attributes("dst\\readonly.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(folder.attributes("dst\\Music\\track one.mp3") & FILE_ATTRIBUTE_READONLY, 0u);
  auto info = (*folder.platform().store->openRead(folder.at("dst\\Music\\track one.mp3")))->info();
  EXPECT_EQ(info->modifiedNs, modified);
  // Nothing of the temporary files is left beside the copies.
  auto listed = folder.platform().files->listDirectory(folder.at("dst\\Music"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);

  // Copied again, the read-only copy is replaced in place like any other.
  auto again = copier.CopyBatchParallel(tasks, 2, nullptr, &failed);
  EXPECT_FALSE(again) << again->message();
  EXPECT_EQ(folder.read("dst\\readonly.txt"), "только чтение");
}

TEST(WinArchive, EncryptedArchiveRestoresByteForByte) {
  WinTempFolder folder;
  const auto tree = sampleTree();
  std::map<std::string, std::string> entries;
  for (const auto& [name, content] : tree) {
    folder.write("old\\" + name, content);
    // Keyed by the name inside the archive, with the file on disk as the value.
    entries[platform::withSlashes(name)] = folder.at("old\\" + name);
  }
  folder.makeFolder("Desktop");
  folder.makeFolder("new");
  backup::Manifest manifest;
  manifest.oldUser = "Анна";
  // The first path element of every sample name: five files under three folders.
  manifest.fileEntries = {"Документы", "Music", testing::longName(120)};
  const std::string archive = folder.at("Desktop\\Ferrywise_Backup.winbak");
  auto packed = backup::CreateBackup(folder.platform(), archive, entries, "пароль", nullptr, manifest);
  ASSERT_FALSE(packed) << packed->message();

  // Tried first and into the same folder, so the good restore below must also succeed after a
  // refused one.
  auto wrong = backup::RestoreFromBackup(folder.platform(), archive, folder.at("new"), "не тот", nullptr);
  ASSERT_TRUE(wrong.error);

  auto restored = backup::RestoreFromBackup(folder.platform(), archive, folder.at("new"), "пароль", nullptr);
  ASSERT_FALSE(restored.error) << restored.error->message();
  for (const auto& skipped : restored.skipped) ADD_FAILURE() << skipped.name << ": " << skipped.reason.message();
  // Five, the empty file included; folders are not counted.
  EXPECT_EQ(restored.restored, static_cast<int>(tree.size()));
  for (const auto& [name, content] : tree) EXPECT_EQ(folder.read("new\\" + name), content) << name;
}

}  // namespace
}  // namespace ferrywise
