/*
 * Decides whether a request to a loopback listener may go on, by its Host, its Origin and a shared
 * token. The constructor derives the accepted hosts from the listener's port, but the accepted
 * origins and the cookie's name from the page's port, as the two may differ. admit settles host
 * and origin before it looks for the token in the header, the cookie and, where permitted, the
 * query. Whichever way the token comes, tokenMatches compares it.
 */
#include "http/session_guard.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "platform/secret_compare.h"

namespace ferrywise::http {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kLoopbackHost = "127.0.0.1:";
constexpr std::string_view kLocalHost = "localhost:";

// The same authority under both names a browser may use for loopback.
std::vector<std::string> loopbackAliases(std::string_view port) {
  return {std::string(kLoopbackHost) + std::string(port), std::string(kLocalHost) + std::string(port)};
}

std::string_view portOf(std::string_view origin) {
  size_t colon = origin.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : origin.substr(colon + 1);
}

}  // namespace

SessionGuard::SessionGuard(std::string token, int port, std::string pageOrigin)
    : token_(std::move(token)), pageOrigin_(std::move(pageOrigin)), hosts_(loopbackAliases(std::to_string(port))) {
  // Read from the member, since the parameter has been moved from. A page on port 8123 gives the
  // cookie name ferrywise_session_8123.
  std::string_view pagePort = portOf(pageOrigin_);
  cookieName_ = "ferrywise_session_" + std::string(pagePort);
  for (const auto& authority : loopbackAliases(pagePort)) origins_.push_back(std::string(kHttp) + authority);
}

SessionGuard::SessionGuard(std::string token, int port)
    : SessionGuard(std::move(token), port, std::string(kHttp) + std::string(kLoopbackHost) + std::to_string(port)) {}

std::string SessionGuard::newToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("нет источника случайных чисел");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3f becomes "3f".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

SessionGuard::Verdict SessionGuard::admit(const HttpRequest& request, bool queryTokenAccepted) const {
  if (!hostAllowed(request.header("Host")) || !originAllowed(request.header("Origin"))) return Verdict::Denied;
  if (tokenMatches(request.header(kTokenHeader)) || cookieMatches(request.header("Cookie"))) return Verdict::Granted;
  // Tried last, so a request that also has a good header or cookie gets plain Granted.
  if (queryTokenAccepted) {
    auto offered = request.queryParam("token");
    if (offered && tokenMatches(*offered)) return Verdict::GrantedByQueryToken;
  }
  return Verdict::Denied;
}

std::string SessionGuard::sessionCookie() const {
  return cookieName_ + "=" + token_ + "; Path=/; SameSite=Strict; HttpOnly";
}

bool SessionGuard::hostAllowed(std::string_view host) const {
  return std::find(hosts_.begin(), hosts_.end(), host) != hosts_.end();
}

bool SessionGuard::originAllowed(std::string_view origin) const {
  // An absent Origin reads as empty and passes; the literal "null" a browser may send is not in
  // the list and is refused.
  if (origin.empty()) return true;
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

bool SessionGuard::tokenMatches(std::string_view offered) const {
  return !offered.empty() && platform::secretsEqual(offered, token_);
}

bool SessionGuard::cookieMatches(std::string_view header) const {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(pos, end - pos);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    // A pair with the right name but a wrong value does not end the search, as a later duplicate
    // may hold the token.
    if (eq != std::string_view::npos && pair.substr(0, eq) == cookieName_ && tokenMatches(pair.substr(eq + 1))) {
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace ferrywise::http
