// Helpers for tests of .winbak archives: a profile on a temporary drive, files read back from the host,
// and archives written entry by entry with whatever names a test needs.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backup/zip_reader.h"
#include "backup/zip_writer.h"
#include "platform/platform.h"
#include "support/zip_fixtures.h"

namespace ferrywise::testing {

inline std::string readHostFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline bool hostFileExists(const std::string& hostPath) {
  struct stat st {};
  return ::stat(hostPath.c_str(), &st) == 0;
}

using backup::zip::testing::MemoryFile;
using backup::zip::testing::randomBytes;

// Writes an archive at `path` holding (name, data) entries in order, encrypted when `password` is set, each
// entry with the time `modifiedNs` when it is set (none otherwise).
inline void writeArchive(const platform::Platform& platform, const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& entries,
                         const std::string& password = "", int64_t modifiedNs = 0) {
  auto out = platform.store->createOrTruncate(path, 0666);
  if (!out) throw std::runtime_error(out.error().message());
  backup::zip::ZipWriter writer(std::move(*out), 2);
  for (const auto& [name, data] : entries) {
    backup::zip::EntryOptions options;
    options.name = name;
    options.password = name == "manifest.json" ? "" : password;
    options.timestamped = modifiedNs != 0;
    options.modifiedNs = modifiedNs;
    if (auto failed = writer.addFile(options, std::make_unique<MemoryFile>(data))) {
      throw std::runtime_error(failed->message());
    }
  }
  if (auto failed = writer.finish()) throw std::runtime_error(failed->message());
}

inline Result<std::shared_ptr<const backup::zip::ZipReader>> openArchive(const platform::Platform& platform,
                                                                           const std::string& path) {
  auto file = platform.store->openRead(path);
  if (!file) return file.error();
  return backup::zip::ZipReader::open(std::shared_ptr<const platform::ReadFile>(std::move(*file)));
}

// How far before the end of the archive at `path` the last byte of entry `name`'s compressed data lies (as
// CorruptingFileStore counts; for an encrypted entry, the last before its authentication code); 0 when there
// is no such entry. The records of an entry this writer made are its local header, its name, the AES field
// when it is encrypted, then the data.
inline uint64_t entryDataBeforeEnd(const platform::Platform& platform, const std::string& path,
                                   const std::string& name) {
  auto reader = openArchive(platform, path);
  auto file = platform.store->openRead(path);
  if (!reader || !file) return 0;
  auto size = static_cast<uint64_t>((*file)->info()->size);
  for (const auto& entry : (*reader)->entries()) {
    if (entry.name != name) continue;
    uint64_t dataStart = entry.localHeaderOffset + 30 + name.size() + (entry.encrypted() ? 11 : 0);
    return size - (dataStart + entry.compressedSize - (entry.encrypted() ? 11 : 1));
  }
  return 0;
}

// The whole data of the entry named `name`, or the error of opening or reading it.
inline Result<std::string> readEntry(const backup::zip::ZipReader& reader, const std::string& name,
                                     const std::string& password = "") {
  auto index = backup::zip::testing::findEntry(reader, name);
  if (!index) return Error("нет такой записи: " + name);
  return backup::zip::testing::readEntry(reader, *index, password);
}

inline std::vector<std::string> entryNames(const backup::zip::ZipReader& reader) {
  std::vector<std::string> names;
  for (const auto& entry : reader.entries()) names.push_back(entry.name);
  return names;
}

}  // namespace ferrywise::testing
