/*
 * Builds a self-signed EC certificate authority and the server certificates it signs, entirely in
 * memory. Each step goes through check, which turns an OpenSSL failure into a std::runtime_error
 * naming that step. new_certificate fills the parts both kinds share. The CA constructor and
 * issue_server then set the issuer, add extensions through add_extension and sign. to_pem turns
 * the CA certificate into PEM text once, in the constructor.
 */
#include "support/test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace support {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

PkeyPtr new_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The authorityKeyIdentifier value reads its key identifier from the issuer certificate set
  // here, so the issuer must already carry a subjectKeyIdentifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

// A certificate valid from an hour ago for a week, with a random serial.
X509Ptr new_certificate(EVP_PKEY* key, const std::string& common_name) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  // Version numbers are zero-based: 2 makes a v3 certificate, which the extensions need.
  check(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the 8-byte serial positive, so it encodes as an ASN.1 INTEGER
  // without a leading zero byte.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // The end of validity is 7 × 24 × 3600 = 604800 seconds from now.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
      "subject");
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

TestCa::TestCa(const std::string& common_name) : key_(new_key()) {
  certificate_ = new_certificate(key_.get(), common_name);
  X509* cert = certificate_.get();
  check(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer");
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // subjectKeyIdentifier is added before authorityKeyIdentifier because this certificate is its
  // own issuer, and keyid:always reads the identifier from it.
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  add_extension(cert, cert, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert, key_.get(), EVP_sha256()) > 0, "sign CA");
  pem_ = to_pem(cert);
}

ServerIdentity TestCa::issue_server(const std::vector<std::string>& alt_names) const {
  ServerIdentity out{nullptr, new_key()};
  out.certificate = new_certificate(out.key.get(), "Plumaset test gateway");
  X509* cert = out.certificate.get();
  check(X509_set_issuer_name(cert, X509_get_subject_name(certificate_.get())) == 1, "issuer");
  std::string san;
  for (const std::string& n : alt_names) san += (san.empty() ? "" : ",") + n;
  add_extension(cert, certificate_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, certificate_.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert, certificate_.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert, certificate_.get(), NID_subject_alt_name, san);
  add_extension(cert, certificate_.get(), NID_subject_key_identifier, "hash");
  add_extension(cert, certificate_.get(), NID_authority_key_identifier, "keyid:always");
  // The server certificate is signed with the CA's key rather than its own, so it verifies against
  // the certificate in pem().
  check(X509_sign(cert, key_.get(), EVP_sha256()) > 0, "sign server");
  return out;
}

}  // namespace support
