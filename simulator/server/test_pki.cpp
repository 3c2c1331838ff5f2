/*
 * Builds a throwaway P-256 certificate authority and a localhost server certificate signed by it,
 * and signs certificates for certificate requests whose signatures verify. NewCert does the shared
 * work: a random positive serial, validity from an hour back to a year ahead, and CA extensions
 * when self-signed or CA:FALSE when issued. The constructor must make the CA before the server
 * certificate, which it then signs again after adding subjectAltName. Issue signs each request
 * with the same CA key.
 */
#include "test_pki.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace qorvsim {

namespace {

constexpr long kValiditySeconds = 365L * 24 * 3600;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

KeyPtr NewKey()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation failed");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext && X509_add_ext(cert, ext, -1), "extension");
    X509_EXTENSION_free(ext);
}

// A certificate for `subject` and `key`, issued by `issuer` (itself when null).
CertPtr NewCert(X509_NAME* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey)
{
    CertPtr cert(X509_new());
    Check(cert != nullptr, "certificate");
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 16-byte serial positive when it is read as a DER integer.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_set_version(cert.get(), 2);
    // Validity starts an hour in the past, so a peer whose clock is a little behind still accepts
    // the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
    X509_set_subject_name(cert.get(), subject);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
    X509_set_pubkey(cert.get(), key);
    // With no issuer the certificate is its own context for the extensions, and it is signed with
    // its own key because issuerKey is then null.
    X509* signer = issuer ? issuer : cert.get();
    if (!issuer) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    }
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last so it covers every extension added above; any later change needs a fresh
    // signature, as the constructor's subjectAltName does.
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

X509_NAME* NameOf(const char* commonName)
{
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Varkelon Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return name;
}

std::string PemOf(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The memory BIO owns the bytes that data points to, so the string must copy them before
    // BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

}  // namespace

TestPki::TestPki() : m_caKey(NewKey()), m_serverKey(NewKey())
{
    X509_NAME* caName = NameOf("Varkelon Test CA");
    m_caCert = NewCert(caName, m_caKey.get(), nullptr, nullptr);
    X509_NAME_free(caName);

    X509_NAME* serverName = NameOf("localhost");
    m_serverCert = NewCert(serverName, m_serverKey.get(), m_caCert.get(), m_caKey.get());
    X509_NAME_free(serverName);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, m_caCert.get(), m_serverCert.get(), nullptr, nullptr, 0);
    // subjectAltName is added after NewCert has already signed the certificate, which is why the
    // certificate is signed again below; it names both localhost and 127.0.0.1.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                              "DNS:localhost,IP:127.0.0.1");
    Check(san && X509_add_ext(m_serverCert.get(), san, -1), "subjectAltName");
    X509_EXTENSION_free(san);
    Check(X509_sign(m_serverCert.get(), m_caKey.get(), EVP_sha256()) > 0, "signing");
}

std::string TestPki::caPem() const
{
    return PemOf(m_caCert.get());
}

std::optional<std::string> TestPki::Issue(const std::string& csrPem) const
{
    BIO* bio = BIO_new_mem_buf(csrPem.data(), static_cast<int>(csrPem.size()));
    X509_REQ* request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!request)
        return std::nullopt;
    std::optional<std::string> pem;
    EVP_PKEY* key = X509_REQ_get0_pubkey(request);
    // Only a request whose signature verifies with its own public key gets a certificate;
    // unreadable PEM or a bad signature yields nullopt.
    if (key && X509_REQ_verify(request, key) == 1) {
        // get0 only borrows the key, so freeing request afterwards is the only cleanup needed; the
        // subject is taken unchanged from the request.
        CertPtr cert = NewCert(X509_REQ_get_subject_name(request), key, m_caCert.get(), m_caKey.get());
        pem = PemOf(cert.get());
    }
    X509_REQ_free(request);
    return pem;
}

}  // namespace qorvsim
