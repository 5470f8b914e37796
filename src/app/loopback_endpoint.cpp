/*
 * Serves one route behind a session guard. start() binds a port, builds the guard from it and only
 * then accepts connections; the head callback turns denied requests away with 403, and answer()
 * handles the rest by calling the body source.
 */
#include "app/loopback_endpoint.h"

namespace ferrywise::app {

LoopbackEndpoint::LoopbackEndpoint(BodySource body, std::string pageOrigin, std::string token)
    : body_(std::move(body)), pageOrigin_(std::move(pageOrigin)), token_(std::move(token)) {}

LoopbackEndpoint::~LoopbackEndpoint() {
  if (server_) server_->stop();
}

int LoopbackEndpoint::start() {
  server_ = std::make_unique<http::HttpServer>(
      http::HttpLimits{},
      [this](const http::HttpRequest& head) -> std::optional<http::HttpResponse> {
        if (guard_->admit(head, true) == http::SessionGuard::Verdict::Denied) {
          return http::HttpResponse::text(403, "");
        }
        return std::nullopt;
      },
      [this](const http::HttpRequest& request) { return answer(request); });
  auto port = server_->listen();
  if (!port) {
    // Dropping the server here leaves the object as it was before start().
    server_.reset();
    return 0;
  }
  // The head callback dereferences guard_ unchecked, so the guard must exist before
  // startAccepting().
  guard_ = std::make_unique<http::SessionGuard>(token_, *port, pageOrigin_);
  server_->startAccepting();
  return *port;
}

http::HttpResponse LoopbackEndpoint::answer(const http::HttpRequest& request) const {
  // Tested first, so that a wrong path never runs the body source.
  if (request.path != kLanTargetRoute) return http::HttpResponse::text(404, "");
  http::HttpResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", pageOrigin_);
  response.headers.emplace_back("Cache-Control", "no-store");
  response.contentType = "application/json; charset=utf-8";
  response.body = body_();
  if (response.body.empty()) response.status = 204;
  return response;
}

}  // namespace ferrywise::app
