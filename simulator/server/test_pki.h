// The stand-in server's certificates: a test CA made at start, a "localhost" server
// certificate signed by it, and certificates issued for certificate requests.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

namespace qorvsim {

struct PkiDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using CertPtr = std::unique_ptr<X509, PkiDeleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, PkiDeleter>;

class TestPki {
public:
    TestPki();  // makes the CA and the server certificate; throws std::runtime_error

    X509* serverCert() const { return m_serverCert.get(); }
    EVP_PKEY* serverKey() const { return m_serverKey.get(); }
    std::string caPem() const;
    // The certificate (PEM) for a PEM certificate request with a valid signature.
    std::optional<std::string> Issue(const std::string& csrPem) const;

private:
    KeyPtr m_caKey, m_serverKey;
    CertPtr m_caCert, m_serverCert;
};

}  // namespace qorvsim
