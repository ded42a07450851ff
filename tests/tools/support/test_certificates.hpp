#pragma once
// Throw-away X.509 certificates made at test time with OpenSSL (P-256 keys, SHA-256 signatures):
// a certificate authority, and server certificates it issues. Nothing is read from or written to
// disk; every run has fresh keys.
//
//   support::TestCa ca("Plumaset Test CA");
//   support::ServerIdentity server = ca.issue_server({"IP:127.0.0.1", "DNS:localhost"});
//   client_settings.trust_anchors_pem = ca.pem();
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace support {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A certificate and its private key, ready for an OpenSSL server context.
struct ServerIdentity {
  X509Ptr certificate;
  PkeyPtr key;
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name);

  // The CA certificate in PEM, to pass as trust anchors.
  const std::string& pem() const { return pem_; }

  // A server certificate for the given subjectAltName entries ("IP:127.0.0.1", "DNS:localhost").
  ServerIdentity issue_server(const std::vector<std::string>& alt_names) const;

 private:
  X509Ptr certificate_;
  PkeyPtr key_;
  std::string pem_;
};

}  // namespace support
