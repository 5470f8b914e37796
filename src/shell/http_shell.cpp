#include "shell/http_shell.h"

#include <httplib.h>

#include "app/http_server_support.h"
#include "shell/embedded_assets.h"
#include "shell/folder_listing.h"

namespace ferrywise::shell {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kPathBodyExpected = "ожидается объект JSON с полем path";
constexpr auto kStreamHeartbeat = std::chrono::seconds(1);

std::string contentTypeOf(std::string_view path) {
  auto endsWith = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".png")) return "image/png";
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

const EmbeddedAsset* findAsset(std::string_view path) {
  for (const auto& asset : embeddedAssets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

void answerJson(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(scanner::toJsonText(body), kJsonType);
}

// The "path" of a body that must be {"path": "<text>"}; none when it is anything else.
std::optional<std::string> pathFromBody(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("path") || !parsed["path"].is_string()) return std::nullopt;
  return parsed["path"].get<std::string>();
}

}  // namespace

HttpShell::HttpShell(app::App& app) : app_(app), rpc_(app), dialogs_(events_) {
  events_.setOnLastGone([this] { dialogs_.cancelAll(); });
}

HttpShell::~HttpShell() { stop(); }

Status HttpShell::start() {
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new app::ThreadPerTaskQueue(); };
  server_->set_payload_max_length(kMaxRequestBytes);
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    server_.reset();
    return Error("не удалось открыть порт на 127.0.0.1 для окна программы");
  }
  port_ = port;
  try {
    guard_ = std::make_unique<SessionGuard>(SessionGuard::newToken(), port_);
  } catch (const std::exception& e) {
    server_.reset();
    return Error(e.what());
  }
  installRoutes();
  thread_ = app::serveInBackground(*server_);
  return std::nullopt;
}

void HttpShell::stop() {
  if (!server_) return;
  stopping_ = true;
  events_.closeAll();
  dialogs_.cancelAll();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

std::string HttpShell::pageUrl() const { return guard_->origin() + "/?token=" + guard_->token(); }

std::string HttpShell::pageOrigin() const { return guard_ ? guard_->origin() : std::string(); }

std::string HttpShell::sessionToken() const { return guard_ ? guard_->token() : std::string(); }

void HttpShell::sendEvent(std::string_view name, const nlohmann::ordered_json& payload) {
  events_.publish(std::string(name), scanner::toJsonText(payload));
}

Result<std::string> HttpShell::openFileDialog(const app::DialogRequest& request) {
  return dialogs_.ask("open-file", request);
}

Result<std::string> HttpShell::saveFileDialog(const app::DialogRequest& request) {
  return dialogs_.ask("save-file", request);
}

Result<std::string> HttpShell::openFolderDialog(const app::DialogRequest& request) {
  return dialogs_.ask("open-folder", request);
}

void HttpShell::installRoutes() {
  using httplib::Request;
  using httplib::Response;
  using Handled = httplib::Server::HandlerResponse;

  server_->set_pre_routing_handler([this](const Request& req, Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    bool allowed = guard_->hostAllowed(req.get_header_value("Host")) &&
                   guard_->originAllowed(req.get_header_value("Origin"));
    if (allowed) {
      bool firstLoad = req.method == "GET" && req.path == "/" && req.has_param("token");
      if (firstLoad) {
        allowed = guard_->tokenMatches(req.get_param_value("token"));
        if (allowed) res.set_header("Set-Cookie", guard_->sessionCookie());
      } else {
        allowed = guard_->cookieMatches(req.get_header_value("Cookie")) ||
                  guard_->tokenMatches(req.get_header_value(kTokenHeader));
      }
    }
    if (!allowed) {
      res.status = 403;
      res.set_content("Forbidden", "text/plain; charset=utf-8");
      return Handled::Handled;
    }
    return Handled::Unhandled;
  });

  auto serveAsset = [](std::string_view path, Response& res) {
    const EmbeddedAsset* asset = findAsset(path);
    if (!asset) {
      res.status = 404;
      return;
    }
    res.set_content(std::string(asset->content), contentTypeOf(asset->path).c_str());
  };
  server_->Get("/", [serveAsset](const Request&, Response& res) { serveAsset("/index.html", res); });

  server_->Post(R"(/rpc/([A-Za-z0-9_]+))", [this](const Request& req, Response& res) {
    Json arguments = Json::parse(req.body, nullptr, false);
    if (arguments.is_discarded() || !arguments.is_array()) {
      answerJson(res, errorAnswer("тело запроса должно быть массивом JSON"));
      return;
    }
    auto answer = rpc_.call(req.matches[1].str(), arguments);
    if (!answer) {
      answerJson(res, errorAnswer("неизвестная операция: " + req.matches[1].str()), 404);
      return;
    }
    answerJson(res, *answer);
  });

  server_->Get("/events", [this](const Request&, Response& res) {
    auto stream = events_.subscribe();
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, opened = false](size_t, httplib::DataSink& sink) mutable {
          if (stopping_) return false;
          std::string chunk;
          if (!opened) {
            opened = true;
            chunk = ": connected\n\n";
          } else {
            auto batch = stream->take(std::chrono::duration_cast<std::chrono::milliseconds>(kStreamHeartbeat));
            if (stream->closed()) return false;
            // An idle stream still writes, so a page that went away is noticed.
            if (batch.empty()) chunk = ": keep-alive\n\n";
            for (const auto& event : batch) chunk += formatServerSentEvent(event);
          }
          return sink.write(chunk.data(), chunk.size());
        },
        [this, stream](bool) { events_.unsubscribe(stream); });
  });

  server_->Post("/shell/list", [this](const Request& req, Response& res) {
    auto path = pathFromBody(req.body);
    if (!path) {
      answerJson(res, errorAnswer(kPathBodyExpected));
      return;
    }
    auto listing = listFolderForDialog(*app_.platform().files, *path);
    if (!listing) {
      answerJson(res, errorAnswer(listing.error().message()));
      return;
    }
    answerJson(res, Json{{"result", *listing}});
  });

  server_->Post(R"(/shell/dialog/([A-Za-z0-9_\-]+))", [this](const Request& req, Response& res) {
    auto path = pathFromBody(req.body);
    if (!path) {
      answerJson(res, errorAnswer(kPathBodyExpected));
      return;
    }
    if (!dialogs_.answer(req.matches[1].str(), std::move(*path))) {
      answerJson(res, errorAnswer("диалог не найден или уже закрыт"), 404);
      return;
    }
    answerJson(res, Json{{"result", nullptr}});
  });

  // Last: routes are tried in order, and this one would take "/events".
  server_->Get(R"(/([A-Za-z0-9_.\-]+))",
               [serveAsset](const Request& req, Response& res) { serveAsset("/" + req.matches[1].str(), res); });

  server_->set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    answerJson(res, errorAnswer("внутренняя ошибка оболочки"), 500);
  });
}

}  // namespace ferrywise::shell
