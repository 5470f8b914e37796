#include "app/loopback_endpoint.h"

#include <httplib.h>

#include "app/http_server_support.h"
#include "platform/secret_compare.h"

namespace ferrywise::app {

LoopbackEndpoint::LoopbackEndpoint(BodySource body, std::string allowedOrigin, std::string token)
    : body_(std::move(body)), allowedOrigin_(std::move(allowedOrigin)), token_(std::move(token)) {}

LoopbackEndpoint::~LoopbackEndpoint() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

int LoopbackEndpoint::start() {
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new ThreadPerTaskQueue(); };
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.path != kLanTargetRoute) {
      res.status = 404;
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Content-Type", "application/json; charset=utf-8");
    res.set_header("Access-Control-Allow-Origin", allowedOrigin_);
    std::string offered = req.has_header("X-Ferrywise-Token") ? req.get_header_value("X-Ferrywise-Token")
                                                              : req.get_param_value("token");
    if (!platform::secretsEqual(offered, token_)) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string body = body_();
    if (body.empty()) {
      res.status = 204;
    } else {
      res.status = 200;
      res.body = std::move(body);
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    server_.reset();
    return 0;
  }
  thread_ = serveInBackground(*server_);
  return port;
}

}  // namespace ferrywise::app
