#include "migrator/operation_journal.h"

#include <algorithm>
#include <charconv>

#include "migrator/journal_line.h"
#include "platform/win_path.h"

namespace ferrywise::migrator {
namespace {

constexpr std::string_view kHeader = "ferrywise-journal 1 ";

void appendNumber(std::string& out, int64_t value) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  out.append(text, end);
}

}  // namespace

std::string journalFolderOf(std::string_view profile) {
  return platform::joinPath(profile, "AppData\\Local\\Ferrywise\\Journals");
}

std::string journalLine(const JournalEntry& entry) {
  std::string rest;
  rest.reserve(80 + entry.target.size());
  platform::appendHex64(rest, entry.hash.high);
  platform::appendHex64(rest, entry.hash.low);
  rest += ' ';
  appendNumber(rest, entry.size);
  rest += ' ';
  appendNumber(rest, entry.modifiedNs);
  rest += ' ';
  rest += entry.target;
  return checkedLine(rest);
}

std::optional<JournalEntry> parseJournalLine(std::string_view line) {
  auto rest = checkedRest(line);
  std::string_view hash, size, modified;
  if (!rest || !nextField(*rest, hash) || !nextField(*rest, size) || !nextField(*rest, modified) || rest->empty()) {
    return std::nullopt;
  }
  JournalEntry entry;
  auto parsed = platform::ContentHash::fromHex(hash);
  if (!parsed || !parseNumber(size, entry.size) || !parseNumber(modified, entry.modifiedNs)) return std::nullopt;
  entry.hash = *parsed;
  entry.target = std::string(*rest);
  return entry;
}

Result<std::unique_ptr<OperationJournal>> OperationJournal::open(const platform::FileStore& store, std::string path,
                                                                 std::string_view identity) {
  std::unique_ptr<OperationJournal> journal(new OperationJournal(store, std::move(path)));
  std::string header = std::string(kHeader) + platform::hashOf(identity).hex() + '\n';

  // A resumed run opens a journal of as many lines as files were done, before any worker starts: the lines
  // that pass their check are carried over as they are, not formatted again.
  std::string carried;
  if (auto old = store.readWholeFile(journal->path_)) {
    journal->leftover_ = true;
    if (std::string_view(*old).substr(0, header.size()) == header) {
      std::string_view text = std::string_view(*old).substr(header.size());
      journal->completed_.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
      carried.reserve(text.size());
      while (!text.empty()) {
        size_t end = text.find('\n');
        // A last line without its end was cut short while being written.
        if (end == std::string_view::npos) break;
        std::string_view line = text.substr(0, end + 1);
        if (auto entry = parseJournalLine(line.substr(0, end))) {
          // A target done again by a later run has a later line; the last one holds.
          std::string key = platform::windowsPathKey(entry->target);
          journal->completed_.insert_or_assign(std::move(key), std::move(*entry));
          carried += line;
        }
        text.remove_prefix(end + 1);
      }
    }
  }

  if (auto failed = store.createDirectories(platform::parentPath(journal->path_))) {
    return Error::wrap("ошибка создания журнала операции %s: %w", {journal->path_}, *failed);
  }
  // Rewritten from the start: what an earlier run of the same operation completed, then this run's lines.
  // A cut here loses only lines, which means work done again, never a file skipped that is not there; so
  // the lines go to the disk with the first batch of this run's own.
  auto file = store.createOrTruncate(journal->path_, 0666);
  if (!file) return Error::wrap("ошибка создания журнала операции %s: %w", {journal->path_}, file.error());
  journal->file_ = std::move(*file);
  if (auto failed = journal->file_->write(header + carried)) {
    return Error::wrap("ошибка записи журнала операции %s: %w", {journal->path_}, *failed);
  }
  return journal;
}

OperationJournal::~OperationJournal() {
  if (file_) {
    std::lock_guard lock(mutex_);
    (void)writePending();
    (void)file_->close();
  }
}

const JournalEntry* OperationJournal::completed(std::string_view target) const {
  auto it = completed_.find(platform::windowsPathKey(target));
  return it == completed_.end() ? nullptr : &it->second;
}

void OperationJournal::record(const JournalEntry& entry) {
  std::lock_guard lock(mutex_);
  if (!file_ || failed_) return;
  pending_ += journalLine(entry);
  if (++pendingEntries_ >= kJournalBatchEntries) {
    if (auto failed = writePending()) failed_ = failed;
  }
}

Status OperationJournal::writePending() {
  if (pending_.empty()) return std::nullopt;
  std::string batch;
  batch.swap(pending_);
  pendingEntries_ = 0;
  if (auto failed = file_->write(batch)) return failed;
  return file_->flush();
}

Status OperationJournal::flush() {
  std::lock_guard lock(mutex_);
  if (!file_) return std::nullopt;
  if (!failed_) {
    if (auto failed = writePending()) failed_ = failed;
  }
  return failed_;
}

Status OperationJournal::finish() {
  std::lock_guard lock(mutex_);
  if (file_) {
    (void)file_->close();
    file_.reset();
  }
  pending_.clear();
  if (auto failed = store_.remove(path_); failed && failed->kind() != ErrorKind::NotFound) {
    return Error::wrap("ошибка удаления журнала операции %s: %w", {path_}, *failed);
  }
  return std::nullopt;
}

size_t removeLeftoverTemporaries(const platform::FileSystem& files, const platform::FileStore& store,
                                 std::string_view folder) {
  auto entries = files.listDirectory(folder);
  if (!entries) return 0;
  size_t removed = 0;
  for (const auto& entry : *entries) {
    if (entry.type != platform::EntryType::File || !platform::isTemporaryName(entry.name)) continue;
    if (!store.remove(platform::joinPath(folder, entry.name))) ++removed;
  }
  return removed;
}

}  // namespace ferrywise::migrator
