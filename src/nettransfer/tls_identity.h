// The sending PC's TLS identity: a self-signed certificate for 127.0.0.1 and its key, made in memory at
// every start and never stored. The client does not verify it; the PIN is what admits a client.
#pragma once

#include <memory>

#include <openssl/types.h>

#include "base/error.h"

namespace ferrywise::nettransfer {

struct CertificateFree {
  void operator()(X509* certificate) const;
};
struct PrivateKeyFree {
  void operator()(EVP_PKEY* key) const;
};

// Ready for a TLS server context: the certificate is the whole chain.
struct TlsIdentity {
  std::unique_ptr<X509, CertificateFree> certificate;
  std::unique_ptr<EVP_PKEY, PrivateKeyFree> privateKey;
};

inline constexpr const char* kCertificateOrganization = "Ferrywise LAN Transfer";

// An ECDSA P-256 key; a serial drawn uniformly below 2^128; subject and issuer only O=Ferrywise LAN Transfer;
// valid from now for exactly 24 hours; for server authentication, no CA; the one name IP 127.0.0.1.
Result<TlsIdentity> GenerateInMemTLSCert();

}  // namespace ferrywise::nettransfer
