/*
 * Runs both sides of a PIN-based key exchange in one process and checks when they agree. A typical
 * test makes an A and a B exchange, hands each side's share to the other's finish(), and then
 * hands each result's own MAC to the other's peerConfirms(). startWith() takes a given secret
 * number, so its output can be compared with fixed vectors, while start() draws a fresh one. A
 * different PIN or different additional data shows up only at peerConfirms(), because finish()
 * still succeeds; finish() itself fails on shares that are no usable curve point.
 */
#include "nettransfer/pake.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrywise::nettransfer::pake {
namespace {

// Takes two digits at a time; an odd last digit is dropped, and stoi throws on a pair that holds
// no hex number. An empty string gives no bytes.
std::string unhex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string hexOf(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The loop variable is unsigned because a plain char from 0x80 up may be negative, and byte >> 4
  // would then index before the table.
  for (unsigned char byte : bytes) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

// The identities are plain text and the rest is hex. One side starts from w and x, the other from
// w and y; pA and pB are compared with the shares, ke with the key on both sides, and the last two
// with each side's own MAC.
struct Vector {
  const char* idA;
  const char* idB;
  const char* w;
  const char* x;
  const char* pA;
  const char* y;
  const char* pB;
  const char* ke;
  const char* confirmA;
  const char* confirmB;
};

// RFC 9382, appendix B: P256-SHA256-HKDF-HMAC-SHA256 with no additional data.
const Vector kRfcVectors[] = {
    {"server", "client", "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
     "43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729",
     "04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be6627"
     "66e1eeb4116988ede5f912c",
     "dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be",
     "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155cf8f"
     "1543ceca528afb591a1e0b7",
     "0e0672dc86f8e45565d338b0540abe69", "58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0",
     "d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b"},
    {"", "client", "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
     "403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b",
     "04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be6962498834078262caa5b"
     "441ecfa9d4a9485720e918a",
     "903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065",
     "04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c64565560cb5671f"
     "696048050ca66ca5f8cc7fc",
     "642f05c473c2cd79909f9a841e2f30a7", "47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b",
     "3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df"},
    {"server", "", "626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c254",
     "07adb3db6bc623d3399726bfdbfd3d15a58ea776ab8a308b00392621291f9633",
     "04f88fb71c99bfffaea370966b7eb99cd4be0ff1a7d335caac4211c4afd855e2e15a873b298503ad8ba1d9cbb9a392d2ba309b48bfd"
     "7879aefd0f2cea6009763b0",
     "b6a4fc8dbb629d4ba51d6f91ed1532cf87adec98f25dd153a75accafafedec16",
     "040c269d6be017dccb15182ac6bfcd9e2a14de019dd587eaf4bdfd353f031101e7cca177f8eb362a6e83e7d5e729c0732e1b528879c"
     "086f39ba0f31a9661bd34db",
     "005184ff460da2ce59062c87733c299c", "bc9f9bbe99f26d0b2260e6456e05a86196a3307ec6663a18bf6ac825736533b2",
     "c2370e1bf813b086dff0d834e74425a06e6390f48f5411900276dcccc5a297ec"},
    {"", "", "7bf46c454b4c1b25799527d896508afd5fc62ef4ec59db1efb49113063d70cca",
     "8cef65df64bb2d0f83540c53632de911b5b24b3eab6cc74a97609fd659e95473",
     "04a65b367a3f613cf9f0654b1b28a1e3a8a40387956c8ba6063e8658563890f46ca1ef6a676598889fc28de2950ab8120b79a5ef1ea"
     "4c9f44bc98f585634b46d66",
     "d7a66f64074a84652d8d623a92e20c9675c61cb5b4f6a0063e4648a2fdc02d53",
     "04589f13218822710d98d8b2123a079041052d9941b9cf88c6617ddb2fcc0494662eea8ba6b64692dc318250030c6af045cb738bc81"
     "ba35b043c3dcb46adf6f58d",
     "fc6374762ba5cf11f4b2caa08b2cd1b9", "dfb4db8d48ae5a675963ea5e6c19d98d4ea028d8e898dad96ea19a80ade95dca",
     "d0f0609d1613138d354f7e95f19fb556bf52d751947241e8c7118df5ef0ae175"},
};

// Both sides of each vector: the shares, the shared key and both confirmations.
void expectVector(const Vector& v, std::string_view aad) {
  // Both sides are given the identities in the same order, A's first, whatever their own role. The
  // fixed x and y make the shares repeatable.
  auto a = Exchange::startWith(Role::A, unhex(v.w), unhex(v.x), v.idA, v.idB);
  auto b = Exchange::startWith(Role::B, unhex(v.w), unhex(v.y), v.idA, v.idB);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(hexOf(a->share()), v.pA);
  EXPECT_EQ(hexOf(b->share()), v.pB);
  auto atA = a->finish(b->share(), aad);
  auto atB = b->finish(a->share(), aad);
  ASSERT_TRUE(atA) << atA.error().message();
  ASSERT_TRUE(atB) << atB.error().message();
  EXPECT_EQ(hexOf(atA->key), v.ke);
  EXPECT_EQ(hexOf(atB->key), v.ke);
  EXPECT_EQ(hexOf(atA->own), v.confirmA);
  EXPECT_EQ(hexOf(atB->own), v.confirmB);
  EXPECT_TRUE(atA->peerConfirms(atB->own));
  EXPECT_TRUE(atB->peerConfirms(atA->own));
  EXPECT_FALSE(atA->peerConfirms(atA->own)) << "a side's own MAC never passes as the other's";
}

TEST(LanPake, MatchesTheRfcVectors) {
  for (const auto& vector : kRfcVectors) {
    SCOPED_TRACE(std::string("A='") + vector.idA + "', B='" + vector.idB + "'");
    expectVector(vector, "");
  }
}

TEST(LanPake, MatchesOurOwnVectorWithAnExporterAsAdditionalData) {
  // PIN 123456, our identities, the RFC's first x and y, and a 32-byte exporter value of 0x00..0x1f; the expected
  // values come from a separate plain-integer P-256 computation of the RFC's steps.
  std::string exporter;
  for (int i = 0; i < 32; ++i) exporter.push_back(static_cast<char>(i));
  // Checking the scalar by itself tells a change in how the PIN is turned into a number apart from
  // a change in the exchange, which starts from the same value below.
  std::string w = PinScalar("123456");
  EXPECT_EQ(hexOf(w), "08ba4566dd7e8951b06138e054dc5ba1cfe4014b044939422dc3311d61af943c");
  Vector ours{kReceiverIdentity,
              kSenderIdentity,
              "08ba4566dd7e8951b06138e054dc5ba1cfe4014b044939422dc3311d61af943c",
              kRfcVectors[0].x,
              "04fea4306fd97a413fc5f023a8e783bcacbfc99f5490d7e3851f6905fd2439640c"
              "a50dc3ae483bcf9e63e3e10d96cded0142a341cec91281bfa6f650e91b9e6c4f",
              kRfcVectors[0].y,
              "04047c69acad6c8f1a1d8d9cb05dfa8c7a18de9ab5270dfe74b4324a0707aaac56"
              "321b8f6bab45db0020c405702dbe35bce1e19efacb70ee12bffc30d3f2d67e67",
              "4f7c1dc9744db17ae05434cacd72e3af",
              "063e4203deba0e3009a4b4e92b8158477e6736cb3543e7d5193a37dbe2e6845b",
              "2298355dfef194769f6b00f30e803c4f92fdefe97512a5183356832472bcb4f3"};
  expectVector(ours, exporter);
  // The same exchange with other additional data confirms nothing.
  auto a = Exchange::startWith(Role::A, w, unhex(ours.x), ours.idA, ours.idB);
  auto b = Exchange::startWith(Role::B, w, unhex(ours.y), ours.idA, ours.idB);
  ASSERT_TRUE(a && b);
  auto atA = a->finish(b->share(), exporter);
  // Only B's additional data differs, 32 'x' bytes against the exporter's 32, so the length plays
  // no part in the mismatch.
  auto atB = b->finish(a->share(), std::string(32, 'x'));
  ASSERT_TRUE(atA && atB);
  EXPECT_EQ(atA->key, atB->key) << "the shared key does not depend on the additional data";
  EXPECT_FALSE(atA->peerConfirms(atB->own));
  EXPECT_FALSE(atB->peerConfirms(atA->own));
}

TEST(LanPake, SidesWithDifferentPinsDoNotConfirm) {
  auto a = Exchange::start(Role::A, PinScalar("123456"), kReceiverIdentity, kSenderIdentity);
  // The PINs are one digit apart. finish() below still succeeds on both sides, so code that stops
  // at its result would not notice a wrong PIN; peerConfirms() must be asked.
  auto b = Exchange::start(Role::B, PinScalar("123457"), kReceiverIdentity, kSenderIdentity);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->share(), b->share());
  auto atA = a->finish(b->share(), "aad");
  auto atB = b->finish(a->share(), "aad");
  ASSERT_TRUE(atA && atB);
  EXPECT_NE(atA->key, atB->key);
  EXPECT_FALSE(atA->peerConfirms(atB->own));
  EXPECT_FALSE(atB->peerConfirms(atA->own));
}

TEST(LanPake, FreshExchangesWithTheSamePinConfirmAndDrawNewShares) {
  std::string w = PinScalar("654321");
  auto a = Exchange::start(Role::A, w, kReceiverIdentity, kSenderIdentity);
  // The role, PIN and identities are the same as for a, so only the freshly drawn number can make
  // the shares differ. This exchange is never finished.
  auto again = Exchange::start(Role::A, w, kReceiverIdentity, kSenderIdentity);
  auto b = Exchange::start(Role::B, w, kReceiverIdentity, kSenderIdentity);
  ASSERT_TRUE(a && again && b);
  EXPECT_NE(a->share(), again->share());
  auto atA = a->finish(b->share(), "aad");
  auto atB = b->finish(a->share(), "aad");
  ASSERT_TRUE(atA && atB);
  EXPECT_TRUE(atA->peerConfirms(atB->own));
  EXPECT_TRUE(atB->peerConfirms(atA->own));
}

TEST(LanPake, RefusesSharesThatAreNoPointOfTheCurve) {
  const auto& v = kRfcVectors[0];
  auto a = Exchange::startWith(Role::A, unhex(v.w), unhex(v.x), v.idA, v.idB);
  ASSERT_TRUE(a);
  std::string pB = unhex(v.pB);
  std::string offCurve = pB;
  // A share is 65 bytes: 0x04, 32 of X and 32 of Y. Index 64 is the last byte of Y, and with one
  // bit of it changed the pair no longer satisfies the curve equation.
  offCurve[64] ^= 1;
  std::string compressed = pB.substr(0, 33);
  // 0x02 followed by X is a valid compressed encoding of a curve point, so the refusal is about
  // the form and not about the point.
  compressed[0] = '\x02';
  std::string hybrid = pB;
  hybrid[0] = '\x06';
  // w·N: the share that makes K the identity.
  auto wN = Exchange::startWith(Role::B, unhex(v.w), std::string(32, '\0'), v.idA, v.idB);
  struct Case {
    const char* name;
    std::string share;
  };
  std::vector<Case> cases{{"empty", ""},
                          {"the identity", std::string(1, '\0')},
                          {"short", pB.substr(0, 64)},
                          {"long", pB + "x"},
                          {"off the curve", offCurve},
                          {"compressed", compressed},
                          {"hybrid prefix", hybrid}};
  // startWith() may refuse the zero scalar itself; then there is no share to send and the case is
  // left out.
  if (wN) cases.push_back({"w·N, so K is the identity", wN->share()});
  for (const auto& c : cases) {
    // The same exchange takes each bad share in turn, so a refusal must leave it usable: the true
    // share has to pass after all of them.
    auto finished = a->finish(c.share, "");
    EXPECT_FALSE(finished) << c.name;
  }
  EXPECT_TRUE(a->finish(pB, "")) << "the true share still passes";
}

TEST(LanPake, ConfirmationsAreComparedWhole) {
  auto a = Exchange::start(Role::A, PinScalar("111111"), kReceiverIdentity, kSenderIdentity);
  auto b = Exchange::start(Role::B, PinScalar("111111"), kReceiverIdentity, kSenderIdentity);
  ASSERT_TRUE(a && b);
  auto atA = a->finish(b->share(), "");
  auto atB = b->finish(a->share(), "");
  ASSERT_TRUE(atA && atB);
  std::string mac = atB->own;
  EXPECT_TRUE(atA->peerConfirms(mac));
  // A correct first half or an empty string must not pass, which a comparison over the received
  // length alone would allow.
  EXPECT_FALSE(atA->peerConfirms(mac.substr(0, 16)));
  EXPECT_FALSE(atA->peerConfirms(""));
  // Byte 31 is the last of the 32, so a comparison that stops one byte early would miss this
  // change.
  mac[31] ^= 0x80;
  EXPECT_FALSE(atA->peerConfirms(mac));
}

}  // namespace
}  // namespace ferrywise::nettransfer::pake
