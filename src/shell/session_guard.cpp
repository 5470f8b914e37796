/*
 * Makes the session token and compares what a request offers with that token and the listener's
 * port. The checks are independent and change nothing, so the caller decides which of them a
 * request must pass.
 */
#include "shell/session_guard.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "platform/secret_compare.h"

namespace ferrywise::shell {
namespace {

std::string loopbackAuthority(std::string_view host, int port) {
  std::string text(host);
  text += ':';
  text += std::to_string(port);
  return text;
}

}  // namespace

SessionGuard::SessionGuard(std::string token, int port) : token_(std::move(token)), port_(port) {}

std::string SessionGuard::newToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("нет источника случайных чисел");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Each byte gives two digits, high half first: 0x3f becomes "3f".
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::string SessionGuard::origin() const { return "http://" + loopbackAuthority("127.0.0.1", port_); }

std::string SessionGuard::sessionCookie() const {
  return std::string(kSessionCookie) + "=" + token_ + "; Path=/; SameSite=Strict; HttpOnly";
}

bool SessionGuard::hostAllowed(std::string_view host) const {
  // The port is part of the exact match: with port 8080, "localhost:8080" passes and "localhost"
  // does not.
  return host == loopbackAuthority("127.0.0.1", port_) || host == loopbackAuthority("localhost", port_);
}

bool SessionGuard::originAllowed(std::string_view origin) const {
  if (origin.empty()) return true;
  return origin == "http://" + loopbackAuthority("127.0.0.1", port_) ||
         origin == "http://" + loopbackAuthority("localhost", port_);
}

bool SessionGuard::tokenMatches(std::string_view offered) const { return platform::secretsEqual(offered, token_); }

// Walks the pairs between semicolons. In "a=1; ferrywise_session=T" the second pair starts with a
// space, which is trimmed before its name is compared. A wrong value does not end the search, so a
// later pair of the same name can still match.
bool SessionGuard::cookieMatches(std::string_view header) const {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(pos, end - pos);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == kSessionCookie && tokenMatches(pair.substr(eq + 1))) {
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace ferrywise::shell
