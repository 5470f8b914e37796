// Who may talk to our loopback listeners: the page opened with the session token, from its own origin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http_server.h"

namespace ferrywise::http {

inline constexpr const char* kTokenHeader = "X-Ferrywise-Token";

class SessionGuard {
 public:
  // Stands before the listener on `port`; the page is served from `pageOrigin` ("http://127.0.0.1:<port>").
  SessionGuard(std::string token, int port, std::string pageOrigin);
  // For the listener that serves the page itself.
  SessionGuard(std::string token, int port);

  // 128 random bits as 32 hexadecimal digits.
  static std::string newToken();

  enum class Verdict { Denied, Granted, GrantedByQueryToken };

  // The Host header must name this listener as 127.0.0.1 or localhost (this defeats DNS rebinding), an
  // Origin header, when present, the page, and the token must come with the X-Ferrywise-Token header, the
  // session cookie or, where `queryTokenAccepted`, the query parameter "token".
  Verdict admit(const HttpRequest& request, bool queryTokenAccepted) const;

  const std::string& token() const { return token_; }
  const std::string& pageOrigin() const { return pageOrigin_; }
  // Named after the page's port: browsers share cookies across ports, so two instances must not share one.
  const std::string& cookieName() const { return cookieName_; }
  // The Set-Cookie value that carries the token.
  std::string sessionCookie() const;

  bool hostAllowed(std::string_view host) const;
  bool originAllowed(std::string_view origin) const;
  bool tokenMatches(std::string_view offered) const;
  // True when the Cookie header holds our session cookie with the right token.
  bool cookieMatches(std::string_view cookieHeader) const;

 private:
  std::string token_;
  std::string pageOrigin_;
  std::string cookieName_;
  std::vector<std::string> hosts_;
  std::vector<std::string> origins_;
};

}  // namespace ferrywise::http
