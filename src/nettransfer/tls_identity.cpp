/*
 * Builds a throwaway TLS identity through OpenSSL: a fresh EC key, a random serial, and a
 * certificate that the key signs for itself. GenerateInMemTLSCert runs these steps in that order
 * and stops at the first failure, adding which step it was. Owning pointers free whatever had been
 * made by then.
 */
#include "nettransfer/tls_identity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <ctime>
#include <utility>

#include "nettransfer/openssl_support.h"

namespace ferrywise::nettransfer {
namespace {

using PrivateKey = std::unique_ptr<EVP_PKEY, PrivateKeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// A serial with its top bit set needs a leading zero byte in DER, so it takes up to 17 bytes,
// within the 20 that X.509 allows.
constexpr size_t kSerialBytes = 16;

struct ExtensionText {
  int nid;
  const char* value;
};
// Values are in the syntax of OpenSSL's configuration files, where a leading "critical" marks an
// extension that a verifier must not ignore if it does not know it.
constexpr std::array kExtensions{
    ExtensionText{NID_key_usage, "critical,digitalSignature,keyEncipherment"},
    ExtensionText{NID_ext_key_usage, "serverAuth"},
    ExtensionText{NID_basic_constraints, "critical,CA:FALSE"},
    ExtensionText{NID_subject_alt_name, "IP:127.0.0.1"},
};

Result<PrivateKey> generateKey() {
  std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // Must start as null: EVP_PKEY_generate then allocates the key. The group has to be set between
  // the init and the generation, and the chain of conditions keeps that order.
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(context.get(), "P-256") != 1 || EVP_PKEY_generate(context.get(), &key) != 1) {
    return opensslError("не удалось создать ключ ECDSA P-256");
  }
  return PrivateKey(key);
}

// 128 random bits read as an unsigned number: every value below 2^128 equally likely.
Result<Bignum> drawSerial() {
  std::array<unsigned char, kSerialBytes> bytes;
  if (auto failed = systemRandomBytes(bytes)) return *failed;
  // The first byte is the most significant: 01 followed by fifteen zero bytes gives 2^120. The
  // null last argument asks for a new number, owned by the caller.
  Bignum serial(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!serial) return opensslError("не удалось записать серийный номер");
  return serial;
}

Status addExtension(X509* certificate, const ExtensionText& text) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as both issuer and subject because it signs itself.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, text.nid, text.value);
  bool added = extension && X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed here on success as well; freeing null
  // does nothing.
  X509_EXTENSION_free(extension);
  if (!added) return opensslError(formatText("не удалось добавить расширение %s", {OBJ_nid2sn(text.nid)}));
  return std::nullopt;
}

Result<Certificate> makeCertificate(EVP_PKEY* key, const BIGNUM* serial, std::time_t start) {
  Certificate certificate(X509_new());
  if (!certificate) return opensslError("не удалось создать сертификат");
  X509* raw = certificate.get();
  // This points into the certificate and is not freed separately. Entries added to it change the
  // subject directly, so the issuer can be copied from it only after the organization is in.
  X509_NAME* name = X509_get_subject_name(raw);
  const auto* organization = reinterpret_cast<const unsigned char*>(kCertificateOrganization);
  bool filled = X509_set_version(raw, X509_VERSION_3) == 1 &&
                BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(raw)) != nullptr &&
                X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, organization, -1, -1, 0) == 1 &&
                X509_set_issuer_name(raw, name) == 1 &&
                X509_time_adj_ex(X509_getm_notBefore(raw), 0, 0, &start) != nullptr &&
                X509_time_adj_ex(X509_getm_notAfter(raw), 1, 0, &start) != nullptr &&
                X509_set_pubkey(raw, key) == 1;
  if (!filled) return opensslError("не удалось заполнить поля сертификата");
  for (const auto& extension : kExtensions) {
    if (auto failed = addExtension(raw, extension)) return *failed;
  }
  // Last, because the signature covers all fields and extensions set above. Success returns the
  // signature's length, not 1, hence the test against 0.
  if (X509_sign(raw, key, EVP_sha256()) == 0) return opensslError("не удалось подписать сертификат");
  return certificate;
}

}  // namespace

void CertificateFree::operator()(X509* certificate) const { X509_free(certificate); }
void PrivateKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Result<TlsIdentity> GenerateInMemTLSCert() {
  auto key = generateKey();
  if (!key) return Error::wrap("ошибка генерации ключа: %w", key.error());
  auto serial = drawSerial();
  if (!serial) return Error::wrap("ошибка генерации серийного номера: %w", serial.error());
  // One reading of the clock for both ends, so that the certificate lasts exactly one day.
  auto certificate = makeCertificate(key->get(), serial->get(), std::time(nullptr));
  if (!certificate) return Error::wrap("ошибка создания сертификата: %w", certificate.error());
  // makeCertificate only borrowed the key, and the certificate holds its own reference to the
  // public part, so the key can be moved out now.
  return TlsIdentity{std::move(*certificate), std::move(*key)};
}

}  // namespace ferrywise::nettransfer
