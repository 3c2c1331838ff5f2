// OpenSSL helpers for the crypto tests: an independent check of what the token produced.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ossl {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Request = std::unique_ptr<X509_REQ, Free>;
using Bytes = std::vector<unsigned char>;

Key NewRsaKey(unsigned bits);
Key NewEcKey(const char* curve);
Key ReadPublicKeyPem(const std::string& pem);
Key ReadPrivateKeyPem(const std::string& pem);
Request ReadRequestPem(const std::string& pem);
Cert SelfSignedCert(EVP_PKEY* key, const char* commonName);

// One number of an RSA key by its OpenSSL parameter name (OSSL_PKEY_PARAM_RSA_*), and the
// modulus; big-endian without leading zeros, empty when the key has no such number.
Bytes RsaNumber(EVP_PKEY* key, const char* name);
Bytes Modulus(EVP_PKEY* key);
// The DER named-curve OID of an OpenSSL short curve name.
Bytes CurveOid(const char* name);
// The key-usage bits of a request's extension (-1 without one).
int RequestKeyUsage(X509_REQ* request);
std::string RequestCommonName(X509_REQ* request);
// The DER that a PEM text holds (empty when it holds none).
Bytes PemDer(const std::string& pem);
// The DER of a PEM request's signature algorithm (its AlgorithmIdentifier) as written;
// empty when the PEM holds no request.
Bytes RequestSignatureAlgorithm(const std::string& pem);
// The signature algorithms of requests with SHA-256: ECDSA's without parameters (RFC 5758),
// RSA's with NULL ones (RFC 4055).
extern const Bytes kEcdsaWithSha256;
extern const Bytes kSha256WithRsa;
Bytes HmacSha1(const Bytes& key, const Bytes& message);

// Key files as OpenSSL writes them.
std::string PublicKeyPem(EVP_PKEY* key);                                         // SPKI
std::string PrivateKeyPem(EVP_PKEY* key);                                        // PKCS#8, plain
std::string TraditionalEncryptedPem(EVP_PKEY* key, const char* password);       // AES-256-CBC
// PBES2 with AES-256-CBC and HMAC-SHA-256: what `openssl pkcs8 -topk8` writes by default.
std::string Pkcs8AesPem(EVP_PKEY* key, const char* password);
std::string Pkcs8AesDer(EVP_PKEY* key, const char* password);  // the same in DER
// PKCS#12 PBE with SHA-1 and 3DES.
std::string Pkcs8TripleDesPem(EVP_PKEY* key, const char* password);
// Encrypted PKCS#8 keys in DER whose encryption asks for a key derivation of the given cost.
// Their encrypted bytes are random: nothing is derived to make them.
std::string Pkcs8Pbkdf2Der(int iterations);       // PBES2, PBKDF2 with HMAC-SHA-256, AES-256-CBC
std::string Pkcs8TripleDesDer(int iterations);    // PKCS#12 PBE with SHA-1 and 3DES
std::string Pkcs8ScryptDer(uint64_t n, uint64_t r, uint64_t p);  // PBES2, scrypt, AES-256-CBC
// PKCS#1 PEM of an RSA key whose number `name` (OSSL_PKEY_PARAM_RSA_*) has its lowest bit
// flipped: a file that parses and holds a key that cannot sign.
std::string DamagedRsaKeyPem(EVP_PKEY* key, const char* name);
std::string CertPem(X509* cert);
Bytes CertDer(X509* cert);

void WriteFile(const std::string& path, const std::string& contents);

}  // namespace ossl
