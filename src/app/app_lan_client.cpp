// The receiving PC's side of a LAN move: testing a connection, the sender's status and manifest, and the
// receive of the ticked rows into the current profile or into an archive.
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "app/app.h"
#include "app/summary_report.h"
#include "app/transfer_gathering.h"
#include "app/transfer_paths.h"
#include "backup/backup.h"
#include "backup/entry_names.h"
#include "nettransfer/client.h"
#include "nettransfer/received_file.h"
#include "nettransfer/received_rows.h"
#include "migrator/flush_batch.h"
#include "migrator/operation_journal.h"
#include "nettransfer/mod_time.h"
#include "platform/file_store.h"
#include "platform/profile_places.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "registry/registry_ops.h"

namespace ferrywise::app {
namespace {

// What a receive into the profile does with the files already on this PC. A row's data is known only once it
// has come, so its size and time alone tell the same file; a row without a time is neither newer nor older.
struct RowConflicts {
  RowConflicts(const platform::Platform& platform, migrator::ConflictPolicy policy)
      : platform(platform), policy(policy) {}

  // Where the row goes, or none when it is not to be fetched.
  std::optional<std::string> placeFor(int64_t size, std::optional<int64_t> modified, const std::string& target) {
    auto there = migrator::fileStampAt(*platform.store, platform.files.get(), target);
    migrator::FileStamp source{size, modified.value_or(0), modified.has_value()};
    switch (migrator::resolveConflict(policy, source, there, [] { return false; })) {
      case migrator::ConflictOutcome::Same:
        ++same;
        return std::nullopt;
      case migrator::ConflictOutcome::KeepTarget:
        kept.push_back(target);
        return std::nullopt;
      case migrator::ConflictOutcome::Beside:
        beside.push_back(migrator::freeBesideName(*platform.store, target));
        return beside.back();
      case migrator::ConflictOutcome::Replace:
      case migrator::ConflictOutcome::Write:
        break;
    }
    return target;
  }

  const platform::Platform& platform;
  migrator::ConflictPolicy policy;
  int same = 0;
  std::vector<std::string> kept;
  std::vector<std::string> beside;
};

using Clock = std::chrono::steady_clock;
using nettransfer::ManifestResp;

constexpr std::chrono::minutes kManifestPushLimit{20};
constexpr const char* kLanSourceOS = "Windows LAN Transfer";
constexpr const char* kLanArchiveName = "Ferrywise_LAN_Backup.winbak";

std::string secondsSince(Clock::time_point start, int decimals = 3) {
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  return text;
}

std::string megabytes(int64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// Closes the connection on a thread of its own, so that the page's call returns without waiting for it.
void closeInBackground(const std::shared_ptr<platform::DetachedThreads>& threads,
                       std::unique_ptr<nettransfer::Client> client) {
  std::shared_ptr<nettransfer::Client> shared(std::move(client));
  if (!platform::DetachedThreads::start(threads, [shared] { (void)shared->Close(); })) (void)shared->Close();
}

// Receives the row into a file written beside `target`, which takes the target's place at once, only once the
// row ended well and was checked: a failed row leaves nothing, and an existing target stays as it was. For files
// that are the receive's own (registry exports, downloads for an archive): they need no flush of their own.
Status receiveRow(const platform::FileStore& store, nettransfer::Client& client, const std::string& relPath,
                  const std::string& target, std::optional<int64_t> expectedSize, bool readBack) {
  auto received = nettransfer::receiveBeside(store, client, relPath, target, expectedSize, readBack);
  if (!received) return received.error();
  return received->file.commit();
}

// After a lost connection the rows it left are one skip with their count, though each counts as skipped.
void noteLostRows(std::vector<SkippedItem>& skipped, const std::string& sender, size_t lostRows) {
  if (lostRows == 0) return;
  skipped.push_back({sender, Error(formatText("соединение с отправителем потеряно, остальные строки не получены: %d",
                                              {std::to_string(lostRows)}))});
}

Status outcomeOf(std::string_view format, const std::vector<SkippedItem>& skipped, size_t lostRows, size_t done) {
  if (skipped.empty()) return std::nullopt;
  size_t count = skipped.size() + (lostRows > 0 ? lostRows - 1 : 0);
  return Error(formatText(format, {std::to_string(done), std::to_string(count)}));
}

// The manifest's size is the row's length for files; a registry row is exported only when asked for.
std::optional<int64_t> expectedSizeOf(const nettransfer::FileItemMetaData& row) {
  if (nettransfer::rowKind(row.RelPath) == nettransfer::RowKind::Registry) return std::nullopt;
  return row.Size;
}

}  // namespace

struct App::LanReceive {
  nettransfer::Client& client;
  std::string sender;  // the sender as this PC reached it: address and port
  ManifestResp manifest;
  std::vector<std::string> paths;
  std::string home;
  platform::ProfilePlaces places;  // where the sender's places land here
  bool report;
  bool verify;  // rows are read back once written
  std::vector<std::string> received;
  std::vector<SkippedItem> skipped;
  int64_t verified = 0;
  size_t lostRows = 0;  // rows not asked for once the connection was lost
};

namespace {

// A cancel that came once every row was in changes nothing: only one that left a row out ends the receive so.
bool cutByCancel(const nettransfer::Client& client, const std::vector<SkippedItem>& skipped) {
  return client.cancelled() && std::any_of(skipped.begin(), skipped.end(), [](const SkippedItem& item) {
           return item.reason.kind() == ErrorKind::Cancelled;
         });
}

}  // namespace

void App::sendLanStatus(const std::string& status) const {
  if (ctx_) ctx_->sendEvent("lan-client-status", status);
}

Result<nettransfer::HandshakeResp> App::ConnectLANClient(std::string ip, int port, std::string pin) {
  auto connected = nettransfer::ConnectAndAuth(*platform_.environment, ip, lanPortOrDefault(port), pin);
  if (connected.error) return *connected.error;
  (void)connected.client->Close();
  return *connected.response;
}

Result<std::string> App::GetLANServerStatus(std::string ip, int port, std::string pin) {
  auto connected = nettransfer::ConnectAndAuth(*platform_.environment, ip, lanPortOrDefault(port), pin);
  if (connected.error) return Error::wrap("ошибка подключения: %w", *connected.error);
  auto status = connected.client->RequestStatus();
  closeInBackground(lanThreads_, std::move(connected.client));
  if (!status) return Error::wrap("ошибка запроса статуса: %w", status.error());
  sendLog(formatText("[LAN-CLIENT] Статус сервера: %s", {escapeHtml(*status)}));
  return *status;
}

Status App::checkShownSender(const ShownSender& reached) {
  std::optional<ShownSender> shown;
  {
    std::lock_guard lock(mutex_);
    shown = lanShownSender_;
  }
  if (!shown) return std::nullopt;
  std::string why;
  if (reached.address != shown->address) {
    why = formatText("другой адрес: %s вместо %s", {reached.address, shown->address});
  } else if (reached.certificateHash != shown->certificateHash) {
    why = "другой сертификат: сервер на нем перезапущен или это другой компьютер";
  } else if (reached.serverUser != shown->serverUser) {
    why = formatText("другой пользователь: %s вместо %s", {reached.serverUser, shown->serverUser});
  } else {
    return std::nullopt;
  }
  sendLog(formatText("[LAN] Отправитель не тот, чье дерево показано (%v). Прием остановлен: подключитесь к нему заново.",
                     {escapeHtml(why)}));
  return Error("отправитель не тот, чье дерево показано: " + why);
}

Result<std::string> App::GetLANManifest(std::string ip, int port, std::string pin) {
  port = lanPortOrDefault(port);
  auto start = Clock::now();
  sendLog(formatText("[TIME-1] Запрос манифеста у %s:%d...", {escapeHtml(ip), std::to_string(port)}));
  LanCancelScope cancel(*this);
  auto connected = nettransfer::ConnectAndAuth(*platform_.environment, ip, port, pin);
  if (connected.error) {
    sendLog(formatText("[LAN-CLIENT-DEBUG] Ошибка авторизации: %v", {escapeHtml(connected.error->message())}));
    return Error::wrap("ошибка подключения: %w", *connected.error);
  }
  struct CloseLater {
    const std::shared_ptr<platform::DetachedThreads>& threads;
    std::unique_ptr<nettransfer::Client> client;
    ~CloseLater() { closeInBackground(threads, std::move(client)); }
  } connection{lanThreads_, std::move(connected.client)};
  nettransfer::Client* client = connection.client.get();
  auto certificate = client->senderCertificateHash();
  ShownSender reached{ip + ":" + std::to_string(port), certificate ? *certificate : std::string(),
                      connected.response->ServerUser};
  client->watch(cancel.cancellation());
  auto cancelled = [this] {
    sendLog("Отменено пользователем");
    return transferCancelledError();
  };
  sendLog(formatText("[TIME-2] Авторизация за %s сек. Вызов RequestManifest...", {secondsSince(start)}));

  auto asked = Clock::now();
  auto manifest = client->RequestManifest();
  if (manifest) {
    sendLog(formatText("[TIME-3] Манифест получен за %s сек! Файлов %d.",
                       {secondsSince(asked), std::to_string(manifest->Files.size())}));
  } else {
    const Error& error = manifest.error();
    if (client->cancelled()) return cancelled();
    if (error.message() == nettransfer::kServerStatusIdle) {
      sendLanStatus(nettransfer::kScanIdle);
      sendLog("[TIME-3] Сервер ещё не начал сканирование. Ожидаю запуска на сервере и push-манифеста...");
    } else if (nettransfer::isScanningError(error)) {
      sendLanStatus(nettransfer::kScanScanning);
      sendLog("[TIME-3] Сервер сканирует. Ожидаю push-манифеста...");
    } else {
      sendLog(formatText("[LAN-CLIENT-DEBUG] Ошибка RequestManifest: %v", {escapeHtml(error.message())}));
      return Error::wrap("ошибка запроса манифеста: %w", error);
    }
    manifest = client->WaitForManifestPush(kManifestPushLimit, [this](const std::string& status) {
      sendLanStatus(status);
      sendLog(formatText("[LAN-CLIENT] Сервер обновил статус: %s", {escapeHtml(status)}));
    });
    if (!manifest && client->cancelled()) return cancelled();
    if (!manifest) return Error::wrap("ошибка ожидания манифеста: %w", manifest.error());
    sendLog(formatText("[TIME-3] Push-манифест получен за %s сек!", {secondsSince(asked)}));
  }

  auto prepared = Clock::now();
  setLanTargetJSON(manifest->TargetSystem);
  {
    std::lock_guard lock(mutex_);
    lanShownSender_ = std::move(reached);
  }
  int targetPort = lanTargetPort();
  Json light = Json::object();
  light["createdAt"] = backup::localTimeRfc3339();
  Json entries = Json::array();
  for (const auto& row : manifest->Files) entries.push_back(row.RelPath);
  light["fileEntries"] = entries.empty() ? Json(nullptr) : std::move(entries);
  light["oldUser"] = std::string(platform::lastElement(manifest->SourceUser));
  light["sourceOS"] = kLanSourceOS;
  light["targetSystemPort"] = targetPort;
  std::string document = light.dump();
  sendLog(formatText("[TIME-4] Подготовка за %s сек. Возврат лёгкого манифеста (%d байт) + порт %d в JS...",
                     {secondsSince(prepared), std::to_string(document.size()), std::to_string(targetPort)}));
  return document;
}

Status App::StartLANClientTransfer(std::string ip, int port, std::string pin, std::vector<std::string> paths,
                                   std::string targetMode, std::string archivePath, std::string password,
                                   bool generateReport) {
  if (!archivePath.empty()) {
    if (auto refused = platform::checkPathText(archivePath)) return refused;
  }
  OperationSlot slot(operationRunning_);
  if (!slot.held()) return busyError();
  port = lanPortOrDefault(port);
  sendLog(formatText("[LAN] Подключение к %s:%d для приема данных...", {escapeHtml(ip), std::to_string(port)}));
  LanCancelScope cancel(*this);
  auto connected = nettransfer::ConnectAndAuth(*platform_.environment, ip, port, pin);
  if (connected.error) return Error::wrap("ошибка подключения к серверу LAN: %w", *connected.error);
  std::unique_ptr<nettransfer::Client> client = std::move(connected.client);
  client->watch(cancel.cancellation());
  struct CloseAtEnd {
    nettransfer::Client& client;
    ~CloseAtEnd() { (void)client.Close(); }
  } closeAtEnd{*client};
  // The ticks are paths of the tree the page shows: they are taken only from the sender that tree came from.
  auto certificate = client->senderCertificateHash();
  if (auto other = checkShownSender({ip + ":" + std::to_string(port), certificate ? *certificate : std::string(),
                                     connected.response->ServerUser})) {
    return other;
  }
  sendLog(formatText("[LAN] Успешное рукопожатие! Запрос манифеста у ПК %s...",
                     {escapeHtml(connected.response->ServerUser)}));
  auto manifest = client->RequestManifest();
  if (!manifest && client->cancelled()) {
    sendLog("Отменено пользователем");
    return transferCancelledError();
  }
  if (!manifest) return Error::wrap("ошибка запроса манифеста: %w", manifest.error());
  if (manifest->Files.empty()) {
    sendLog("[LAN] Внимание: На ПК-Отправителе не выбрано элементов для передачи.");
    return Error("манифест пуст");
  }
  sendLog(formatText("[LAN] Получен манифест: %d файлов (объем: %s МБ)",
                     {std::to_string(manifest->Files.size()), megabytes(manifest->TotalBytes)}));
  auto home = GetCurrentUserPath();
  if (!home) return Error::wrap("ошибка определения профиля текущего пользователя: %w", home.error());

  // The sender names its profile: what lies in it lands in this user's, its known folders in this user's own.
  std::string senderProfile = manifest->SourceUser;
  if (!platform::isAbsolutePath(senderProfile) || platform::checkPathText(senderProfile)) senderProfile.clear();
  auto places = platform::placesOfProfile(senderProfile, *home, platform_.environment->systemDrive());
  places.homeKnownFolders = knownPlacesOf(platform_, *home, true);
  LanReceive receive{*client, ip + ":" + std::to_string(port), std::move(*manifest), std::move(paths), *home,
                     std::move(places), generateReport, verifyWrites(), {}, {}, 0};
  // A tick that the sender's list no longer holds is named, not passed over as if it had come.
  for (auto& path : nettransfer::ticksWithoutRows(receive.manifest.Files, receive.paths)) {
    receive.skipped.push_back({std::move(path), Error("нет в списке отправителя")});
  }
  if (targetMode == "backup") return receiveIntoArchive(receive, std::move(archivePath), password);
  return receiveIntoProfile(receive);
}

// Where a file row lands: a profile row in the profile, an "AbsPath:" row by the places (in the profile when it
// lies in the sender's, on the system drive when in its installation root, else where it names); an error naming
// why for a row that names a place it may not write to.
Result<std::string> App::fileRowTarget(const nettransfer::FileItemMetaData& row, const LanReceive& receive) const {
  platform::Place place;
  if (nettransfer::rowKind(row.RelPath) == nettransfer::RowKind::Absolute) {
    auto named = nettransfer::absoluteRowTarget(row.RelPath);
    if (!named) return named.error();
    place = platform::placeOf(receive.places, *named);
  } else {
    auto inHome = nettransfer::placeInFolder(receive.home, row.RelPath);
    if (!inHome) return inHome.error();
    place = platform::placeBelowHome(receive.places, row.RelPath);
  }
  if (auto refused = platform::refusedLanding(receive.places, place.target)) return *refused;
  // A row placed in the profile or one of its known folders stays there, not led out through a link; one placed
  // by its own text is taken only when no link from its drive's root on leads elsewhere, so the place checked is
  // the place written.
  std::string within = place.within.empty() ? platform::volumeName(place.target) + "\\" : place.within;
  if (!platform::isWithin(within, place.target) || platform::samePath(within, place.target)) {
    return Error("путь ведет за пределы папки");
  }
  auto inside = platform_.store->staysInside(within, place.target);
  if (!inside) return inside.error();
  if (!*inside) return Error("путь на этом ПК ведет через ссылку в другое место");
  return place.target;
}

Status App::receiveIntoProfile(LanReceive& receive) {
  sendLog("[LAN] Прием и восстановление файлов напрямую в профиль пользователя...");
  const auto& rows = receive.manifest.Files;
  std::string total = std::to_string(rows.size());
  std::string oldProfile = receive.manifest.SourceUser;
  std::vector<registry::PathRewrite> rewrites = {
      {oldProfile, receive.home},
      {backup::archivedProfilePath(platform::lastElement(oldProfile)), receive.home}};
  auto skip = [&](const std::string& name, Error reason) { receive.skipped.push_back({name, std::move(reason)}); };

  auto journal = openLanJournal(receive);
  migrator::FlushBatch batch(*platform_.store, journal.get(), [&](const std::string& relPath, Status failed) {
    if (failed) {
      skip(relPath, std::move(*failed));
      return;
    }
    receive.received.push_back(relPath);
    if (receive.verify) ++receive.verified;
  });
  size_t alreadyReceived = 0;
  RowConflicts conflicts(platform_, conflictPolicy());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // A folder's files come as rows of their own.
    if (row.IsDir || !nettransfer::rowIsSelected(row, receive.paths)) continue;
    if (receive.client.cancelled()) {
      skip(row.RelPath, transferCancelledError());
      continue;
    }
    sendProgress(formatText("Скачивание [%d / %d]: %s", {std::to_string(i + 1), total, row.RelPath}), row.Size);
    switch (nettransfer::rowKind(row.RelPath)) {
      case nettransfer::RowKind::Registry: {
        auto key = nettransfer::registryRowKey(row.RelPath);
        if (!key) {
          skip(row.RelPath, key.error());
          break;
        }
        if (receive.client.lost()) {
          ++receive.lostRows;
          break;
        }
        // A private folder: the export is another PC's text until it has been checked.
        auto folder = platform_.store->createPrivateDirectory(platform_.environment->tempDirectory(), "FerrywiseLAN_");
        if (!folder) {
          skip(row.RelPath, folder.error());
          break;
        }
        std::string file = platform::joinPath(*folder, regFileName("FerrywiseLAN_Reg_", *key));
        if (auto failed = receiveRow(*platform_.store, receive.client, row.RelPath, file, std::nullopt, receive.verify)) {
          skip(row.RelPath, *failed);
        } else {
          if (receive.verify) ++receive.verified;
          // A file that cannot be rewritten is imported as it is; only the row's own key is imported.
          (void)registry::rewriteRegFile(platform_, file, rewrites);
          auto dropped = registry::filterRegFile(platform_, file, {*key});
          if (!dropped) {
            skip(row.RelPath, dropped.error());
          } else {
            for (const auto& other : *dropped) {
              skip(other, Error("раздел реестра не относится к выбранному элементу и не импортируется"));
            }
            if (auto failed = registry::ImportRegFile(platform_, file)) {
              skip(row.RelPath, *failed);
            } else {
              receive.received.push_back(row.RelPath);
            }
          }
        }
        (void)platform_.store->remove(file);
        (void)platform_.store->remove(*folder);
        break;
      }
      case nettransfer::RowKind::Absolute:
      case nettransfer::RowKind::Profile: {
        auto target = fileRowTarget(row, receive);
        if (!target) {
          skip(row.RelPath, target.error());
          break;
        }
        // What an unfinished receive of this selection put in place, and nobody changed since, is not
        // fetched again, unless the sender's file is not the size and time it was; the written file carries
        // the sender's time, so its journal line does too.
        auto modified = nettransfer::parseModTime(row.ModTime);
        if (journal) {
          const migrator::JournalEntry* done = journal->completed(*target);
          if (done && done->size == row.Size && modified && done->modifiedNs == *modified &&
              migrator::targetUnchanged(*platform_.store, *done, *target)) {
            ++alreadyReceived;
            break;
          }
        }
        auto place = conflicts.placeFor(row.Size, modified, *target);
        if (!place) break;
        if (receive.client.lost()) {
          ++receive.lostRows;
          break;
        }
        auto received = nettransfer::receiveBeside(*platform_.store, receive.client, row.RelPath, *place, row.Size,
                                                   receive.verify, modified);
        if (!received) {
          skip(row.RelPath, received.error());
          break;
        }
        batch.add({std::move(received->file), row.RelPath, *place, received->hash, received->info});
        break;
      }
    }
  }
  Status flushed = batch.finish();
  if (flushed) skip(receive.sender, *flushed);
  noteLostRows(receive.skipped, receive.sender, receive.lostRows);
  if (alreadyReceived > 0) sendLog(formatText("[LAN] Уже получено ранее, пропущено: %d", {std::to_string(alreadyReceived)}));
  if (conflicts.same > 0) {
    sendLog(formatText("[LAN] Уже есть на этом ПК, не скачано: %d", {std::to_string(conflicts.same)}));
  }
  logConflicts(conflicts.kept, conflicts.beside);
  // A receive with rows left out keeps its journal: a lost connection fails every row after it, and the next
  // run of this selection fetches only what is missing.
  if (journal && receive.skipped.empty()) (void)journal->finish();

  logSkipped(receive.skipped);
  // The rows that came whole are in place; the one cut off left nothing.
  if (cutByCancel(receive.client, receive.skipped)) {
    sendLog("Отменено пользователем");
    return transferCancelledError();
  }
  if (receive.verify) sendLog(checkCountsText(receive.verified, receive.skipped));
  auto outcome = outcomeOf("Сетевой перенос завершен с пропусками: получено %d, пропущено %d", receive.skipped,
                           receive.lostRows, receive.received.size());
  sendLog(outcome ? escapeHtml(outcome->message()) : std::string("[LAN] Прямой перенос по локальной сети успешно завершен!"));
  if (receive.report) {
    generateSummaryReport("Прямой сетевой перенос (LAN)", receive.received, receive.skipped, receive.verified);
  }
  return outcome;
}

// The journal of a receive into the profile: the sender as reached, the ticked paths and the profile name the
// operation. Without one the receive still runs; it only cannot be resumed. When an earlier run was cut short,
// the temporary files it left beside the targets of this selection are removed.
std::unique_ptr<migrator::OperationJournal> App::openLanJournal(const LanReceive& receive) {
  std::string identity = "lan\n" + receive.sender + "\n" + platform::windowsPathKey(receive.home);
  for (const auto& path : receive.paths) identity += "\n" + path;
  auto journal = migrator::OperationJournal::open(
      *platform_.store, platform::joinPath(migrator::journalFolderOf(receive.home), "lan.journal"), identity);
  if (!journal) {
    sendLog(formatText("[LAN] Журнал приема не ведется, прерванный прием начнется заново: %v",
                       {escapeHtml(journal.error().message())}));
    return nullptr;
  }
  if ((*journal)->leftover() && platform_.files) {
    std::set<std::string> folders;
    for (const auto& row : receive.manifest.Files) {
      if (row.IsDir || nettransfer::rowKind(row.RelPath) == nettransfer::RowKind::Registry ||
          !nettransfer::rowIsSelected(row, receive.paths)) {
        continue;
      }
      if (auto target = fileRowTarget(row, receive)) folders.insert(platform::directoryPart(*target));
    }
    size_t removed = 0;
    for (const auto& folder : folders) {
      removed += migrator::removeLeftoverTemporaries(*platform_.files, *platform_.store, folder);
    }
    if (removed > 0) {
      sendLog(formatText("[LAN] Удалено временных файлов прерванного приема: %d", {std::to_string(removed)}));
    }
  }
  return std::move(*journal);
}

// The archive's folder must be there, and the rows the selection takes must fit twice: downloaded into the
// temporary folder and packed into the archive (once each, when the two lie on different volumes).
Status App::checkArchiveRoom(const LanReceive& receive, const std::string& archivePath) const {
  std::string folder = platform::parentPath(archivePath);
  auto status = platform_.files->status(folder);
  if (!status || status->type != platform::EntryType::Directory) {
    return Error(formatText("ошибка записи архива %s: папка %s не найдена", {archivePath, folder}));
  }
  int64_t rows = 0;
  for (const auto& row : receive.manifest.Files) {
    if (!row.IsDir && row.Size > 0 && nettransfer::rowIsSelected(row, receive.paths)) rows += row.Size;
  }
  const std::string& workingDirectory = platform_.environment->workingDirectory();
  std::string temporary = platform_.environment->tempDirectory();
  bool oneVolume = platform::equalFold(platform::volumeName(temporary), platform::volumeName(archivePath));
  if (auto failed = checkDiskSpace(*platform_.store, workingDirectory, archivePath, oneVolume ? 2 * rows : rows)) {
    return Error::wrap("ошибка записи архива %s: %w", {archivePath}, *failed);
  }
  if (oneVolume) return std::nullopt;
  if (auto failed = checkDiskSpace(*platform_.store, workingDirectory, temporary, rows)) {
    return Error::wrap("ошибка создания папки загрузки: %w", *failed);
  }
  return std::nullopt;
}

Status App::receiveIntoArchive(LanReceive& receive, std::string archivePath, const std::string& password) {
  if (archivePath.empty()) archivePath = platform::joinPath(receive.home, "Desktop", kLanArchiveName);
  sendLog("[LAN] Загрузка и упаковка в архив: " + escapeHtml(archivePath));
  // Before any row comes: a receive that could not end in an archive would only fill the disk.
  if (auto refused = checkArchiveRoom(receive, archivePath)) {
    sendLog(formatText("[LAN] Ошибка записи архива: %v", {escapeHtml(refused->message())}));
    return refused;
  }
  auto folder = platform_.store->createPrivateDirectory(platform_.environment->tempDirectory(),
                                                        "FerrywiseLAN_Downloads_");
  if (!folder) return Error::wrap("ошибка создания папки загрузки: %w", folder.error());
  // Each row's bytes in a file named by its number: no two rows share one, and no row's name is a path here.
  std::vector<std::string> downloaded;
  struct RemoveAtEnd {
    const platform::FileStore& store;
    const std::string& folder;
    std::vector<std::string>& files;
    ~RemoveAtEnd() {
      for (const auto& file : files) (void)store.remove(file);
      (void)store.remove(folder);
    }
  } removeAtEnd{*platform_.store, *folder, downloaded};

  const auto& rows = receive.manifest.Files;
  std::string total = std::to_string(rows.size());
  std::map<std::string, std::string> entries;
  std::string oldUser(platform::lastElement(receive.manifest.SourceUser));
  std::string archivedProfile = backup::archivedProfilePath(oldUser);
  // The ticked paths that received a row, in the order of their first: what the archive says it holds.
  std::vector<std::string> holds;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    auto tick = row.IsDir ? std::nullopt : nettransfer::tickOf(row, receive.paths);
    if (!tick) continue;
    if (receive.client.cancelled()) {
      receive.skipped.push_back({row.RelPath, transferCancelledError()});
      continue;
    }
    sendProgress(formatText("Прием файла [%d / %d]: %s", {std::to_string(i + 1), total, row.RelPath}), row.Size);
    auto entry = nettransfer::archiveEntryOf(row, *tick);
    if (!entry) {
      receive.skipped.push_back({row.RelPath, entry.error()});
      continue;
    }
    // Two rows of one name (two ticked folders' files of the same name) are both kept, the second numbered.
    for (int number = 2; entries.contains(*entry); ++number) {
      std::string numbered = backup::numberedEntryName(*entry, number);
      if (!entries.contains(numbered)) {
        sendLog(formatText("[LAN] В архиве под другим именем: %s → %s", {escapeHtml(*entry), escapeHtml(numbered)}));
        *entry = std::move(numbered);
      }
    }
    if (receive.client.lost()) {
      ++receive.lostRows;
      continue;
    }
    std::string local = platform::joinPath(*folder, std::to_string(i + 1));
    downloaded.push_back(local);
    if (auto failed = receiveRow(*platform_.store, receive.client, row.RelPath, local, expectedSizeOf(row), receive.verify)) {
      receive.skipped.push_back({row.RelPath, *failed});
      continue;
    }
    if (nettransfer::rowKind(row.RelPath) == nettransfer::RowKind::Registry) {
      // A restore reads an archive's registry files as naming C:\Users\<old user>, as a local archive does.
      (void)registry::rewriteRegFile(platform_, local, {{receive.manifest.SourceUser, archivedProfile}});
    }
    entries.emplace(*entry, local);
    receive.received.push_back(row.RelPath);
    if (std::find(holds.begin(), holds.end(), *tick) == holds.end()) holds.push_back(*tick);
  }

  noteLostRows(receive.skipped, receive.sender, receive.lostRows);
  // No archive of a receive cut short; the downloads go with their folder.
  if (cutByCancel(receive.client, receive.skipped)) {
    logSkipped(receive.skipped);
    sendLog("Отменено пользователем");
    return transferCancelledError();
  }

  backup::Manifest manifest;
  manifest.createdAt = backup::localTimeRfc3339();
  manifest.oldUser = oldUser;
  manifest.sourceOS = kLanSourceOS;
  manifest.fileEntries = std::move(holds);
  backup::PackOptions options;
  options.progress = [this](const std::string& name) {
    sendProgress("Упаковка в .winbak: " + name, 1);
    return true;
  };
  // The rows were checked as they were written to the download folder; what counts is that the archive made of
  // them reads back whole.
  options.verify = receive.verify;
  options.verifying = [this] { sendLog("[LAN] Проверка записанного архива..."); };
  auto written = backup::CreateBackup(platform_, archivePath, entries, password, manifest, options);
  for (const auto& [asked, packed] : written.renamed) {
    sendLog(formatText("[LAN] В архиве под другим именем: %s → %s", {escapeHtml(asked), escapeHtml(packed)}));
  }
  receive.skipped.insert(receive.skipped.end(), std::make_move_iterator(written.skipped.begin()),
                         std::make_move_iterator(written.skipped.end()));
  logSkipped(receive.skipped);
  if (written.error) {
    sendLog(formatText("[LAN] Ошибка записи архива: %v", {escapeHtml(written.error->message())}));
    return written.error;
  }
  receive.verified = static_cast<int64_t>(written.verified);
  if (receive.verify) sendLog(checkCountsText(receive.verified, receive.skipped));
  auto outcome = outcomeOf("Сетевой перенос в архив завершен с пропусками: упаковано %d, пропущено %d",
                           receive.skipped, receive.lostRows, written.packed);
  sendLog(outcome ? escapeHtml(outcome->message()) : std::string("[LAN] Сетевой перенос в .winbak файл успешно завершен!"));
  if (receive.report) {
    generateSummaryReport("Сетевой перенос в .winbak", manifest.fileEntries, receive.skipped, receive.verified);
  }
  return outcome;
}

}  // namespace ferrywise::app
