// Finding LAN servers on the network segment: a search broadcasts one UDP request and collects the answers
// for a while; every running server answers with its host name and TCP port. Also this computer's own
// addresses, which the sending user reads out to the receiving one.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "nettransfer/records.h"
#include "nettransfer/server.h"
#include "platform/environment.h"

namespace ferrywise::nettransfer {

// Fixed on both sides; it does not follow the server's TCP port.
inline constexpr int kDiscoveryPort = 8989;
// A longer datagram is cut to this and then fails to decode.
inline constexpr size_t kDiscoveryBufferSize = 1024;

struct DiscoveryOptions {
  int port = kDiscoveryPort;                      // where requests go and where the responder listens
  std::string searchAddress = "255.255.255.255";  // where a search sends its request
  std::string listenAddress = "0.0.0.0";          // where the responder listens
};

// Sends one request and collects answers for the whole `limit`, even after the first one; the servers in
// the order they answered, each address and port once. No answer is no error.
Result<std::vector<DiscoveredServer>> DiscoverServers(std::chrono::milliseconds limit, DiscoveryOptions options = {});

// Answers discovery requests on behalf of a server, on a thread of its own, from `start` to `stop`.
class DiscoveryResponder final : public ServerCompanion {
 public:
  explicit DiscoveryResponder(std::string hostName, DiscoveryOptions options = {});
  ~DiscoveryResponder() override;
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Listens and answers with `serverPort`. A port that cannot be had is an error "Ошибка запуска UDP
  // Listener: ..." for the server to log; the server goes on without discovery. Once.
  Status start(int serverPort) override;
  // Ends the answering thread at once and closes the socket. Repeatable; harmless before `start`.
  void stop() override;

  // The UDP port listened on once started: the one asked for, or the system's choice when that was 0.
  int port() const { return port_; }

 private:
  struct Socket;
  void answerLoop(int serverPort);

  std::string hostName_;
  DiscoveryOptions options_;
  int port_ = 0;
  std::unique_ptr<Socket> socket_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// This computer's IPv4 addresses other than loopback, in the system's order; none when they cannot be read.
std::vector<std::string> GetLocalIPs(const platform::Environment& environment);

}  // namespace ferrywise::nettransfer
