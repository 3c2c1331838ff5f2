// Import of certificates and RSA private keys from files into the token.
#include "cryptoutils.h"

#include <cstring>
#include <fstream>

#include <mbedtls/bignum.h>
#include <mbedtls/error.h>
#include <mbedtls/pkcs12.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "qorv.h"
#include "token_util.h"

namespace {

constexpr CK_FLAGS kRwSession = CKF_SERIAL_SESSION | CKF_RW_SESSION;
constexpr const char* kReadKeyFailed = "Failed to read key from file.";

struct CrtHolder {
    mbedtls_x509_crt crt;
    CrtHolder() { mbedtls_x509_crt_init(&crt); }
    ~CrtHolder() { mbedtls_x509_crt_free(&crt); }
    CrtHolder(const CrtHolder&) = delete;
    CrtHolder& operator=(const CrtHolder&) = delete;
};

int ToBytes(const mbedtls_mpi& x, SecureBytes& out) {
    out.Reset(mbedtls_mpi_size(&x));
    return mbedtls_mpi_write_binary(&x, out.data(), out.size());
}

int ExportRsa(mbedtls_rsa_context* rsa, RsaNumbers& k) {
    mbedtls_mpi n, e, d, p, q, dp, dq, qp;
    mbedtls_mpi* all[] = {&n, &e, &d, &p, &q, &dp, &dq, &qp};
    for (mbedtls_mpi* x : all)
        mbedtls_mpi_init(x);
    int ret = mbedtls_rsa_export(rsa, &n, &p, &q, &d, &e);
    if (ret == 0)
        ret = mbedtls_rsa_export_crt(rsa, &dp, &dq, &qp);
    SecureBytes* outs[] = {&k.n, &k.e, &k.d, &k.p, &k.q, &k.dp, &k.dq, &k.qp};
    for (size_t i = 0; i < 8 && ret == 0; ++i)
        ret = ToBytes(*all[i], *outs[i]);
    for (mbedtls_mpi* x : all)
        mbedtls_mpi_free(x);  // zeroes as it frees
    return ret;
}

// The text of OpenSSL's most recent error, for the log.
std::string OpenSslError() {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return text;
}

// Reads a key that mbed TLS cannot decrypt (PKCS#8 with PBES2 and AES, as OpenSSL writes
// encrypted keys by default) with OpenSSL; an RSA key goes into `pk`. Returns an empty text
// on success, else the reason for the log.
std::string ReadKeyWithOpenSsl(const unsigned char* data, size_t length,
                                  const std::string& password, mbedtls_pk_context* pk) {
    BIO* bio = BIO_new_mem_buf(data, static_cast<int>(length));
    char* pass = const_cast<char*>(password.c_str());
    const bool pem = length > 0 && data[0] == '-';
    EVP_PKEY* key = !bio ? nullptr
                    : pem ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, pass)
                          : d2i_PKCS8PrivateKey_bio(bio, nullptr, nullptr, pass);
    BIO_free(bio);
    if (!key)
        return OpenSslError();
    std::string reason;
    // Any other kind of key leaves `pk` empty, to be refused like one that mbed TLS read.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        const char* names[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_FACTOR1,
                               OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_D,
                               OSSL_PKEY_PARAM_RSA_E};
        SecureBytes bytes[5];
        for (size_t i = 0; i < 5 && reason.empty(); ++i) {
            BIGNUM* bn = nullptr;
            if (EVP_PKEY_get_bn_param(key, names[i], &bn) != 1) {
                reason = OpenSslError();
                break;
            }
            bytes[i].Reset(static_cast<size_t>(BN_num_bytes(bn)));
            BN_bn2bin(bn, bytes[i].data());
            BN_clear_free(bn);
        }
        if (reason.empty() &&
            (mbedtls_pk_setup(pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) != 0 ||
             mbedtls_rsa_import_raw(mbedtls_pk_rsa(*pk), bytes[0].data(), bytes[0].size(),
                                    bytes[1].data(), bytes[1].size(), bytes[2].data(),
                                    bytes[2].size(), bytes[3].data(), bytes[3].size(),
                                    bytes[4].data(), bytes[4].size()) != 0 ||
             mbedtls_rsa_complete(mbedtls_pk_rsa(*pk)) != 0 ||
             mbedtls_rsa_check_privkey(mbedtls_pk_rsa(*pk)) != 0))
            reason = "the RSA key is not consistent";
    }
    EVP_PKEY_free(key);
    return reason;
}

// The encryption schemes that mbed TLS lacks (PBES2 with AES or an HMAC other than SHA-1).
bool UnsupportedEncryption(int ret) {
    return ret == MBEDTLS_ERR_PKCS5_FEATURE_UNAVAILABLE ||
           ret == MBEDTLS_ERR_PKCS12_FEATURE_UNAVAILABLE || ret == MBEDTLS_ERR_PK_FEATURE_UNAVAILABLE;
}

}  // namespace

CK_RV CryptoUtils::ImportCertificate(std::string& error, CK_SLOT_ID slot, const std::string& label,
                                     const unsigned char* id, CK_ULONG idLen,
                                     const std::string& path) {
    Logf(varkel::ILogTarget::Info, "Importing certificate from %s to id %.*s", path.c_str(),
         static_cast<int>(idLen), reinterpret_cast<const char*>(id));
    CrtHolder cert;
    // A positive result counts the certificates of a bundle that did not parse; the first
    // one that did is imported.
    int ret = mbedtls_x509_crt_parse_file(&cert.crt, path.c_str());
    if (ret > 0 && cert.crt.raw.len == 0)
        ret = MBEDTLS_ERR_X509_INVALID_FORMAT;
    if (ret < 0) {
        GetErrorText(ret, error);
        Log(varkel::ILogTarget::Warning, error);
        error = "Failed to read PEM file.";
        return CKR_FUNCTION_FAILED;
    }
    const CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE certType = CKC_X_509;
    CK_ATTRIBUTE certTemplate[] = {
        Attr(CKA_CLASS, &cls, sizeof cls),
        Attr(CKA_TOKEN, &flags[0], 1),
        Attr(CKA_PRIVATE, &flags[3], 1),
        Attr(CKA_CERTIFICATE_TYPE, &certType, sizeof certType),
        Attr(CKA_ID, id, idLen),
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_SUBJECT, cert.crt.subject_raw.p, cert.crt.subject_raw.len),
        Attr(CKA_VALUE, cert.crt.raw.p, cert.crt.raw.len),
    };

    CryptokiBracket module;
    if (!module.ok()) {
        Logf(varkel::ILogTarget::Warning, "Initialize failed %lx", module.result());
        error = "Failed to initialize.";
        return module.result();
    }
    TokenSession s;
    SessionBracket closeS(s);
    CK_RV rv = g_pFunctionList->C_OpenSession(slot, kRwSession, nullptr, nullptr, &s.handle);
    if (rv != CKR_OK) {
        error = "Failed to open session.";
        return rv;
    }
    s.closed = false;
    CK_OBJECT_HANDLE object = 0;
    rv = g_pFunctionList->C_CreateObject(s.handle, certTemplate, 8, &object);
    if (rv != CKR_OK)
        error = "Failed to create object.";
    return rv;
}

CK_RV CryptoUtils::ImportPrivateKey(std::string& error, const std::string& password,
                                    const std::string& pin, CK_SLOT_ID slot,
                                    const std::string& label, const std::string& id,
                                    const std::string& path) {
    Logf(varkel::ILogTarget::Info, "Importing private key from %s to id %.*s", path.c_str(),
         static_cast<int>(id.size()), id.data());
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    SecureBytes text(size > 0 ? static_cast<size_t>(size) : 0);
    if (size < 0 || !file.seekg(0) ||
        !file.read(reinterpret_cast<char*>(text.data()), static_cast<std::streamsize>(size))) {
        error = kReadKeyFailed;
        return CKR_FUNCTION_FAILED;
    }
    return ImportRSAKeyData(error, password, pin, slot, label, id, text.data(), text.size());
}

CK_RV CryptoUtils::ImportRSAPrivateKey(std::string& error, const std::string& password,
                                       const std::string& pin, CK_SLOT_ID slot,
                                       const std::string& label, const std::string& id,
                                       const char* keyText) {
    return ImportRSAKeyData(error, password, pin, slot, label, id,
                            reinterpret_cast<const unsigned char*>(keyText), strlen(keyText));
}

CK_RV CryptoUtils::ReadRSAPrivateKey(std::string& error, const std::string& password,
                                     const unsigned char* data, size_t length, RsaNumbers& k) {
    // mbed TLS reads PEM only from zero-terminated text.
    SecureBytes text(length + 1);
    if (length)
        memcpy(text.data(), data, length);
    PkHolder key;
    const int ret = mbedtls_pk_parse_key(&key.pk, text.data(), text.size(),
                                         reinterpret_cast<const unsigned char*>(password.data()),
                                         password.size());
    if (ret != 0) {
        std::string parseError;
        GetErrorText(ret, parseError);
        Log(varkel::ILogTarget::Warning, parseError);
        const std::string reason =
            UnsupportedEncryption(ret) ? ReadKeyWithOpenSsl(text.data(), length, password,
                                                               &key.pk)
                                       : parseError;
        if (!reason.empty()) {
            if (reason != parseError)
                Log(varkel::ILogTarget::Warning, reason);
            error = kReadKeyFailed;
            return CKR_FUNCTION_FAILED;
        }
    }
    if (mbedtls_pk_get_type(&key.pk) != MBEDTLS_PK_RSA) {
        error = "Only RSA private keys can be imported.";
        Log(varkel::ILogTarget::Warning, error);
        return CKR_FUNCTION_FAILED;
    }
    if (ExportRsa(mbedtls_pk_rsa(key.pk), k) != 0) {
        error = kReadKeyFailed;
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

CK_RV CryptoUtils::ImportRSAKeyData(std::string& error, const std::string& password,
                                    const std::string& pin, CK_SLOT_ID slot,
                                    const std::string& label, const std::string& id,
                                    const unsigned char* data, size_t length) {
    RsaNumbers k;
    const CK_RV read = ReadRSAPrivateKey(error, password, data, length, k);
    if (read != CKR_OK)
        return read;
    const CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY, publicClass = CKO_PUBLIC_KEY;
    const CK_KEY_TYPE keyType = CKK_RSA;
    CK_ATTRIBUTE privateTemplate[] = {
        Attr(CKA_MODULUS, k.n.data(), k.n.size()),
        Attr(CKA_PRIVATE_EXPONENT, k.d.data(), k.d.size()),
        Attr(CKA_PRIME_1, k.p.data(), k.p.size()),
        Attr(CKA_PRIME_2, k.q.data(), k.q.size()),
        Attr(CKA_EXPONENT_1, k.dp.data(), k.dp.size()),
        Attr(CKA_EXPONENT_2, k.dq.data(), k.dq.size()),
        Attr(CKA_COEFFICIENT, k.qp.data(), k.qp.size()),
        Attr(CKA_PUBLIC_EXPONENT, k.e.data(), k.e.size()),
        Attr(CKA_ID, id.data(), id.size()),
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_CLASS, &privateClass, sizeof privateClass),
        Attr(CKA_KEY_TYPE, &keyType, sizeof keyType),
        Attr(CKA_PRIVATE, &flags[0], 1),
        Attr(CKA_TOKEN, &flags[0], 1),
        Attr(CKA_SENSITIVE, &flags[0], 1),
        Attr(CKA_EXTRACTABLE, &flags[3], 1),
    };
    CK_ATTRIBUTE publicTemplate[] = {
        Attr(CKA_MODULUS, k.n.data(), k.n.size()),
        Attr(CKA_PUBLIC_EXPONENT, k.e.data(), k.e.size()),
        Attr(CKA_ID, id.data(), id.size()),
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_CLASS, &publicClass, sizeof publicClass),
        Attr(CKA_KEY_TYPE, &keyType, sizeof keyType),
        Attr(CKA_PRIVATE, &flags[3], 1),
        Attr(CKA_TOKEN, &flags[0], 1),
    };

    CryptokiBracket module;
    if (!module.ok()) {
        error = "Failed to initialize library.";
        Logf(varkel::ILogTarget::Warning, "Initialize failed %lx", module.result());
        return module.result();
    }
    TokenSession s;
    SessionBracket closeS(s);
    CK_RV rv = OpenUserSession(s, error, slot, pin, kRwSession);
    if (rv != CKR_OK)
        return rv;
    CK_OBJECT_HANDLE privateKey = 0, publicKey = 0;
    rv = g_pFunctionList->C_CreateObject(s.handle, privateTemplate, 16, &privateKey);
    if (rv != CKR_OK) {
        error = "Failed to create private key.";
        Logf(varkel::ILogTarget::Warning, "C_CreateObject failed %lx", rv);
        return rv;
    }
    rv = g_pFunctionList->C_CreateObject(s.handle, publicTemplate, 8, &publicKey);
    if (rv != CKR_OK) {
        error = "Failed to create public key.";
        Logf(varkel::ILogTarget::Warning, "C_CreateObject failed %lx", rv);
        // No half-imported key is left behind.
        g_pFunctionList->C_DestroyObject(s.handle, privateKey);
    }
    return rv;
}
