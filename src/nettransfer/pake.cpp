/*
 * Runs one side of a SPAKE2 exchange on OpenSSL. The PIN becomes a scalar, which together with a
 * random secret scalar gives the share to send; the peer's share then yields a shared point, a
 * transcript hash, and from that the key and two MACs. Both sides must give the same identities in
 * the same order and take opposite roles. Finishing succeeds even when the PINs differ, so the key
 * may be used only after peerConfirms has accepted the peer's MAC.
 */
#include "nettransfer/pake.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/core_names.h>

#include <array>
#include <span>
#include <cstdint>

#include "nettransfer/openssl_support.h"

namespace ferrywise::nettransfer::pake {
namespace {

struct GroupFree {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
  void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
// Wipes the number before freeing it, since w and the secret scalar are held this way.
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
struct BnContextFree {
  void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
using BnContext = std::unique_ptr<BN_CTX, BnContextFree>;

// The RFC's M and N for P-256, compressed.
constexpr std::array<unsigned char, 33> kM{
    0x02, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99,
    0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f};
constexpr std::array<unsigned char, 33> kN{
    0x03, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
    0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49};

constexpr size_t kHashSize = 32;
// The transcript hash splits into two 16-byte halves: the first is the shared key, the second
// feeds the confirmation keys. The 32 bytes derived from the second half split the same way, one
// MAC key per role.
constexpr size_t kHalfHash = kHashSize / 2;

// Call it right after the failing OpenSSL call, since it reports the reason queued last.
Error computeError() { return opensslError("ошибка вычисления обмена ключами"); }

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

Bignum bignumOf(std::string_view bigEndian) {
  return Bignum(BN_bin2bn(bytesOf(bigEndian), static_cast<int>(bigEndian.size()), nullptr));
}

// Takes compressed and uncompressed encodings alike, as the constants are compressed and shares
// are not. Null means the bytes are no valid point or OpenSSL failed.
Point pointOf(const EC_GROUP* group, std::span<const unsigned char> encoded, BN_CTX* context) {
  Point point(EC_POINT_new(group));
  if (!point || EC_POINT_oct2point(group, point.get(), encoded.data(), encoded.size(), context) != 1) return nullptr;
  return point;
}

Result<std::string> encodePoint(const EC_GROUP* group, const EC_POINT* point, BN_CTX* context) {
  std::string encoded(kPointSize, '\0');
  // The identity encodes to a single byte, so the length comparison turns it into an error as
  // well.
  if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, reinterpret_cast<unsigned char*>(encoded.data()),
                         encoded.size(), context) != kPointSize) {
    return computeError();
  }
  return encoded;
}

// The transcript's length prefix: eight bytes, little-endian.
void appendWithLength(std::string& transcript, std::string_view part) {
  uint64_t length = part.size();
  for (int i = 0; i < 8; ++i) transcript.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  transcript.append(part);
}

Result<std::string> sha256(std::string_view data) {
  std::string digest(kHashSize, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
                 nullptr) != 1 ||
      size != kHashSize) {
    return computeError();
  }
  return digest;
}

// HKDF-SHA256 with no salt.
Result<std::string> hkdf(std::string_view key, std::string_view info, size_t length) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return computeError();
  std::unique_ptr<EVP_KDF_CTX, KdfContextFree> context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) return computeError();
  char digest[] = "SHA256";
  // The parameters only point at the digest name, key and info, so all three must stay alive until
  // the derivation below. A length of 0 makes OpenSSL measure the name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  std::string out(length, '\0');
  if (EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1) {
    return computeError();
  }
  return out;
}

Result<std::string> hmacSha256(std::string_view key, std::string_view data) {
  std::string mac(kMacSize, '\0');
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytesOf(data), data.size(),
            reinterpret_cast<unsigned char*>(mac.data()), &size) ||
      size != kMacSize) {
    return computeError();
  }
  return mac;
}

}  // namespace

struct Exchange::State {
  Role role = Role::A;
  Group group;
  Bignum w;
  Bignum scalar;
  std::string idA;
  std::string idB;
};

Exchange::Exchange(std::unique_ptr<State> state, std::string share)
    : state_(std::move(state)), share_(std::move(share)) {}
// The destructor and moves are defaulted here because unique_ptr needs the complete State to
// delete it, and the header only declares it.
Exchange::~Exchange() = default;
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;

std::string PinScalar(std::string_view pin) {
  std::string input = "ferrywise-pin:";
  input.append(pin);
  std::string w(kScalarSize, '\0');
  auto digest = sha256(input);
  Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  Bignum number = digest ? bignumOf(*digest) : nullptr;
  BnContext context(BN_CTX_new());
  // Fixed-width: w enters the transcript as 32 bytes, leading zeros kept.
  if (!group || !number || !context ||
      BN_nnmod(number.get(), number.get(), EC_GROUP_get0_order(group.get()), context.get()) != 1 ||
      BN_bn2binpad(number.get(), reinterpret_cast<unsigned char*>(w.data()), kScalarSize) != kScalarSize) {
    // The empty string marks a failure; startWith refuses it later because it is not 32 bytes
    // long.
    return {};
  }
  return w;
}

Result<Exchange> Exchange::start(Role role, std::string_view w, std::string_view idA, std::string_view idB) {
  Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  Bignum scalar(BN_new());
  if (!group || !scalar) return computeError();
  // Uniform in [1, order): BN_priv_rand_range draws from the system's random source.
  do {
    if (BN_priv_rand_range(scalar.get(), EC_GROUP_get0_order(group.get())) != 1) {
      return opensslError("ошибка генератора случайных чисел");
    }
  } while (BN_is_zero(scalar.get()));
  std::string bytes(kScalarSize, '\0');
  if (BN_bn2binpad(scalar.get(), reinterpret_cast<unsigned char*>(bytes.data()), kScalarSize) != kScalarSize) {
    return computeError();
  }
  // Goes through the fixed-scalar path so that both ways of starting compute the share with the
  // same code.
  auto exchange = startWith(role, w, bytes, idA, idB);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return exchange;
}

Result<Exchange> Exchange::startWith(Role role, std::string_view w, std::string_view scalar, std::string_view idA,
                                     std::string_view idB) {
  // Both must be full width, leading zeros included, as PinScalar and start produce them.
  if (w.size() != kScalarSize || scalar.size() != kScalarSize) return Error("неверная длина скаляра обмена ключами");
  auto state = std::make_unique<State>();
  state->role = role;
  state->group.reset(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  state->w = bignumOf(w);
  state->scalar = bignumOf(scalar);
  state->idA = std::string(idA);
  state->idB = std::string(idB);
  BnContext context(BN_CTX_new());
  if (!state->group || !state->w || !state->scalar || !context) return computeError();
  const EC_GROUP* group = state->group.get();
  // Each role blinds with its own constant; finish removes the other role's, so the two choices
  // must stay opposite.
  Point blind = pointOf(group, role == Role::A ? kM : kN, context.get());
  Point share(EC_POINT_new(group));
  // x·P + w·M (or y·P + w·N) in one call.
  if (!blind || !share ||
      EC_POINT_mul(group, share.get(), state->scalar.get(), blind.get(), state->w.get(), context.get()) != 1) {
    return computeError();
  }
  auto encoded = encodePoint(group, share.get(), context.get());
  if (!encoded) return encoded.error();
  // The encoded share is kept as well as sent, because finish puts it into the transcript.
  return Exchange(std::move(state), std::move(*encoded));
}

Result<Confirmation> Exchange::finish(std::string_view peerShare, std::string_view aad) const {
  const EC_GROUP* group = state_->group.get();
  BnContext context(BN_CTX_new());
  if (!context) return computeError();
  Error badShare("получено неверное значение обмена ключами");
  // Uncompressed only, on the curve and not the identity (the identity has no 65-byte form).
  if (peerShare.size() != kPointSize || peerShare[0] != 0x04) return badShare;
  Point peer = pointOf(group, std::span(bytesOf(peerShare), peerShare.size()), context.get());
  if (!peer || EC_POINT_is_on_curve(group, peer.get(), context.get()) != 1 ||
      EC_POINT_is_at_infinity(group, peer.get())) {
    return badShare;
  }
  // K = scalar·(peer − w·blind), blind being the other side's M or N; P-256's cofactor is 1.
  Point blind = pointOf(group, state_->role == Role::A ? kN : kM, context.get());
  Point unblinded(EC_POINT_new(group));
  Point shared(EC_POINT_new(group));
  // `unblinded` holds w·blind, then its negative, then the peer's share without its blinding. For
  // A the share y·P + w·N becomes y·P and, times x, xy·P; B reaches the same point from x·P + w·M.
  // If the PINs differ, a multiple of the constant remains and the two sides get different points.
  if (!blind || !unblinded || !shared ||
      EC_POINT_mul(group, unblinded.get(), nullptr, blind.get(), state_->w.get(), context.get()) != 1 ||
      EC_POINT_invert(group, unblinded.get(), context.get()) != 1 ||
      EC_POINT_add(group, unblinded.get(), peer.get(), unblinded.get(), context.get()) != 1 ||
      EC_POINT_mul(group, shared.get(), nullptr, unblinded.get(), state_->scalar.get(), context.get()) != 1) {
    return computeError();
  }
  // The identity would be the same whatever this side's secret scalar is, so it is refused as the
  // peer's fault.
  if (EC_POINT_is_at_infinity(group, shared.get())) return badShare;
  auto k = encodePoint(group, shared.get(), context.get());
  if (!k) return k.error();

  // Named by role, not by own and peer, so that both sides build the same transcript byte for
  // byte.
  const std::string& pA = state_->role == Role::A ? share_ : std::string(peerShare);
  const std::string pB = state_->role == Role::A ? std::string(peerShare) : share_;
  std::string transcript;
  // The order of the six parts is part of the protocol, and a change on one side makes the MACs
  // disagree. With the header's two identities the length is 6·8 + 34 + 3·65 + 32 = 309 bytes.
  appendWithLength(transcript, state_->idA);
  appendWithLength(transcript, state_->idB);
  appendWithLength(transcript, pA);
  appendWithLength(transcript, pB);
  appendWithLength(transcript, *k);
  std::string w(kScalarSize, '\0');
  BN_bn2binpad(state_->w.get(), reinterpret_cast<unsigned char*>(w.data()), kScalarSize);
  appendWithLength(transcript, w);
  OPENSSL_cleanse(w.data(), w.size());

  auto hash = sha256(transcript);
  if (!hash) return hash.error();
  std::string info = "ConfirmationKeys";
  // Different `aad` on the two sides gives different MAC keys, so confirmation fails, although the
  // shared key itself does not depend on it.
  info.append(aad);
  auto confirmationKeys = hkdf(std::string_view(*hash).substr(kHalfHash), info, kHashSize);
  if (!confirmationKeys) return confirmationKeys.error();
  std::string_view keys = *confirmationKeys;
  // The first 16 bytes key A's MAC and the rest key B's. Each side computes both, one to send and
  // one to expect.
  auto macA = hmacSha256(keys.substr(0, kHalfHash), transcript);
  auto macB = hmacSha256(keys.substr(kHalfHash), transcript);
  if (!macA) return macA.error();
  if (!macB) return macB.error();
  Confirmation confirmation;
  confirmation.own = state_->role == Role::A ? *macA : *macB;
  confirmation.peer = state_->role == Role::A ? *macB : *macA;
  confirmation.key = hash->substr(0, kHalfHash);
  // Wiping has to wait until here: `keys` is a view into confirmationKeys, and the shared key is
  // copied out of the hash just above.
  OPENSSL_cleanse(hash->data(), hash->size());
  OPENSSL_cleanse(confirmationKeys->data(), confirmationKeys->size());
  return confirmation;
}

bool Confirmation::peerConfirms(std::string_view mac) const {
  // The lengths must match before the comparison, which reads peer.size() bytes from both. An
  // empty `peer`, as in a Confirmation that was never filled in, confirms nothing, not even an
  // empty MAC.
  return mac.size() == peer.size() && !peer.empty() && CRYPTO_memcmp(mac.data(), peer.data(), peer.size()) == 0;
}

}  // namespace ferrywise::nettransfer::pake
