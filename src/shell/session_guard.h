// Who may talk to the shell: the page that was opened with the session token, from our own origin.
#pragma once

#include <string>
#include <string_view>

namespace ferrywise::shell {

inline constexpr const char* kTokenHeader = "X-Ferrywise-Token";
inline constexpr const char* kSessionCookie = "ferrywise_session";

class SessionGuard {
 public:
  SessionGuard(std::string token, int port);

  // 128 random bits as 32 hexadecimal digits.
  static std::string newToken();

  const std::string& token() const { return token_; }
  std::string origin() const;
  // The Set-Cookie value that carries the token.
  std::string sessionCookie() const;

  // The Host header must name our listener as 127.0.0.1 or localhost; this defeats DNS rebinding.
  bool hostAllowed(std::string_view host) const;
  // An absent Origin is fine (navigation); a present one must be ours.
  bool originAllowed(std::string_view origin) const;
  bool tokenMatches(std::string_view offered) const;
  // True when the Cookie header holds our session cookie with the right token.
  bool cookieMatches(std::string_view cookieHeader) const;

 private:
  std::string token_;
  int port_;
};

}  // namespace ferrywise::shell
