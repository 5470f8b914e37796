// The sending PC's LAN server: admits a receiving PC that knows the PIN, tells it whether the selection is
// ready, answers with the manifest of the served items, streams their bytes, and pushes the manifest to
// clients that wait while the sending user prepares the selection. A thread per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "nettransfer/connection_list.h"
#include "nettransfer/served_items.h"
#include "nettransfer/pin_lockout.h"
#include "nettransfer/receiver_log.h"
#include "nettransfer/scan_state.h"
#include "nettransfer/tls_connection.h"
#include "platform/detached_threads.h"
#include "platform/platform.h"

namespace ferrywise::nettransfer {

using LogCallback = std::function<void(const std::string&)>;

// A connection that has not sent its handshake by then is closed, so silent peers hold no thread.
inline constexpr std::chrono::milliseconds kHandshakeSilenceLimit{30'000};
inline constexpr size_t kFileChunkSize = 65536;

struct ServerOptions {
  std::string listenAddress = "0.0.0.0";
  std::chrono::milliseconds handshakeSilence = kHandshakeSilenceLimit;
  // A client that takes no byte of a frame for this long is dropped.
  std::chrono::milliseconds writeSilence = kWriteSilenceLimit;
};

// Another responder (discovery) started and stopped with the server.
class ServerCompanion {
 public:
  virtual ~ServerCompanion() = default;
  virtual Status start(int serverPort) = 0;
  virtual void stop() = 0;
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  // Use NewServer: connection threads keep the server alive through a shared pointer.
  Server(platform::Platform platform, int port, LogCallback onLog, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Makes the PIN and certificate, listens, starts the discovery responder and the accept thread. Once; a
  // server stopped before it started stays stopped.
  Status Start();
  // Stops accepting and discovery and closes every admitted connection: a new start, with its new PIN, is the
  // only way in again. Repeatable, and safe against a Start running on another thread.
  void Stop();

  // `exportKey` answers the "Registry:" rows; without one they are answered with an error. `leaveOut` names
  // the caches and junk that the folders' rows leave out.
  void SetSelectedItems(std::map<std::string, std::string> flatFiles, std::string sourceUser,
                        std::string targetSystemJson, KeyExporter exportKey = {},
                        std::shared_ptr<const scanner::LeaveOut> leaveOut = nullptr);
  void SetScanStatus(const std::string& status);
  std::string GetScanStatus() const;

  // Set by Start.
  const std::string& PIN() const { return pin_; }
  // The port listened on: the one asked for, or the one the system chose when that was 0.
  int Port() const { return port_; }

  // The server's connection and push threads. They hold the server while they run, so an owner that lets it go
  // waits here for the last of them, and with it for the server's end.
  std::shared_ptr<platform::DetachedThreads> threads() const { return threads_; }

  // The discovery responder, once it exists; started by Start after the listener, stopped by Stop.
  void SetDiscovery(std::unique_ptr<ServerCompanion> discovery) { discovery_ = std::move(discovery); }

 private:
  struct Listener;
  void acceptLoop();
  // `place` counts the connection among those not yet admitted until the PIN admits it.
  void serve(boost::asio::ip::tcp::socket socket, Clock::time_point silenceDeadline,
             ConnectionList<TlsConnection>::Place& place);
  // The name the receiver gave once it proved the PIN; none when it was refused.
  std::optional<std::string> admit(TlsConnection& connection, const Result<Frame>& first);
  void serveRequests(const std::shared_ptr<TlsConnection>& connection, ReceiverLog& receiver);
  void answerManifest(const std::shared_ptr<TlsConnection>& connection);
  void push(const std::vector<std::shared_ptr<TlsConnection>>& connections);
  // Each client on a thread of its own, never the caller's: one that does not read holds up nobody else.
  void sendToEach(const std::vector<std::shared_ptr<TlsConnection>>& connections, FrameType type,
                  std::shared_ptr<const std::string> payload, bool logPush);
  bool answerFile(TlsConnection& connection, const std::string& payload, ReceiverLog& receiver);
  // Sends the file's bytes and the end frame, or an error frame; false when the connection failed.
  // Only the file itself is opened, unless `throughLink`: the path is a link the sending user selected.
  bool sendFile(TlsConnection& connection, const std::string& path, ReceiverLog& receiver, bool throughLink = false);
  bool sendRegistryExport(TlsConnection& connection, const ServedItems& items, const std::string& keyPath,
                          ReceiverLog& receiver);
  void log(const std::string& line) const { onLog_(line); }
  std::shared_ptr<const ServedItems> selected() const { return std::atomic_load(&selected_); }

  platform::Platform platform_;
  int port_;
  LogCallback onLog_;
  ServerOptions options_;
  std::string pin_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<ServerCompanion> discovery_;
  // Start and Stop one at a time: a Stop that overlaps a Start waits for it, then ends what it started.
  std::mutex lifecycle_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<platform::DetachedThreads> threads_ = std::make_shared<platform::DetachedThreads>();
  std::thread acceptThread_;
  std::shared_ptr<const ServedItems> selected_;
  // One export at a time: another profile's hive is mounted under one fixed name.
  std::mutex exportLock_;
  ScanState<TlsConnection> scan_;
  ConnectionList<TlsConnection> connections_;
  PinLockout lockout_;
};

// A stopped server with status "idle" and nothing to serve; a log callback that does nothing when none is given.
std::shared_ptr<Server> NewServer(platform::Platform platform, int port, LogCallback onLog, ServerOptions options = {});

}  // namespace ferrywise::nettransfer
