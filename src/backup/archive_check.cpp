/*
 * Checks a written archive by decompressing the entries it should hold. The archive is opened once
 * and its names indexed; threads then share that reader and claim entries in chunks from an atomic
 * counter, each recording failures in slots of its own. After all have joined, the slots are
 * turned into the result.
 */
#include "backup/archive_check.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <unordered_map>

#include "backup/winzip_aes.h"
#include "backup/zip_reader.h"
#include "platform/threads.h"

namespace ferrywise::backup {
namespace {

// Entries a thread claims at once: neighbours in the file, so that each thread reads forward.
constexpr size_t kChunkEntries = 32;
// Each thread allocates one buffer of this size and reuses it for all its entries.
constexpr size_t kReadBuffer = 256 * 1024;

// Whatever the cause, even a read error, the result is of kind Mismatch, with the cause kept in
// the text.
Error mismatch(const ExpectedEntry& entry, const Error& cause) {
  const std::string& label = entry.label.empty() ? entry.name : entry.label;
  return Error(formatText("запись архива не прошла проверку: %s: %v", {label, cause.message()}), ErrorKind::Mismatch);
}

// Reads the entry to its end: the reader checks the sizes, the CRC-32 and the authentication code there.
Status readBack(const zip::ZipReader& reader, size_t index, std::string_view password, const zip::AesEntryKeys* keys,
                std::string& buffer) {
  auto stream = reader.openEntry(index, password, keys);
  if (!stream) return stream.error();
  for (;;) {
    auto got = (*stream)->read(buffer);
    if (!got) return got.error();
    // Zero bytes means the end of the entry; an empty Status is success.
    if (*got == 0) return std::nullopt;
  }
}

}  // namespace

Result<ArchiveCheck> checkArchive(const platform::FileStore& store, const std::string& path,
                                  const std::vector<ExpectedEntry>& expected, std::string_view password, int workers,
                                  const std::function<bool()>& cancelled) {
  auto file = store.openRead(path);
  if (!file) return Error::wrap("ошибка открытия архива для проверки: %w", file.error());
  auto opened = zip::ZipReader::open(std::shared_ptr<const platform::ReadFile>(std::move(*file)));
  if (!opened) {
    return Error(formatText("архив не прошёл проверку: %v", {opened.error().message()}), ErrorKind::Mismatch);
  }
  const zip::ZipReader& reader = **opened;
  std::unordered_map<std::string_view, size_t> byName;
  byName.reserve(reader.entries().size());
  // emplace keeps the first of several entries with the same name. The keys are views of the
  // reader's names, so the reader must outlive the map.
  for (size_t i = 0; i < reader.entries().size(); ++i) byName.emplace(reader.entries()[i].name, i);

  // One slot per expected entry, sized up front: each index is claimed by one thread, so the slots
  // need no lock.
  std::vector<std::optional<Error>> failures(expected.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  auto work = [&] {
    std::string buffer(kReadBuffer, '\0');
    while (!stopped.load(std::memory_order_relaxed)) {
      // Asked before each chunk and by every thread, so the callback must bear concurrent calls.
      if (cancelled && cancelled()) {
        stopped = true;
        return;
      }
      // With 70 entries the claims begin at 0, 32 and 64; the last covers 64 to 69, and a claim at
      // 96 ends its thread.
      size_t begin = next.fetch_add(kChunkEntries);
      if (begin >= expected.size()) return;
      for (size_t i = begin; i < std::min(begin + kChunkEntries, expected.size()); ++i) {
        auto found = byName.find(expected[i].name);
        Status failed = found == byName.end()
                            ? Status(Error("запись отсутствует в архиве"))
                            : readBack(reader, found->second, password, expected[i].keys.get(), buffer);
        if (failed) failures[i] = mismatch(expected[i], *failed);
      }
    }
  };
  // The calling thread works too: a system that gives no thread still gets the check done.
  std::vector<std::thread> threads = platform::startThreads(static_cast<size_t>(std::max(workers, 1) - 1), work);
  work();
  // The joins must come before `failures` is read and before the locals that `work` captures by
  // reference go away.
  for (auto& thread : threads) thread.join();
  // A cancelled check reports no partial result, even if mismatches were already found.
  if (stopped) return Error("отменено пользователем", ErrorKind::Cancelled);

  ArchiveCheck check;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (failures[i]) {
      check.mismatched.push_back({expected[i].name, std::move(*failures[i])});
    } else {
      ++check.passed;
    }
  }
  return check;
}

}  // namespace ferrywise::backup
