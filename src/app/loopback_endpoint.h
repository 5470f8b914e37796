// The loopback HTTP endpoint that hands the page the tree received from a LAN peer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "http/http_server.h"
#include "http/session_guard.h"

namespace ferrywise::app {

inline constexpr const char* kLanTargetRoute = "/lan-target-system";

class LoopbackEndpoint {
 public:
  using BodySource = std::function<std::string()>;

  // `body` is read per request; an empty body answers 204. Requests pass the page's session guard, with the
  // token also accepted as the query parameter "token".
  LoopbackEndpoint(BodySource body, std::string pageOrigin, std::string token);
  ~LoopbackEndpoint();
  LoopbackEndpoint(const LoopbackEndpoint&) = delete;
  LoopbackEndpoint& operator=(const LoopbackEndpoint&) = delete;

  // Listens on 127.0.0.1 with a port the system picks and serves in the background; 0 when it cannot listen.
  int start();

 private:
  http::HttpResponse answer(const http::HttpRequest& request) const;

  BodySource body_;
  std::string pageOrigin_;
  std::string token_;
  std::unique_ptr<http::SessionGuard> guard_;  // made once the port is known
  std::unique_ptr<http::HttpServer> server_;
};

}  // namespace ferrywise::app
