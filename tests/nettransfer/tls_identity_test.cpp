/*
 * Checks the in-memory certificate and key that GenerateInMemTLSCert makes by reading them back
 * through OpenSSL: validity period, names, permitted uses, key, signature and serial number. Each
 * test generates its own identity through makeIdentity and stops at once if the certificate is
 * empty, because the later checks read it through a raw pointer. That pointer is borrowed, so the
 * TlsIdentity must stay in scope while it is used.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>

#include "nettransfer/tls_identity.h"

namespace ferrywise::nettransfer {
namespace {

// ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an empty
// identity is returned; callers must assert on its members before using them.
TlsIdentity makeIdentity() {
  auto identity = GenerateInMemTLSCert();
  EXPECT_TRUE(identity) << identity.error().message();
  return identity ? std::move(*identity) : TlsIdentity{};
}

std::string entryText(const X509_NAME* name, int index) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
}

TEST(LanTlsCert, IsValidFromNowForExactlyOneDay) {
  // The clock is read on both sides of the generation, so notBefore can be bounded without
  // assuming that the call finishes within one second.
  std::time_t before = std::time(nullptr);
  TlsIdentity identity = makeIdentity();
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(identity.certificate);
  X509* cert = identity.certificate.get();

  int days = -1;
  int seconds = -1;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
  // ASN1_TIME_diff splits the span into whole days and leftover seconds, so exactly 24 hours gives
  // 1 and 0.
  EXPECT_EQ(days, 1);
  EXPECT_EQ(seconds, 0);
  EXPECT_GE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert), before), 0);
  EXPECT_LE(ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert), after), 0);
}

TEST(LanTlsCert, NamesOnlyTheOrganizationAndTheLoopbackAddress) {
  TlsIdentity identity = makeIdentity();
  ASSERT_TRUE(identity.certificate);
  X509* cert = identity.certificate.get();

  const X509_NAME* subject = X509_get_subject_name(cert);
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, 0))), NID_organizationName);
  EXPECT_EQ(entryText(subject, 0), "Ferrywise LAN Transfer");
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert)), 0);

  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  const GENERAL_NAME* only = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(only->type, GEN_IPADD);
  // The explicit length 4 matters: built from the literal alone, the string would end at the first
  // zero byte and hold just 0x7f.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(only->d.iPAddress)),
                        ASN1_STRING_length(only->d.iPAddress)),
            std::string("\x7f\x00\x00\x01", 4));
  GENERAL_NAMES_free(names);
}

TEST(LanTlsCert, IsAServerCertificateThatIsNoAuthority) {
  TlsIdentity identity = makeIdentity();
  ASSERT_TRUE(identity.certificate);
  X509* cert = identity.certificate.get();

  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  // Equality rather than a bit test, so an additional usage bit fails here as well.
  EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_extended_key_usage(cert), static_cast<uint32_t>(XKU_SSL_SERVER));
  uint32_t flags = X509_get_extension_flags(cert);
  EXPECT_TRUE(flags & EXFLAG_BCONS) << "basic constraints are present";
  EXPECT_FALSE(flags & EXFLAG_CA);
  // The final 0 asks whether the certificate will do as a server's own, not as a CA for servers.
  EXPECT_EQ(X509_check_purpose(cert, X509_PURPOSE_SSL_SERVER, 0), 1);
  EXPECT_FALSE(flags & EXFLAG_INVALID);
}

TEST(LanTlsCert, CarriesAFreshP256KeyThatSignedItAndARandomSerial) {
  TlsIdentity first = makeIdentity();
  TlsIdentity second = makeIdentity();
  ASSERT_TRUE(first.certificate && first.privateKey && second.certificate && second.privateKey);

  char group[64] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(first.privateKey.get(), group, sizeof group, nullptr), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_check_private_key(first.certificate.get(), first.privateKey.get()), 1);
  EXPECT_EQ(X509_verify(first.certificate.get(), first.privateKey.get()), 1) << "self-signed with its own key";
  EXPECT_EQ(X509_get_signature_nid(first.certificate.get()), NID_ecdsa_with_SHA256);
  EXPECT_NE(EVP_PKEY_eq(first.privateKey.get(), second.privateKey.get()), 1);

  auto serialOf = [](const TlsIdentity& identity) {
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(identity.certificate.get()), nullptr);
    EXPECT_FALSE(BN_is_negative(number));
    EXPECT_LE(BN_num_bits(number), 128);
    // BN_bn2hex allocates the text with OpenSSL's allocator, so it is copied into a std::string
    // and released with OPENSSL_free.
    char* hex = BN_bn2hex(number);
    std::string text(hex);
    OPENSSL_free(hex);
    BN_free(number);
    return text;
  };
  EXPECT_NE(serialOf(first), serialOf(second));
}

}  // namespace
}  // namespace ferrywise::nettransfer
