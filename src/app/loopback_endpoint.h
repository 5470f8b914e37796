// The loopback HTTP endpoint that hands the page the tree received from a LAN peer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace ferrywise::app {

inline constexpr const char* kLanTargetRoute = "/lan-target-system";

class LoopbackEndpoint {
 public:
  using BodySource = std::function<std::string()>;

  // `body` is read per request; an empty body answers 204. Requests must carry `token`
  // (header X-Ferrywise-Token or query parameter "token").
  LoopbackEndpoint(BodySource body, std::string allowedOrigin, std::string token);
  ~LoopbackEndpoint();
  LoopbackEndpoint(const LoopbackEndpoint&) = delete;
  LoopbackEndpoint& operator=(const LoopbackEndpoint&) = delete;

  // Listens on 127.0.0.1 with a port the system picks and serves in the background; 0 when it cannot listen.
  int start();

 private:
  BodySource body_;
  std::string allowedOrigin_;
  std::string token_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace ferrywise::app
