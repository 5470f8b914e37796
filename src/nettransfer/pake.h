// SPAKE2 over P-256 with SHA-256, HKDF-SHA256 and HMAC-SHA256, as RFC 9382 defines it: two sides that
// share a PIN prove it to each other without sending it, and a recorded exchange gives nothing to try PINs
// against offline. Pure maths on OpenSSL's EC primitives; the frames that carry it live elsewhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrywise::nettransfer::pake {

inline constexpr size_t kScalarSize = 32;
inline constexpr size_t kPointSize = 65;  // SEC1 uncompressed
inline constexpr size_t kMacSize = 32;

inline constexpr const char* kReceiverIdentity = "ferrywise-receiver";
inline constexpr const char* kSenderIdentity = "ferrywise-sender";

// A sends pA = x·P + w·M, B sends pB = y·P + w·N.
enum class Role { A, B };

// w of a PIN: SHA-256 of "ferrywise-pin:" and the PIN, read big-endian and reduced modulo the group order,
// as 32 big-endian bytes.
std::string PinScalar(std::string_view pin);

// What both sides derive once each holds the other's share.
struct Confirmation {
  std::string own;   // the MAC this side sends
  std::string peer;  // the MAC the other side must send
  std::string key;   // Ke, the shared secret

  // Compared in constant time.
  bool peerConfirms(std::string_view mac) const;
};

// One side of one exchange; its secret scalar lives only as long as it does.
class Exchange {
 public:
  // A fresh secret scalar from the system's random source.
  static Result<Exchange> start(Role role, std::string_view w, std::string_view idA, std::string_view idB);
  // A given secret scalar (32 big-endian bytes): the RFC's vectors fix it.
  static Result<Exchange> startWith(Role role, std::string_view w, std::string_view scalar, std::string_view idA,
                                    std::string_view idB);
  ~Exchange();
  Exchange(Exchange&&) noexcept;
  Exchange& operator=(Exchange&&) noexcept;

  // This side's share, to send.
  const std::string& share() const { return share_; }
  // Takes the other side's share, refused unless it is a point of the curve other than the identity, and
  // derives the confirmations with `aad` bound into their keys.
  Result<Confirmation> finish(std::string_view peerShare, std::string_view aad) const;

 private:
  struct State;
  explicit Exchange(std::unique_ptr<State> state, std::string share);
  std::unique_ptr<State> state_;
  std::string share_;
};

}  // namespace ferrywise::nettransfer::pake
