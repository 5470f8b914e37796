#include "nettransfer/received_file.h"

#include "platform/win_path.h"

namespace ferrywise::nettransfer {

Result<ReceivedFile> receiveBeside(const platform::FileStore& store, Client& client, const std::string& relPath,
                                   const std::string& target, std::optional<int64_t> expectedSize, bool readBack,
                                   std::optional<int64_t> modifiedNs) {
  if (auto failed = store.createDirectories(platform::parentPath(target))) return *failed;
  auto file = platform::ReplacingFile::create(store, target, 0666);
  if (!file) return file.error();
  platform::ContentHasher hasher;
  int64_t bytes = 0;
  auto failed = client.FetchFile(relPath, [&](std::string_view chunk) -> Status {
    // Past the listed size nothing more is written: a sender could otherwise fill the disk with one row.
    if (expectedSize && bytes + static_cast<int64_t>(chunk.size()) > *expectedSize) {
      return Error(formatText("отправитель прислал больше данных, чем указано в манифесте (%d байт)",
                              {std::to_string(*expectedSize)}));
    }
    hasher.update(chunk);
    bytes += static_cast<int64_t>(chunk.size());
    return file->file().write(chunk);
  });
  if (failed) return *failed;
  // A file that changed on the sender since its manifest, or a row cut short, is not what was listed.
  if (expectedSize && bytes != *expectedSize) {
    return Error(formatText("размер полученных данных (%d) не совпадает с размером в манифесте отправителя (%d)",
                            {std::to_string(bytes), std::to_string(*expectedSize)}));
  }
  if (auto closed = file->finish(false, modifiedNs)) return *closed;
  ReceivedFile received{std::move(*file), hasher.digest(), std::nullopt};
  if (!readBack) return received;

  auto written = store.openRead(received.file.temporaryPath());
  if (!written) return Error::wrap("ошибка чтения записанного файла %s: %w", {target}, written.error());
  auto info = (*written)->info();
  if (!info) return Error::wrap("ошибка чтения записанного файла %s: %w", {target}, info.error());
  int64_t readBytes = 0;
  auto hash = platform::hashFileContent(**written, &readBytes);
  if (!hash) return Error::wrap("ошибка чтения записанного файла %s: %w", {target}, hash.error());
  if (*hash != received.hash || readBytes != bytes) {
    return Error(formatText("записанный файл %s не совпадает с полученными данными", {target}), ErrorKind::Mismatch);
  }
  received.info = *info;
  return received;
}

}  // namespace ferrywise::nettransfer
