/*
 * Builds keys, certificates and key files with OpenSSL, and reads back what the crypto tests
 * check: a key's numbers, a request's key usage, common name and signature algorithm, and a PEM's
 * DER. Text writers share BioText, which copies a memory BIO's contents and frees the BIO. Readers
 * share ReadBio, a read-only BIO over the caller's string, which each reader frees before
 * returning. The encrypted PKCS#8 makers build an algorithm identifier and hand it to
 * EncryptedPkcs8Der, which takes ownership and frees it. On failure most helpers return an empty
 * or null result; SelfSignedCert and DamagedRsaKeyPem throw std::runtime_error instead.
 */
#include "openssl_util.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace ossl {
namespace {

// Takes ownership of a memory BIO. It copies the bytes written so far into a string and then frees
// the BIO, so the copy must be made first because `data` points into the BIO.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // A BIO that was never written gives n == 0 and an empty string.
    std::string text(data, static_cast<size_t>(n));
    BIO_free(bio);
    return text;
}

BIO* ReadBio(const std::string& text) {
    // BIO_new_mem_buf does not copy `text`, so the string must outlive the BIO; every caller here
    // frees the BIO before returning.
    return BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
}

}  // namespace

Key NewRsaKey(unsigned bits) {
    // Each call makes a fresh key with the default library context; a refused size yields a null
    // Key rather than an exception.
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

Key NewEcKey(const char* curve) {
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
}

Key ReadPublicKeyPem(const std::string& pem) {
    BIO* bio = ReadBio(pem);
    // Without PEM text or with a wrong type the read fails and the Key is null; the BIO is freed
    // either way.
    Key key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

Key ReadPrivateKeyPem(const std::string& pem) {
    BIO* bio = ReadBio(pem);
    Key key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

Request ReadRequestPem(const std::string& pem) {
    BIO* bio = ReadBio(pem);
    Request request(PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return request;
}

// The certificate is valid from now for 86400 seconds (one day), with serial 7 and the issuer set
// to its own subject, so it verifies under `key` alone.
Cert SelfSignedCert(EVP_PKEY* key, const char* commonName) {
    Cert cert(X509_new());
    // Version field 2 is zero-based and means X.509 v3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    // Signing failure throws because an unsigned certificate would make later checks fail for
    // unrelated reasons.
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
        throw std::runtime_error("X509_sign failed");
    return cert;
}

Bytes RsaNumber(EVP_PKEY* key, const char* name) {
    BIGNUM* n = nullptr;
    // Failure covers a non-RSA key and an unknown parameter name; both give an empty result.
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1)
        return {};
    // BN_num_bytes is the minimal length, so a modulus of 2048 bits gives 256 bytes and a number
    // like 65537 gives 3 bytes with no leading zero.
    Bytes bytes(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    BN_free(n);
    return bytes;
}

Bytes Modulus(EVP_PKEY* key) {
    return RsaNumber(key, OSSL_PKEY_PARAM_RSA_N);
}

Bytes CurveOid(const char* name) {
    // An unknown short name maps to NID_undef; if its encoding has no positive length the result
    // is empty.
    const ASN1_OBJECT* oid = OBJ_nid2obj(OBJ_sn2nid(name));
    unsigned char* der = nullptr;
    const int len = i2d_ASN1_OBJECT(oid, &der);
    Bytes bytes(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return bytes;
}

int RequestKeyUsage(X509_REQ* request) {
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(request);
    int usage = -1;
    // Only the first key-usage extension is read; a request with no extensions gives a null stack
    // and index -1.
    const int index = X509v3_get_ext_by_NID(extensions, NID_key_usage, -1);
    if (index >= 0) {
        auto* bits = static_cast<ASN1_BIT_STRING*>(
            X509V3_EXT_d2i(X509v3_get_ext(extensions, index)));
        // Only the first byte of the bit string is returned, with the first named bit at 0x80; for
        // example digitalSignature alone gives 0x80 and keyCertSign gives 0x04. Bits past the
        // first byte are dropped, and an empty or undecodable string gives 0.
        usage = bits && bits->length > 0 ? bits->data[0] : 0;
        ASN1_BIT_STRING_free(bits);
    }
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    return usage;
}

const Bytes kEcdsaWithSha256 = {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                 0xCE, 0x3D, 0x04, 0x03, 0x02};
const Bytes kSha256WithRsa = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                              0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00};

Bytes PemDer(const std::string& pem) {
    BIO* bio = ReadBio(pem);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    Bytes der;
    // Reads the first PEM block of any type; on failure der stays empty and the null pointers are
    // freed harmlessly.
    if (PEM_read_bio(bio, &name, &header, &data, &length) == 1)
        der.assign(data, data + length);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    BIO_free(bio);
    return der;
}

Bytes RequestSignatureAlgorithm(const std::string& pem) {
    const Bytes der = PemDer(pem);
    // SEQUENCE { CertificationRequestInfo, AlgorithmIdentifier, BIT STRING }
    const unsigned char* p = der.data();
    const unsigned char* const end = p + der.size();
    long contents = 0;
    int tag = 0, xclass = 0;
    const auto sequence = [&] {
        // The return equals V_ASN1_CONSTRUCTED only for a well-formed constructed definite-length
        // header, so a parse error or an indefinite length yields an empty result.
        return ASN1_get_object(&p, &contents, &tag, &xclass, end - p) == V_ASN1_CONSTRUCTED &&
               tag == V_ASN1_SEQUENCE;
    };
    // The first call enters the outer SEQUENCE; the second reads the header of
    // CertificationRequestInfo.
    if (!sequence() || !sequence())
        return {};
    // Skips the whole body of CertificationRequestInfo, landing on the AlgorithmIdentifier.
    p += contents;
    const unsigned char* const algorithm = p;
    if (!sequence())
        return {};
    // Returns the AlgorithmIdentifier's header and contents exactly as encoded, so a NULL
    // parameter, or its absence, shows in the comparison.
    return Bytes(algorithm, p + contents);
}

std::string RequestCommonName(X509_REQ* request) {
    // The zeroed buffer makes a request with no common name return an empty string; names longer
    // than 255 bytes are cut.
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(request), NID_commonName, text,
                              sizeof text);
    return text;
}

Bytes HmacSha1(const Bytes& key, const Bytes& message) {
    // Sized for any digest, then shrunk to the length HMAC reports, which is 20 bytes for SHA-1.
    Bytes mac(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         mac.data(), &length);
    mac.resize(length);
    return mac;
}

std::string PublicKeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    return BioText(bio);
}

std::string PrivateKeyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return BioText(bio);
}

std::string TraditionalEncryptedPem(EVP_PKEY* key, const char* password) {
    BIO* bio = BIO_new(BIO_s_mem());
    // Writes the legacy key format with its encryption stated in PEM headers rather than in
    // PKCS#8.
    PEM_write_bio_PrivateKey_traditional(bio, key, EVP_aes_256_cbc(),
                                         reinterpret_cast<const unsigned char*>(password),
                                         static_cast<int>(strlen(password)), nullptr, nullptr);
    return BioText(bio);
}

std::string Pkcs8AesPem(EVP_PKEY* key, const char* password) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), password,
                                  static_cast<int>(strlen(password)), nullptr, nullptr);
    return BioText(bio);
}

std::string Pkcs8AesDer(EVP_PKEY* key, const char* password) {
    BIO* bio = BIO_new(BIO_s_mem());
    i2d_PKCS8PrivateKey_bio(bio, key, EVP_aes_256_cbc(), password,
                            static_cast<int>(strlen(password)), nullptr, nullptr);
    return BioText(bio);
}

std::string Pkcs8TripleDesPem(EVP_PKEY* key, const char* password) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey_nid(bio, key, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, password,
                                      static_cast<int>(strlen(password)), nullptr, nullptr);
    return BioText(bio);
}

namespace {

// An encrypted PKCS#8 key of 256 random bytes under `algorithm`, which it frees.
std::string EncryptedPkcs8Der(X509_ALGOR* algorithm) {
    // X509_SIG_getm yields pointers into `sig`, so the algorithm and data are filled in place and
    // freed with it.
    X509_SIG* sig = X509_SIG_new();
    X509_ALGOR* sigAlgorithm = nullptr;
    ASN1_OCTET_STRING* data = nullptr;
    X509_SIG_getm(sig, &sigAlgorithm, &data);
    unsigned char random[256];
    RAND_bytes(random, sizeof random);
    X509_ALGOR_copy(sigAlgorithm, algorithm);
    ASN1_OCTET_STRING_set(data, random, sizeof random);
    // The algorithm is copied into sig first, which is why freeing the caller's object here is
    // allowed.
    X509_ALGOR_free(algorithm);
    unsigned char* der = nullptr;
    const int length = i2d_X509_SIG(sig, &der);
    X509_SIG_free(sig);
    std::string out(reinterpret_cast<char*>(der), length > 0 ? length : 0);
    OPENSSL_free(der);
    return out;
}

}  // namespace

std::string Pkcs8Pbkdf2Der(int iterations) {
    return EncryptedPkcs8Der(
        PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), iterations, nullptr, 0, nullptr, NID_hmacWithSHA256));
}

std::string Pkcs8TripleDesDer(int iterations) {
    return EncryptedPkcs8Der(
        PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, iterations, nullptr, 0));
}

std::string Pkcs8ScryptDer(uint64_t n, uint64_t r, uint64_t p) {
    // Made by hand: OpenSSL's own maker refuses what its derivation would refuse.
    SCRYPT_PARAMS* scrypt = SCRYPT_PARAMS_new();
    unsigned char salt[16], iv[16];
    RAND_bytes(salt, sizeof salt);
    RAND_bytes(iv, sizeof iv);
    ASN1_OCTET_STRING_set(scrypt->salt, salt, sizeof salt);
    ASN1_INTEGER_set_uint64(scrypt->costParameter, n);
    ASN1_INTEGER_set_uint64(scrypt->blockSize, r);
    ASN1_INTEGER_set_uint64(scrypt->parallelizationParameter, p);
    PBE2PARAM* pbe2 = PBE2PARAM_new();
    // keyfunc gets its OID here, and its parameter is assigned just below from the packed scrypt
    // sequence.
    X509_ALGOR_set0(pbe2->keyfunc, OBJ_nid2obj(NID_id_scrypt), V_ASN1_UNDEF, nullptr);
    pbe2->keyfunc->parameter = ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), scrypt, nullptr);
    ASN1_OCTET_STRING* ivString = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(ivString, iv, sizeof iv);
    X509_ALGOR_set0(pbe2->encryption, OBJ_nid2obj(NID_aes_256_cbc), V_ASN1_OCTET_STRING, ivString);
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_pbes2), V_ASN1_UNDEF, nullptr);
    algorithm->parameter = ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbe2, nullptr);
    // ASN1_TYPE_pack_sequence encodes the structures into new objects, so both can be freed once
    // packed.
    PBE2PARAM_free(pbe2);
    SCRYPT_PARAMS_free(scrypt);
    return EncryptedPkcs8Der(algorithm);
}

std::string DamagedRsaKeyPem(EVP_PKEY* key, const char* name) {
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(key, &der);  // PKCS#1 for an RSA key
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length > 0 ? length : 0));
    OPENSSL_free(der);
    const Bytes number = RsaNumber(key, name);
    // Finds the number's big-endian bytes inside the DER INTEGER, whose content may add only a
    // leading zero, so the match ends where the integer ends.
    const size_t at = bytes.find(std::string(number.begin(), number.end()));
    if (number.empty() || at == std::string::npos)
        throw std::runtime_error("number not found in the key");
    // Flips the lowest bit of the number's last byte, for example ...03 becomes ...02; the length
    // is unchanged, so the DER still parses.
    bytes[at + number.size() - 1] ^= 1;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio(bio, "RSA PRIVATE KEY", "", reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<long>(bytes.size()));
    return BioText(bio);
}

std::string CertPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return BioText(bio);
}

Bytes CertDer(X509* cert) {
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    Bytes bytes(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    return bytes;
}

void WriteFile(const std::string& path, const std::string& contents) {
    // The temporary stream is flushed and closed at the end of the statement; binary mode keeps
    // bytes unchanged and errors are not reported.
    std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace ossl
