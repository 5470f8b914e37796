// Writing a .winbak archive from a map of entry names to source files.
#include <algorithm>

#include "backup/backup.h"
#include "backup/zip_writer.h"
#include "migrator/migrator.h"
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

std::string entryName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

Error writeFailed(const Error& cause) { return Error::wrap("ошибка записи бэкап файла: %w", cause); }

}  // namespace

Status CreateBackup(const platform::Platform& platform, const std::string& outputPath,
                    const std::map<std::string, std::string>& files, const std::string& password,
                    const PackProgress& progress, Manifest manifest) {
  auto out = platform.store->createOrTruncate(outputPath, 0666);
  if (!out) return Error::wrap("ошибка создания бэкап файла: %w", out.error());
  // The writer finishes the archive on every way out, the destructor covering the early returns.
  zip::ZipWriter writer(std::move(*out),
                        migrator::workerCount(0, platform.environment ? platform.environment->logicalProcessors() : 1));

  std::string manifestText;
  try {
    manifestText = manifestToJson(manifest).dump(2);
  } catch (const std::exception& e) {
    return Error::wrap("ошибка сериализации манифеста: %w", Error(e.what()));
  }
  zip::EntryOptions manifestEntry;
  manifestEntry.name = kManifestName;
  manifestEntry.versionMadeBy = 0x0014;
  if (auto failed = writer.addBytes(manifestEntry, manifestText)) {
    return Error::wrap("ошибка записи манифеста: %w", *failed);
  }

  for (const auto& [name, source] : files) {
    if (progress && !progress(platform::baseName(source))) {
      (void)writer.finish();
      return Error("отменено пользователем", ErrorKind::Cancelled);
    }
    // The source is opened before its entry begins, so one that cannot be read leaves no empty entry.
    auto status = platform.files->status(source);
    if (!status || status->type != platform::EntryType::File) continue;
    auto file = platform.store->openRead(source);
    if (!file) continue;
    auto info = (*file)->info();
    if (!info) continue;
    zip::EntryOptions options;
    options.name = entryName(name);
    options.timestamped = true;
    options.modifiedNs = info->modifiedNs;
    options.externalAttributes = externalAttributes(info->permissions);
    options.password = password;
    // An error here is the archive's own: nothing later could be written either.
    if (auto failed = writer.addFile(options, std::move(*file))) return writeFailed(*failed);
  }
  if (auto failed = writer.finish()) return writeFailed(*failed);
  return std::nullopt;
}

}  // namespace ferrywise::backup
