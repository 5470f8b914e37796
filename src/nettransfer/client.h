// The receiving PC's side of the LAN transfer: one admitted connection to a sending PC's server, used by one
// thread at a time for one request after another.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "nettransfer/records.h"
#include "nettransfer/tls_connection.h"
#include "platform/environment.h"

namespace ferrywise::nettransfer {

inline constexpr std::chrono::milliseconds kConnectLimit{5000};
// How long the receiver waits for any answer of the sender (the handshake's, a request's, a file's next chunk).
inline constexpr std::chrono::milliseconds kAnswerSilenceLimit{30'000};
inline constexpr const char* kSenderSilent = "другой ПК не отвечает";
inline constexpr const char* kServerStatusIdle = "server_status_idle";
inline constexpr const char* kSenderClosed = "отправитель закрыл соединение: сервер остановлен или перезапущен";
// What every wait of a cancelled client ends with (of kind Cancelled).
inline constexpr const char* kCancelled = "отменено";

// The one error a manifest request gives while the server prepares its selection; told apart by
// isScanningError, not by its text.
const Error& ScanningError();
bool isScanningError(const Error& error);

using ChunkCallback = std::function<Status(std::string_view chunk)>;
using StatusCallback = std::function<void(const std::string& status)>;

class Client;

// A cancel given from another thread to the client of one operation: it closes the client's connection under
// its wait, at once or as soon as the client watches it, and every later wait of that client ends as cancelled.
class Cancellation {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  friend class Client;
  void hold(std::shared_ptr<TlsConnection> connection);

  std::atomic<bool> cancelled_{false};
  std::mutex lock_;
  std::shared_ptr<TlsConnection> connection_;
};

struct ConnectResult {
  std::unique_ptr<Client> client;         // only after the PIN was accepted
  std::optional<HandshakeResp> response;  // whenever the server answered in form
  Status error;
};

// `environment` names this computer and user to the server.
ConnectResult ConnectAndAuth(const platform::Environment& environment, std::string_view host, int port,
                             std::string_view pin);

class Client {
 public:
  explicit Client(std::shared_ptr<TlsConnection> connection) : conn_(std::move(connection)) {}
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<std::string> RequestStatus();
  Result<ManifestResp> RequestManifest();
  // Waits for the manifest the server pushes once its selection is ready; status frames on the way go to
  // `onStatus`. Later requests wait without a limit again, however this ends.
  Result<ManifestResp> WaitForManifestPush(std::chrono::milliseconds limit, const StatusCallback& onStatus = {});
  // The row's bytes, chunk by chunk. A failing callback ends the call with its error only once the row's
  // last frame has been read, so that the next request gets its own answer.
  Status FetchFile(const std::string& relPath, const ChunkCallback& onChunk);
  // True once a row's exchange broke off (the connection failed or fell out of step): no later row can come.
  bool lost() const { return lost_; }
  Status Close();
  void setAnswerSilence(std::chrono::milliseconds limit) { silence_ = limit; }
  // From now on `cancel` ends this client's waits for the sender: between two chunks of a row, or while it
  // waits for a pushed manifest.
  void watch(std::shared_ptr<Cancellation> cancel);
  bool cancelled() const { return cancel_ && cancel_->cancelled(); }
  // The sender's certificate hash: a sender that restarted, or another one, has another.
  Result<std::string> senderCertificateHash() const;

 private:
  // The next frame, within `silence` when given; the cancel error once the client was cancelled before or
  // during the read.
  Result<Frame> readFrame(std::optional<std::chrono::milliseconds> silence);
  Result<Frame> readAnswer();

  std::shared_ptr<TlsConnection> conn_;
  std::chrono::milliseconds silence_ = kAnswerSilenceLimit;
  bool lost_ = false;
  std::shared_ptr<Cancellation> cancel_;
};

}  // namespace ferrywise::nettransfer
