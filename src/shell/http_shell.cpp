/*
 * Runs the local HTTP server behind the program's window and maps its requests to assets,
 * operations, folder listings, dialog answers and the event stream. A request head goes through
 * admit() and an admitted request through route(). Events and dialogs travel the other way: they
 * are queued on the hub, and the response made by eventStream() writes them out. A dialog is
 * therefore a round trip, sent as an event and answered by a later POST while the asking thread
 * waits.
 */
#include "shell/http_shell.h"

#include "platform/json.h"
#include "shell/embedded_assets.h"
#include "shell/folder_listing.h"

namespace ferrywise::shell {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kPathBodyExpected = "ожидается объект JSON с полем path";
constexpr const char* kTooDeep = "слишком глубокая вложенность JSON";
constexpr const char* kTooManyValues = "слишком много значений в JSON";
constexpr auto kStreamHeartbeat = std::chrono::milliseconds(1000);

// The match is case-sensitive, and an unknown suffix falls back to plain bytes. Responses carry
// nosniff, so browsers go by this type: a new kind of asset needs its own line here.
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

http::HttpResponse assetAnswer(std::string_view path) {
  for (const auto& asset : embeddedAssets()) {
    if (asset.path == path) return http::HttpResponse::text(200, std::string(asset.content), contentTypeOf(asset.path));
  }
  return http::HttpResponse::text(404, "Not Found");
}

http::HttpResponse jsonAnswer(const Json& body, int status = 200) {
  return http::HttpResponse::text(status, toJsonText(body), kJsonType);
}

// The body as JSON, or the {"error"} answer to give instead.
Result<Json> parseBody(std::string_view body, const char* invalidMessage) {
  switch (checkJsonBounds(body, kMaxJsonDepth, kMaxJsonValues)) {
    case JsonBounds::TooDeep: return Error(kTooDeep);
    case JsonBounds::TooManyValues: return Error(kTooManyValues);
    case JsonBounds::Within: break;
  }
  // With exceptions turned off, malformed text comes back as a discarded value, which has to be
  // checked before any other use.
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) return Error(invalidMessage);
  return parsed;
}

// The "path" of a body that must be {"path": "<text>"}.
Result<std::string> pathFromBody(std::string_view body) {
  auto parsed = parseBody(body, kPathBodyExpected);
  if (!parsed) return parsed.error();
  // The order of the tests matters: operator[] on a non-const object would insert a null for a
  // missing key, so contains() comes first.
  if (!parsed->is_object() || !parsed->contains("path") || !(*parsed)["path"].is_string()) {
    return Error(kPathBodyExpected);
  }
  return (*parsed)["path"].get<std::string>();
}

// The name after `prefix` when it is one path element of the allowed characters.
std::optional<std::string> nameAfter(std::string_view path, std::string_view prefix, bool allowDash) {
  // A bare prefix has no name and gives none. The character check also rejects a further slash, so
  // "/rpc/a/b" fails, while "/shell/dialog/a-1" passes only with allowDash.
  if (path.substr(0, prefix.size()) != prefix || path.size() == prefix.size()) return std::nullopt;
  std::string_view name = path.substr(prefix.size());
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              (allowDash && c == '-');
    if (!ok) return std::nullopt;
  }
  return std::string(name);
}

// Called for routed responses and for the refusals of admit(), which never reach route().
void addCommonHeaders(http::HttpResponse& response) {
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
}

}  // namespace

// dialogs_ works on events_ by reference, so events_ must stay declared before it in the class.
HttpShell::HttpShell(app::App& app, std::chrono::milliseconds pageReloadGrace)
    : app_(app), rpc_(app), dialogs_(events_, pageReloadGrace) {}

HttpShell::~HttpShell() { stop(); }

Status HttpShell::start() {
  http::HttpLimits limits;
  limits.maxBodyBytes = kMaxRequestBytes;
  server_ = std::make_unique<http::HttpServer>(
      limits, [this](const http::HttpRequest& head) { return admit(head); },
      [this](const http::HttpRequest& request) {
        http::HttpResponse response = route(request);
        addCommonHeaders(response);
        return response;
      });
  // The guard is built from the port, which is known only after listening. Accepting starts last
  // because admit() and route() use guard_ without a null check.
  auto port = server_->listen();
  if (!port) {
    server_.reset();
    return Error("не удалось открыть порт на 127.0.0.1 для окна программы");
  }
  port_ = *port;
  // An exception while the token or the guard is made becomes an error Status. The server is
  // dropped first, so a later stop() finds nothing to do.
  try {
    guard_ = std::make_unique<http::SessionGuard>(http::SessionGuard::newToken(), port_);
  } catch (const std::exception& e) {
    server_.reset();
    return Error(e.what());
  }
  server_->startAccepting();
  return std::nullopt;
}

void HttpShell::stop() {
  if (!server_) return;
  // Set before the streams are closed: a stream opened after closeAll() has taken its list is not
  // closed by it, but ends at its next read of this flag. Waiting dialogs are then released, so
  // that the calls blocked in them can return before the server is stopped. The flag is not
  // cleared again.
  stopping_ = true;
  events_.closeAll();
  dialogs_.cancelAll();
  server_->stop();
  server_.reset();
}

// Needs a successful start(), as guard_ is null before it; pageOrigin() and sessionToken() return
// empty text in that case.
std::string HttpShell::pageUrl() const { return guard_->pageOrigin() + "/?token=" + guard_->token(); }

std::string HttpShell::pageOrigin() const { return guard_ ? guard_->pageOrigin() : std::string(); }

std::string HttpShell::sessionToken() const { return guard_ ? guard_->token() : std::string(); }

void HttpShell::sendEvent(std::string_view name, const Json& payload) {
  events_.publish(std::string(name), toJsonText(payload));
}

// Blocks the calling thread until the dialog is answered, cancelled or given up for lack of a
// page, as do the two methods below.
Result<std::string> HttpShell::openFileDialog(const app::DialogRequest& request) {
  return dialogs_.ask("open-file", request);
}

Result<std::string> HttpShell::saveFileDialog(const app::DialogRequest& request) {
  return dialogs_.ask("save-file", request);
}

Result<std::string> HttpShell::openFolderDialog(const app::DialogRequest& request) {
  return dialogs_.ask("open-folder", request);
}

// No value means the request may go on. GET / is marked as the first load because the session
// cookie is handed out only in the answer to it.
std::optional<http::HttpResponse> HttpShell::admit(const http::HttpRequest& head) const {
  bool firstLoad = head.method == "GET" && head.path == "/";
  if (guard_->admit(head, firstLoad) != http::SessionGuard::Verdict::Denied) return std::nullopt;
  http::HttpResponse refusal = http::HttpResponse::text(403, "Forbidden");
  addCommonHeaders(refusal);
  return refusal;
}

// A failed operation, a bad body or an unreadable folder is answered with status 200 and
// {"error"}; 404 is kept for unknown paths, operations and dialogs.
http::HttpResponse HttpShell::route(const http::HttpRequest& request) {
  const std::string& path = request.path;
  if (request.method == "GET") {
    if (path == "/") {
      http::HttpResponse page = assetAnswer("/index.html");
      auto offered = request.queryParam("token");
      // The cookie is set only when the query offers the right token; the page itself is returned
      // either way.
      if (offered && guard_->tokenMatches(*offered)) page.headers.emplace_back("Set-Cookie", guard_->sessionCookie());
      return page;
    }
    if (path == "/events") return eventStream();
    // Only an exact name of an embedded asset matches, so any single path element may be looked up.
    if (path.find('/', 1) == std::string::npos) return assetAnswer(path);
    return http::HttpResponse::text(404, "Not Found");
  }
  if (request.method != "POST") return http::HttpResponse::text(405, "Method Not Allowed");

  if (path.rfind("/rpc/", 0) == 0) {
    auto operation = nameAfter(path, "/rpc/", false);
    if (!operation) return jsonAnswer(errorAnswer("неизвестная операция: " + path.substr(5)), 404);
    auto arguments = parseBody(request.body, "тело запроса должно быть массивом JSON");
    // Valid JSON of another kind, such as {}, gets the same message as malformed text.
    if (arguments && !arguments->is_array()) arguments = Error("тело запроса должно быть массивом JSON");
    if (!arguments) return jsonAnswer(errorAnswer(arguments.error().message()));
    auto answer = rpc_.call(*operation, *arguments);
    if (!answer) return jsonAnswer(errorAnswer("неизвестная операция: " + *operation), 404);
    return jsonAnswer(*answer);
  }
  if (path == "/shell/list") {
    auto folder = pathFromBody(request.body);
    if (!folder) return jsonAnswer(errorAnswer(folder.error().message()));
    auto listing = listFolderForDialog(*app_.platform().files, *folder);
    if (!listing) return jsonAnswer(errorAnswer(listing.error().message()));
    return jsonAnswer(Json{{"result", *listing}});
  }
  if (auto id = nameAfter(path, "/shell/dialog/", true)) {
    auto chosen = pathFromBody(request.body);
    if (!chosen) return jsonAnswer(errorAnswer(chosen.error().message()));
    // The id matches only while its dialog waits, so an answer that comes after a cancel gets the
    // 404.
    if (!dialogs_.answer(*id, std::move(*chosen))) {
      return jsonAnswer(errorAnswer("диалог не найден или уже закрыт"), 404);
    }
    return jsonAnswer(Json{{"result", nullptr}});
  }
  return http::HttpResponse::text(404, "Not Found");
}

http::HttpResponse HttpShell::eventStream() {
  // Subscribing through dialogs_ and not events_ also queues the dialogs still waiting, so a
  // reloaded page can show them again.
  auto stream = dialogs_.subscribe();
  http::HttpResponse response;
  response.contentType = "text/event-stream";
  response.headers.emplace_back("X-Accel-Buffering", "no");
  response.stream = [this, stream, opened = false]() mutable -> std::optional<std::string> {
    if (stopping_) return std::nullopt;
    if (!opened) {
      opened = true;
      // A line that starts with a colon is a comment in the event-stream format and raises no
      // event in the page. This one goes out at once, without waiting for the first event.
      return std::string(": connected\n\n");
    }
    auto batch = stream->take(kStreamHeartbeat);
    // take() returns an empty batch both on timeout and on close, so this test must come before
    // the keep-alive.
    if (stream->closed()) return std::nullopt;
    // An idle stream still writes, so a page that went away is noticed.
    if (batch.empty()) return std::string(": keep-alive\n\n");
    std::string chunk;
    for (const auto& event : batch) chunk += formatServerSentEvent(event);
    return chunk;
  };
  // Removing the stream from the hub is what lets the grace period for a page reload start once no
  // other stream is left.
  response.onStreamEnd = [this, stream] { events_.unsubscribe(stream); };
  return response;
}

}  // namespace ferrywise::shell
