// Import of certificates and RSA private keys from files into the token.
#include "cryptoutils.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <mbedtls/bignum.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_crt.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "key_file_encryption.h"
#include "qorv.h"
#include "regular_file.h"
#include "session_hold.h"
#include "tneutil/utf8.h"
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

// One number of an RSA key that OpenSSL read, into `x`.
bool ReadNumber(EVP_PKEY* key, const char* name, mbedtls_mpi* x) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        return false;
    SecureBytes bytes(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, bytes.data());
    BN_clear_free(bn);
    return mbedtls_mpi_read_binary(x, bytes.data(), bytes.size()) == 0;
}

// Puts an RSA key that OpenSSL read into `pk` with all eight numbers as the file holds them,
// so that the consistency check sees the CRT numbers that go to the token too.
bool CopyRsaKey(EVP_PKEY* key, mbedtls_pk_context* pk) {
    if (mbedtls_pk_setup(pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) != 0)
        return false;
    mbedtls_rsa_context* rsa = mbedtls_pk_rsa(*pk);
    const struct {
        const char* name;
        mbedtls_mpi* x;
    } numbers[] = {
        {OSSL_PKEY_PARAM_RSA_N, &rsa->N},          {OSSL_PKEY_PARAM_RSA_E, &rsa->E},
        {OSSL_PKEY_PARAM_RSA_D, &rsa->D},          {OSSL_PKEY_PARAM_RSA_FACTOR1, &rsa->P},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, &rsa->Q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &rsa->DP},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, &rsa->DQ}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &rsa->QP}};
    for (const auto& n : numbers)
        if (!ReadNumber(key, n.name, n.x))
            return false;
    rsa->len = mbedtls_mpi_size(&rsa->N);  // as mbedtls_rsa_import sets it
    return mbedtls_rsa_complete(rsa) == 0;
}

// Reads a key file that mbed TLS could not read (PEM with other ciphers, a password that is
// not ASCII) with OpenSSL, in any form it writes; with no `password` an encrypted file is not
// decrypted. An RSA key goes into `pk`; any other kind of key leaves `pk` empty, to be refused
// like one that mbed TLS read. False when the file holds no private key OpenSSL can read.
bool ReadKeyWithOpenSsl(const unsigned char* data, size_t length, const std::string* password,
                        mbedtls_pk_context* pk) {
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(&key, nullptr, nullptr, nullptr,
                                                              EVP_PKEY_KEYPAIR, nullptr, nullptr);
    bool read =
        decoder != nullptr &&
        (password == nullptr ||
         OSSL_DECODER_CTX_set_passphrase(decoder,
                                         reinterpret_cast<const unsigned char*>(password->data()),
                                         password->size()) == 1) &&
        OSSL_DECODER_from_data(decoder, &data, &length) == 1 && key != nullptr;
    OSSL_DECODER_CTX_free(decoder);
    if (read && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
        read = CopyRsaKey(key, pk);
    EVP_PKEY_free(key);
    return read;
}

// The user's message for a key file that could not be read: the reason after the plain
// failure, where the file's encryption tells it.
std::string KeyReadFailure(const keyfile::Encryption& encryption, const std::string& password) {
    switch (encryption.lock) {
    case keyfile::Lock::Readable:
        return std::string(kReadKeyFailed) + (password.empty()
                                                  ? " The key file is encrypted and no password "
                                                    "was given."
                                                  : " The password of the key file is wrong.");
    case keyfile::Lock::Unreadable:
        return std::string(kReadKeyFailed) +
               " The key file is encrypted in a way this program cannot read.";
    case keyfile::Lock::TooCostly: return std::string(kReadKeyFailed) + " " + encryption.cost;
    case keyfile::Lock::None: break;
    }
    return kReadKeyFailed;
}

// Reads an encrypted PKCS#8 key with OpenSSL alone, deriving its key once: an RSA key goes
// into `pk`, any other kind leaves it empty. False when `password` does not open it.
bool ReadPkcs8Key(const keyfile::Encryption& encryption, const std::string& password,
                  mbedtls_pk_context* pk) {
    EVP_PKEY* key = keyfile::DecryptPkcs8(encryption, password);
    bool read = key != nullptr;
    if (read && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
        read = CopyRsaKey(key, pk);
    EVP_PKEY_free(key);
    return read;
}

}  // namespace

CK_RV CryptoUtils::ImportCertificate(std::string& error, CK_SLOT_ID slot, const std::string& label,
                                     const unsigned char* id, CK_ULONG idLen,
                                     const std::string& path) {
    LogTo(log, varkel::ILogTarget::Info,
          "Importing certificate from " + tneutil::ShowableLine(path) + " to id " +
              tneutil::ShowableLine(std::string(reinterpret_cast<const char*>(id), idLen)));
    std::string content;
    const FileStatus read = ReadWholeFile(path, kMaxCredentialFileSize, content);
    if (!read.ok()) {
        LogTo(log, varkel::ILogTarget::Warning, tneutil::ShowableLine(path) + ": " + read.reason());
        error = read.sentence("The certificate file", "Failed to read PEM file.");
        return CKR_FUNCTION_FAILED;
    }
    CrtHolder cert;
    // A positive result counts the certificates of a bundle that did not parse; the first
    // one that did is imported. PEM is parsed only with its terminating zero counted.
    int ret =
        mbedtls_x509_crt_parse(&cert.crt, reinterpret_cast<const unsigned char*>(content.c_str()),
                               content.size() + 1);
    if (ret > 0 && cert.crt.raw.len == 0)
        ret = MBEDTLS_ERR_X509_INVALID_FORMAT;
    if (ret < 0) {
        GetErrorText(ret, error);
        LogTo(log, varkel::ILogTarget::Warning, error);
        error = "Failed to read PEM file.";
        return CKR_FUNCTION_FAILED;
    }
    const CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE certType = CKC_X_509;
    CK_ATTRIBUTE certTemplate[] = {
        Attr(CKA_CLASS, &cls, sizeof cls),
        BoolAttr(CKA_TOKEN, true),
        BoolAttr(CKA_PRIVATE, false),
        Attr(CKA_CERTIFICATE_TYPE, &certType, sizeof certType),
        Attr(CKA_ID, id, idLen),
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_SUBJECT, cert.crt.subject_raw.p, cert.crt.subject_raw.len),
        Attr(CKA_VALUE, cert.crt.raw.p, cert.crt.raw.len),
    };

    // A session with no one logged in, whose failure is told in `error` alone.
    const SessionHold session(nullptr, slot, kRwSession);
    if (!session.moduleOk()) {
        LogTo(log, varkel::ILogTarget::Warning, "Initialize failed %lx", session.result());
        error = "Failed to initialize.";
        return session.result();
    }
    CK_RV rv = session.Check(error);
    if (rv != CKR_OK)
        return rv;
    CK_OBJECT_HANDLE object = 0;
    rv = g_pFunctionList->C_CreateObject(*session.handle(), certTemplate, 8, &object);
    if (rv != CKR_OK)
        error = "Failed to create object.";
    return rv;
}

CK_RV CryptoUtils::ImportPrivateKey(std::string& error, const std::string& password,
                                    const std::string& pin, CK_SLOT_ID slot,
                                    const std::string& label, const std::string& id,
                                    const std::string& path) {
    return ImportPrivateKey(error, password, pin, slot, label, id, path, {});
}

CK_RV CryptoUtils::ImportPrivateKey(std::string& error, const std::string& password,
                                    const std::string& pin, CK_SLOT_ID slot,
                                    const std::string& label, const std::string& id,
                                    const std::string& path, const CancelCheck& cancelled) {
    LogTo(log, varkel::ILogTarget::Info,
          "Importing private key from " + tneutil::ShowableLine(path) + " to id " +
              tneutil::ShowableLine(id));
    SecureBytes text;
    if (!ReadKeyFile(error, path, text))
        return CKR_FUNCTION_FAILED;
    return ImportRSAKeyData(error, password, pin, slot, label, id, text.data(), text.size(),
                            cancelled);
}

CK_RV CryptoUtils::ExamineKeyFile(std::string& error, const std::string& path, bool& encrypted) {
    SecureBytes text;
    if (!ReadKeyFile(error, path, text))
        return CKR_FUNCTION_FAILED;
    const keyfile::Encryption encryption = keyfile::Examine(text.data(), text.size());
    encrypted = encryption.lock != keyfile::Lock::None;
    switch (encryption.lock) {
    case keyfile::Lock::Readable: return CKR_OK;
    case keyfile::Lock::None: {
        RsaNumbers key;  // read to learn its kind, then wiped
        return ReadRSAPrivateKey(error, "", text.data(), text.size(), key);
    }
    case keyfile::Lock::Unreadable:
    case keyfile::Lock::TooCostly: break;
    }
    error = KeyReadFailure(encryption, "");
    LogTo(log, varkel::ILogTarget::Warning, tneutil::ShowableLine(path) + ": " + error);
    return CKR_FUNCTION_FAILED;
}

bool CryptoUtils::ReadKeyFile(std::string& error, const std::string& path, SecureBytes& text) {
    const FileStatus read = ReadWholeFile(path, kMaxCredentialFileSize, [&text](size_t size) {
        text.Reset(size);
        return text.data();
    });
    if (read.ok())
        return true;
    LogTo(log, varkel::ILogTarget::Warning, tneutil::ShowableLine(path) + ": " + read.reason());
    error = read.sentence("The key file", kReadKeyFailed);
    return false;
}

CK_RV CryptoUtils::ImportRSAPrivateKey(std::string& error, const std::string& password,
                                       const std::string& pin, CK_SLOT_ID slot,
                                       const std::string& label, const std::string& id,
                                       const char* keyText) {
    return ImportRSAKeyData(error, password, pin, slot, label, id,
                            reinterpret_cast<const unsigned char*>(keyText), strlen(keyText));
}

bool CryptoUtils::ReadKey(const unsigned char* data, size_t length, const std::string& password,
                          mbedtls_pk_context* pk, std::string& error) {
    // The cause of a failure is read from how the file is encrypted, whatever the password:
    // a wrong password can decrypt to anything, and what the libraries then say of it is
    // chance. A file whose key derivation would cost too much, or which no library here
    // can decrypt, is refused before anything is derived.
    const keyfile::Encryption encryption = keyfile::Examine(data, length);
    const bool refused =
        encryption.lock == keyfile::Lock::TooCostly || encryption.lock == keyfile::Lock::Unreadable;
    bool read = false;
    if (!refused && encryption.pkcs8.empty())  // a plain key, or traditional PEM encryption
        read = ReadPlainOrPemKey(data, length,
                                 encryption.lock == keyfile::Lock::None ? nullptr : &password, pk);
    else if (!refused)
        read = ReadPkcs8Key(encryption, password, pk);
    if (read) {
        ERR_clear_error();  // the forms OpenSSL tried first
        return true;
    }
    BIO* openSslErrors = BIO_new(BIO_s_mem());
    LogOpenSslErrors(openSslErrors);
    BIO_free(openSslErrors);
    error = KeyReadFailure(encryption, password);
    return false;
}

bool CryptoUtils::ReadPlainOrPemKey(const unsigned char* data, size_t length,
                                    const std::string* password, mbedtls_pk_context* pk) {
    const std::string none;
    const std::string& given = password != nullptr ? *password : none;
    // mbed TLS reads PEM only from zero-terminated text.
    SecureBytes text(length + 1);
    if (length)
        memcpy(text.data(), data, length);
    const int ret =
        mbedtls_pk_parse_key(pk, text.data(), text.size(),
                             reinterpret_cast<const unsigned char*>(given.data()), given.size());
    if (ret == 0)
        return true;
    mbedtls_pk_free(pk);
    mbedtls_pk_init(pk);
    if (ReadKeyWithOpenSsl(data, length, password, pk))
        return true;
    std::string reason;
    GetErrorText(ret, reason);
    LogTo(log, varkel::ILogTarget::Warning, reason);
    return false;
}

CK_RV CryptoUtils::ReadRSAPrivateKey(std::string& error, const std::string& password,
                                     const unsigned char* data, size_t length, RsaNumbers& k) {
    ERR_clear_error();  // what earlier work left there is not this key's reason
    PkHolder key;
    if (!ReadKey(data, length, password, &key.pk, error))
        return CKR_FUNCTION_FAILED;
    if (mbedtls_pk_get_type(&key.pk) != MBEDTLS_PK_RSA) {
        error = "Only RSA private keys can be imported.";
        LogTo(log, varkel::ILogTarget::Warning, error);
        return CKR_FUNCTION_FAILED;
    }
    // A damaged file can still parse: its numbers must belong together before the token
    // gets a key that cannot sign.
    const int check = mbedtls_rsa_check_privkey(mbedtls_pk_rsa(key.pk));
    if (check != 0) {
        GetErrorText(check, error);
        LogTo(log, varkel::ILogTarget::Warning, error);
        error = "The key in the file is damaged.";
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
                                    const unsigned char* data, size_t length,
                                    const CancelCheck& cancelled) {
    RsaNumbers k;
    const CK_RV read = ReadRSAPrivateKey(error, password, data, length, k);
    if (read != CKR_OK)
        return read;
    if (cancelled && cancelled()) {
        error = "The import was cancelled.";
        return CKR_FUNCTION_CANCELED;
    }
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
        BoolAttr(CKA_PRIVATE, true),
        BoolAttr(CKA_TOKEN, true),
        BoolAttr(CKA_SENSITIVE, true),
        BoolAttr(CKA_EXTRACTABLE, false),
    };
    CK_ATTRIBUTE publicTemplate[] = {
        Attr(CKA_MODULUS, k.n.data(), k.n.size()),
        Attr(CKA_PUBLIC_EXPONENT, k.e.data(), k.e.size()),
        Attr(CKA_ID, id.data(), id.size()),
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_CLASS, &publicClass, sizeof publicClass),
        Attr(CKA_KEY_TYPE, &keyType, sizeof keyType),
        BoolAttr(CKA_PRIVATE, false),
        BoolAttr(CKA_TOKEN, true),
    };

    const SessionHold session(log, slot, kRwSession, CKU_USER, pin);
    if (!session.moduleOk()) {
        error = "Failed to initialize library.";
        LogTo(log, varkel::ILogTarget::Warning, "Initialize failed %lx", session.result());
        return session.result();
    }
    CK_RV rv = CheckNewKeySession(error, session, KeyKind::kPair, id);
    if (rv != CKR_OK)
        return rv;
    CK_OBJECT_HANDLE privateKey = 0, publicKey = 0;
    rv = g_pFunctionList->C_CreateObject(*session.handle(), privateTemplate, 16, &privateKey);
    if (rv != CKR_OK) {
        error = "Failed to create private key.";
        LogTo(log, varkel::ILogTarget::Warning, "C_CreateObject failed %lx", rv);
        return rv;
    }
    rv = g_pFunctionList->C_CreateObject(*session.handle(), publicTemplate, 8, &publicKey);
    if (rv != CKR_OK) {
        error = "Failed to create public key.";
        LogTo(log, varkel::ILogTarget::Warning, "C_CreateObject failed %lx", rv);
        // No half-imported key is left behind.
        g_pFunctionList->C_DestroyObject(*session.handle(), privateKey);
    }
    return rv;
}
