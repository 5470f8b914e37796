// Writing a .winbak archive from a map of entry names to source files.
#include <algorithm>
#include <optional>
#include <set>

#include "backup/backup.h"
#include "backup/archive_check.h"
#include "backup/entry_names.h"
#include "backup/pack_resume.h"
#include "backup/zip_writer.h"
#include "platform/threads.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"

namespace ferrywise::backup {
namespace {

constexpr uint32_t kUnixRegularFile = 0100000;
constexpr uint32_t kDosReadOnly = 0x01;

// Unix permission bits in the upper half as the archive records them, and the DOS read-only bit.
uint32_t externalAttributes(uint32_t permissions) {
  bool readOnly = (permissions & 0200) == 0;
  uint32_t mode = kUnixRegularFile | (readOnly ? 0444 : 0666);
  return (mode << 16) | (readOnly ? kDosReadOnly : 0);
}

// The temporary file is the writer's own affair: a failure names the archive that the user asked for.
Error writeFailed(const Error& cause, std::string_view temporary, std::string_view archive) {
  std::string text = cause.message();
  for (size_t at = temporary.empty() ? std::string::npos : text.find(temporary); at != std::string::npos;
       at = text.find(temporary, at + archive.size())) {
    text.replace(at, temporary.size(), archive);
  }
  return Error::wrap("ошибка записи бэкап файла: %w", Error(std::move(text), cause.kind(), cause.systemCode()));
}

Error cancelledByUser() { return Error("отменено пользователем", ErrorKind::Cancelled); }

// The writer's side of the temporary file: its data goes through, closing is left to the ReplacingFile,
// and so is the flush, which only an archive that is kept is worth.
class TemporaryOutput final : public platform::WriteFile {
 public:
  explicit TemporaryOutput(platform::WriteFile& file) : file_(file) {}
  Status write(std::string_view data) override { return file_.write(data); }
  platform::ChunkCopy copyFrom(platform::ReadFile& source, std::span<char> buffer) override {
    return file_.copyFrom(source, buffer);
  }
  Status flush() override { return std::nullopt; }
  Status close() override { return std::nullopt; }

 private:
  platform::WriteFile& file_;
};

// The files that are the archive being written: the older archive of that name, which a walk of the
// ticked folders finds, the temporary file, the journal and what earlier runs left. Compared by identity,
// so that another name for one (a link, a path of other case) is recognised too.
class OwnFiles {
 public:
  void add(const platform::FileStore& store, std::string_view path) {
    if (auto found = store.identity(path)) identities_.push_back(*found);
  }
  bool contain(const platform::FileIdentity& identity) const {
    return std::find(identities_.begin(), identities_.end(), identity) != identities_.end();
  }

 private:
  std::vector<platform::FileIdentity> identities_;
};

}  // namespace

PackOutcome CreateBackup(const platform::Platform& platform, const std::string& outputPath,
                         const std::map<std::string, std::string>& files, const std::string& password,
                         Manifest manifest, const PackOptions& options) {
  PackOutcome outcome;
  auto fail = [&](Error error) {
    outcome.error = std::move(error);
    return outcome;
  };
  const PackProgress& progress = options.progress;
  const std::function<bool()>& cancelled = options.cancelled;
  const platform::FileStore& store = *platform.store;
  std::optional<PackResume> resume;
  if (!options.identity.empty()) resume.emplace(store, outputPath, options.identity);
  OwnFiles own;
  own.add(store, outputPath);
  auto output = platform::ReplacingFile::create(store, outputPath, 0666);
  if (!output) {
    if (resume) resume->finish();
    return fail(Error::wrap("ошибка создания бэкап файла %s: %w", {outputPath}, output.error()));
  }
  own.add(store, output->temporaryPath());
  if (resume) {
    resume->begin(output->temporaryPath());
    for (const auto& file : resume->ownFiles()) own.add(store, file);
    outcome.resumed = resume->resumed();
  }

  std::vector<SkippedItem> left;
  std::vector<ExpectedEntry> expected;
  // The read-back uses as many threads as the writing: both wait on the disk as much as on a processor.
  int workers = platform::workerCount(0, platform.environment ? platform.environment->logicalProcessors() : 1);
  zip::WriterSettings settings;
  settings.workers = workers;
  if (cancelled) settings.cancelled = cancelled;
  size_t written = 0;
  settings.written = [&](const zip::WrittenEntry& entry) {
    ++written;
    if (entry.copied) ++outcome.reused;
    if (options.verify) expected.push_back({entry.name, entry.sourceName, entry.keys});
    if (resume) resume->written(entry);
  };
  if (resume) settings.checkpoint = [&] { resume->checkpoint(output->file()); };
  // The writer goes before the ReplacingFile: its threads are done with the temporary file before that is
  // removed or renamed. The destructor covers the early returns.
  zip::ZipWriter writer(std::make_unique<TemporaryOutput>(output->file()), std::move(settings));
  // A cancel keeps what a journal lets the next run take over; any other failure gives the files up.
  auto stop = [&](Error error) {
    (void)writer.finish();
    if (resume) {
      if (error.kind() == ErrorKind::Cancelled && !output->keep()) {
        resume->keepForLater();
      } else {
        resume->finish();
      }
    }
    return fail(std::move(error));
  };

  std::string manifestText;
  try {
    manifestText = manifestToJson(manifest).dump(2);
  } catch (const std::exception& e) {
    return stop(Error::wrap("ошибка сериализации манифеста: %w", Error(e.what())));
  }
  zip::EntryOptions manifestEntry;
  manifestEntry.name = kManifestName;
  manifestEntry.versionMadeBy = 0x0014;
  if (auto failed = writer.addBytes(manifestEntry, manifestText)) {
    if (failed->kind() == ErrorKind::Cancelled) return stop(cancelledByUser());
    return stop(Error::wrap("ошибка записи манифеста: %w", *failed));
  }

  // The names as Windows compares them: unpacked, two that differ in letter case alone would be one file.
  std::set<std::string> taken = {platform::toLowerText(kManifestName)};
  for (const auto& [name, source] : files) {
    if ((progress && !progress(platform::baseName(source))) || (cancelled && cancelled())) {
      return stop(cancelledByUser());
    }
    std::string entry = platform::withSlashes(name);
    auto leaveOut = [&](Error reason) { left.push_back({entry, std::move(reason)}); };
    if (platform::equalFold(entry, kManifestName)) {
      leaveOut(Error("имя manifest.json занято манифестом архива"));
      continue;
    }
    if (!taken.insert(platform::toLowerText(entry)).second) {
      std::string numbered;
      for (int number = 2; numbered.empty(); ++number) {
        std::string candidate = numberedEntryName(entry, number);
        if (taken.insert(platform::toLowerText(candidate)).second) numbered = std::move(candidate);
      }
      outcome.renamed.emplace_back(entry, numbered);
      entry = std::move(numbered);
    }
    // The source is opened before its entry begins, so one that cannot be read leaves no empty entry.
    auto status = platform.files->status(source);
    if (!status) {
      if (status.error().kind() != ErrorKind::NotFound) {
        leaveOut(Error::wrap("ошибка открытия файла %s: %w", {source}, status.error()));
      }
      continue;
    }
    if (status->type != platform::EntryType::File) continue;
    auto file = store.openRead(source);
    if (!file) {
      // Gone since it was listed: a missing source like any other.
      if (file.error().kind() != ErrorKind::NotFound) {
        leaveOut(Error::wrap("ошибка открытия файла %s: %w", {source}, file.error()));
      }
      continue;
    }
    auto info = (*file)->info();
    if (!info) {
      leaveOut(Error::wrap("ошибка чтения из файла %s: %w", {source}, info.error()));
      continue;
    }
    if (own.contain(info->identity)) {
      leaveOut(Error(formatText("файл архива не может входить в сам архив: %s", {source})));
      continue;
    }
    zip::EntryOptions options;
    options.name = entry;
    options.sourceName = source;
    options.timestamped = true;
    options.modifiedNs = info->modifiedNs;
    options.externalAttributes = externalAttributes(info->permissions);
    options.password = password;
    std::optional<zip::RawEntry> packed = resume ? resume->reusable(entry, *info) : std::nullopt;
    // An error here is the archive's own: nothing later could be written either.
    if (auto failed = packed ? writer.addRaw(options, std::move(*file), std::move(*packed))
                             : writer.addFile(options, std::move(*file))) {
      if (failed->kind() == ErrorKind::Cancelled) return stop(cancelledByUser());
      return stop(writeFailed(*failed, output->temporaryPath(), outputPath));
    }
  }
  if (auto failed = writer.finish()) {
    if (failed->kind() == ErrorKind::Cancelled) return stop(cancelledByUser());
    return stop(writeFailed(*failed, output->temporaryPath(), outputPath));
  }
  if (auto failed = output->finish(true)) return stop(writeFailed(*failed, output->temporaryPath(), outputPath));
  for (auto& item : writer.skipped()) left.push_back(std::move(item));
  std::stable_sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  outcome.skipped = std::move(left);
  outcome.packed = written > 0 ? written - 1 : 0;  // the manifest is no file entry

  // Read back under the temporary name: an archive that cannot be read at all never replaces an older one.
  if (options.verify) {
    if (options.verifying) options.verifying();
    auto check = checkArchive(store, output->temporaryPath(), expected, password, workers, cancelled);
    if (!check) return stop(check.error().kind() == ErrorKind::Cancelled ? cancelledByUser() : check.error());
    bool manifestPassed = true;
    for (auto& item : check->mismatched) {
      if (item.name == kManifestName) {
        manifestPassed = false;
      } else {
        --outcome.packed;
      }
      outcome.skipped.push_back(std::move(item));
    }
    outcome.verified = check->passed - (manifestPassed ? 1 : 0);
  }
  if (auto failed = output->commit()) return stop(writeFailed(*failed, output->temporaryPath(), outputPath));
  // The rename is on the disk before the journal goes and the archive is called done: a power cut now leaves
  // the archive under its name, or the journal that finds its data.
  if (auto failed = store.flushVolumesOf({outputPath})) {
    outcome.error = Error::wrap("ошибка сброса данных на диск: %w", *failed);
    return outcome;
  }
  if (resume) resume->finish();
  return outcome;
}

Status CreateBackup(const platform::Platform& platform, const std::string& outputPath,
                    const std::map<std::string, std::string>& files, const std::string& password,
                    const PackProgress& progress, Manifest manifest, std::vector<SkippedItem>* skipped,
                    const std::function<bool()>& cancelled) {
  auto outcome = CreateBackup(platform, outputPath, files, password, std::move(manifest),
                              PackOptions{.progress = progress, .cancelled = cancelled});
  if (outcome.error) return outcome.error;
  if (skipped) {
    skipped->insert(skipped->end(), std::make_move_iterator(outcome.skipped.begin()),
                    std::make_move_iterator(outcome.skipped.end()));
  }
  return std::nullopt;
}

}  // namespace ferrywise::backup
