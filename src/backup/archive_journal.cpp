/*
 * Keeps a text journal beside an archive being written, so that a later run can pick up the
 * entries already packed. create() writes a header with the hash of the operation's identity and
 * the temporary file's name; record() gathers entry lines in memory and flush() writes them out.
 * readArchiveJournal() reads it all back, skipping lines that fail to parse. One mutex guards the
 * pending lines, the file and the first write error.
 */
#include "backup/archive_journal.h"

#include "migrator/journal_line.h"
#include "platform/win_path.h"

namespace ferrywise::backup {
namespace {

using migrator::checkedLine;
using migrator::checkedRest;
using migrator::nextField;
using migrator::parseNumber;

constexpr std::string_view kMagic = "ferrywise-archive-journal 1";
constexpr std::string_view kAbandoned = "abandoned";
constexpr std::string_view kEntry = "entry";

// A temporary file named in a journal, as a path in the journal's folder; none for any other name, so that a
// journal cannot point anywhere else.
std::optional<std::string> temporaryIn(const std::string& journalPath, std::string_view name) {
  if (!platform::isTemporaryName(name)) return std::nullopt;
  return platform::joinPath(platform::directoryPart(journalPath), name);
}

std::string headerRest(std::string_view identity, const std::string& temporary) {
  // Only the base name is stored; temporaryIn() puts the journal's folder back in front when
  // reading.
  return std::string(kMagic) + ' ' + platform::hashOf(identity).hex() + ' ' + platform::baseName(temporary);
}

}  // namespace

std::string packedEntryLine(const PackedEntry& entry) {
  // The fields are separated by spaces and the name comes last, so a name such as "docs/my
  // file.txt" needs no quoting. The order must match parsePackedEntryLine().
  return checkedLine(std::string(kEntry) + ' ' + std::to_string(entry.dataOffset) + ' ' + std::to_string(entry.dataSize) +
                 ' ' + std::to_string(entry.crc) + ' ' + std::to_string(entry.size) + ' ' +
                 std::to_string(entry.modifiedNs) + ' ' + (entry.encrypted ? 'e' : 'p') + ' ' + entry.dataHash.hex() +
                 ' ' + entry.name);
}

std::optional<PackedEntry> parsePackedEntryLine(std::string_view line) {
  auto rest = checkedRest(line);
  if (!rest) return std::nullopt;
  std::string_view kind, offset, dataSize, crc, size, modified, encrypted, hash;
  // Each nextField() takes one field off the front of `rest`, so the order of these calls is the
  // format. What remains is the name, and a line without one is refused.
  if (!nextField(*rest, kind) || kind != kEntry || !nextField(*rest, offset) || !nextField(*rest, dataSize) ||
      !nextField(*rest, crc) || !nextField(*rest, size) || !nextField(*rest, modified) ||
      !nextField(*rest, encrypted) || !nextField(*rest, hash) || rest->empty()) {
    return std::nullopt;
  }
  PackedEntry entry;
  auto parsedHash = platform::ContentHash::fromHex(hash);
  // Every field must parse, or the whole line is refused; no half-filled entry gets out.
  if (!parsedHash || !parseNumber(offset, entry.dataOffset) || !parseNumber(dataSize, entry.dataSize) ||
      !parseNumber(crc, entry.crc) || !parseNumber(size, entry.size) || !parseNumber(modified, entry.modifiedNs) ||
      (encrypted != "e" && encrypted != "p")) {
    return std::nullopt;
  }
  entry.encrypted = encrypted == "e";
  entry.dataHash = *parsedHash;
  entry.name = std::string(*rest);
  return entry;
}

JournalLeftover readArchiveJournal(const platform::FileStore& store, const std::string& path,
                                   std::string_view identity) {
  JournalLeftover leftover;
  auto text = store.readWholeFile(path);
  // A journal that cannot be read is treated as no journal: the result stays empty and no error is
  // reported.
  if (!text) return leftover;
  std::string_view rest = *text;
  // Lines without their end were cut short while being written.
  auto nextLine = [&rest]() -> std::optional<std::string_view> {
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
  };
  auto first = nextLine();
  auto header = first ? checkedRest(*first) : std::nullopt;
  std::string_view hash, name = header ? *header : std::string_view();
  if (!header || name.substr(0, kMagic.size()) != kMagic) return leftover;
  // Skips the magic and the space after it. The magic has 27 characters, so for a header holding
  // nothing else, removing 28 would run past the end; min() prevents that.
  name.remove_prefix(std::min(name.size(), kMagic.size() + 1));
  if (!nextField(name, hash)) return leftover;
  // Set before the identity is compared, so the journal of another operation still yields its
  // temporary file, though none of its entries.
  if (auto temporary = temporaryIn(path, name)) leftover.temporary = *temporary;
  leftover.sameOperation = hash == platform::hashOf(identity).hex();
  while (auto line = nextLine()) {
    if (auto entry = parsePackedEntryLine(*line)) {
      // A later line for the same name replaces the earlier one.
      if (leftover.sameOperation) leftover.entries.insert_or_assign(entry->name, std::move(*entry));
      continue;
    }
    auto fields = checkedRest(*line);
    std::string_view kind;
    if (fields && nextField(*fields, kind) && kind == kAbandoned) {
      if (auto file = temporaryIn(path, *fields)) leftover.abandoned.push_back(*file);
    }
  }
  // Entries are handed out only along with a temporary file; if its name was refused, they are
  // dropped too.
  if (leftover.temporary.empty()) leftover.entries.clear();
  return leftover;
}

Result<std::unique_ptr<ArchiveJournal>> ArchiveJournal::create(const platform::FileStore& store, std::string path,
                                                              std::string_view identity, const std::string& temporary,
                                                              const std::vector<std::string>& abandoned) {
  std::unique_ptr<ArchiveJournal> journal(new ArchiveJournal(store, std::move(path)));
  std::string text = checkedLine(headerRest(identity, temporary));
  for (const auto& file : abandoned) text += checkedLine(std::string(kAbandoned) + ' ' + platform::baseName(file));
  // This wipes any earlier journal at the path, so its leftovers must be read beforehand and
  // passed in as `abandoned` to stay on record.
  auto file = store.createOrTruncate(journal->path_, 0666);
  if (!file) return Error::wrap("ошибка создания журнала архива %s: %w", {journal->path_}, file.error());
  journal->file_ = std::move(*file);
  Status failed = journal->file_->write(text);
  // The header is flushed before the journal is returned, so the temporary file is named in it
  // before any entry is recorded.
  if (!failed) failed = journal->file_->flush();
  if (failed) return Error::wrap("ошибка записи журнала архива %s: %w", {journal->path_}, *failed);
  return journal;
}

ArchiveJournal::~ArchiveJournal() {
  std::lock_guard lock(mutex_);
  // Lines still pending are not written here; call flush() first to keep them.
  if (file_) (void)file_->close();
}

void ArchiveJournal::record(const PackedEntry& entry) {
  std::lock_guard lock(mutex_);
  // Touches memory only. Once a write has failed or the journal was removed, entries are ignored.
  if (file_ && !failed_) pending_ += packedEntryLine(entry);
}

Status ArchiveJournal::flush() {
  std::lock_guard lock(mutex_);
  // The first error sticks: later calls return it again without touching the file.
  if (!file_ || failed_ || pending_.empty()) return failed_;
  failed_ = file_->write(pending_);
  if (!failed_) failed_ = file_->flush();
  // Cleared after a failure too, since nothing will be written again.
  pending_.clear();
  return failed_;
}

Status ArchiveJournal::remove() {
  std::lock_guard lock(mutex_);
  if (file_) {
    (void)file_->close();
    // With file_ empty, later record() and flush() calls do nothing. The file is closed before
    // removal because Windows normally refuses to delete one that is open.
    file_.reset();
  }
  pending_.clear();
  // A journal that is already gone counts as removed, so calling this twice does no harm.
  if (auto failed = store_.remove(path_); failed && failed->kind() != ErrorKind::NotFound) {
    return Error::wrap("ошибка удаления журнала архива %s: %w", {path_}, *failed);
  }
  return std::nullopt;
}

}  // namespace ferrywise::backup
