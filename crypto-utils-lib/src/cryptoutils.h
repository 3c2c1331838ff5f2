// The crypto service object through which every multi-step token operation runs: key
// generation, certificate signing requests, imports, objects and attributes, TOTP codes, CMS
// signatures. An operation that opens its own session does so through SessionHold. A caller
// creates one, calls one operation, reads the CK_RV and the error text, and drops it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>
#include <openssl/types.h>
#include <p11-kit/pkcs11.h>

#include "file_source.h"
#include "logtarget.h"

struct CertificateInfo;  // certificates.h
class SessionHold;       // session_hold.h
struct TokenSession;     // cryptoki_bracket.h
struct RsaNumbers;       // token_util.h
class SecureBytes;       // token_util.h

// What a listing shows of one object (ReadObjectRow): the attributes it asked for.
struct ObjectRow {
    enum Field : unsigned { kId = 1, kLabel = 2, kKeyType = 4, kValue = 8 };

    std::string id;         // the CKA_ID bytes as stored
    std::string label;      // the CKA_LABEL bytes as stored
    std::string keyType;    // the key type's name, as GetKeyTypeName gives it; empty when unread
    std::string value;      // the CKA_VALUE bytes as stored (a certificate's DER)
    bool hasId = false;     // the ID was read (it may be empty)
    bool hasLabel = false;  // the label was read (it may be empty)
};

// The keys an ID names together (CryptoUtils::CheckNewKeySession): the private and public keys
// of key pairs, or secret keys.
enum class KeyKind { kPair, kSecret };

// The largest key, certificate or CA bundle file that is read: far more than any real one
// takes (a system's whole CA bundle is a few hundred KiB).
constexpr uint64_t kMaxCredentialFileSize = 4 << 20;
// The largest signature file that is verified. OpenSSL holds a signature in memory, some
// times over while it is parsed: an enveloping signature of a larger file is refused.
constexpr uint64_t kMaxSignatureFileSize = uint64_t(512) << 20;
// An enveloping signature carries its content in pieces of this size, each behind a header
// of at most six bytes (a tag and a length).
constexpr uint64_t kEnvelopedPieceSize = 64 << 10;
// What an enveloping signature may take besides its content: the headers of the pieces (48
// KiB at 511 MiB) and everything else, its structure, the signer's certificate, the signed
// attributes and the signature value (a few KiB with any common certificate).
constexpr uint64_t kEnvelopingOverhead = 1 << 20;
// The largest file that is signed enveloping, so that its signature of at most
// `maxSignatureSize` bytes can be verified: larger files are signed detached.
constexpr uint64_t MaxEnvelopedFileSize(uint64_t maxSignatureSize = kMaxSignatureFileSize) {
    return maxSignatureSize > kEnvelopingOverhead ? maxSignatureSize - kEnvelopingOverhead : 0;
}
// Why a file is not signed enveloping: it is larger than MaxEnvelopedFileSize(maxSignatureSize),
// or its signature would be larger than maxSignatureSize.
std::string TooLargeToEnvelop(uint64_t maxSignatureSize = kMaxSignatureFileSize);
// The RFC 7512 URI by which a signing asks the pkcs11 engine for the object of `type` ("cert"
// or "private") with that CKA_ID on `token`: the token by its serial number as TokenSerial
// gives it, every byte of the serial and the ID but the unreserved characters percent-encoded.
std::string TokenObjectUri(const CK_TOKEN_INFO& token, const unsigned char* id, CK_ULONG idLen,
                           const char* type);

class CryptoUtils {
public:
    // Both seed the process-wide random generator once; they throw
    // std::runtime_error("Failed to initialize rnd.") when seeding fails.
    explicit CryptoUtils(varkel::ILogTarget* log);
    CryptoUtils();
    ~CryptoUtils();  // finishes and frees `engine`
    CryptoUtils(const CryptoUtils&) = delete;
    CryptoUtils& operator=(const CryptoUtils&) = delete;

    // 01 00 01 00: constant CK_BBOOLs for attribute templates to point to, byte 0 CK_TRUE
    // and byte 3 CK_FALSE.
    unsigned char flags[4];
    varkel::ILogTarget* log;  // not owned; an owner without one sets it before logging calls
    ENGINE* engine;           // owned; null until the pkcs11 engine is loaded
    // The largest signature file that VerifyFile reads and that SignFile writes; what the
    // content of an enveloping signature may take follows from it (MaxEnvelopedFileSize).
    uint64_t maxSignatureFileSize = kMaxSignatureFileSize;
    // Set when a key generation, a key import or a certificate request refused the key ID it
    // was given (a key of that kind already has it; no key, or more than one, has it), not
    // anything else about the request: the same request may be made again with another ID.
    bool keyIdRefused = false;

    // Sessions a caller owns, for work in its own module bracket: both (re)open a session
    // in `s` on `slot` with `flags` and log in on `pin`, as OpenTokenSession does, with its
    // texts and log lines. A failed login leaves the session open for the caller to close.
    CK_RV OpenUserSession(TokenSession& s, std::string& error, CK_SLOT_ID slot,
                          const std::string& pin, CK_FLAGS flags);
    CK_RV OpenSession(TokenSession& s, std::string& error, CK_SLOT_ID slot, const std::string& pin,
                      CK_USER_TYPE userType, CK_FLAGS flags);
    static void GetErrorText(int mbedtlsError, std::string& out);

    // Key generation on the token.
    CK_RV GenerateRSAKeyPair(std::string& error, CK_SLOT_ID slot, const std::string& pin,
                             const std::string& label, const std::string& id, int bits,
                             bool isPrivate, bool extractable, std::string& publicKeyPem);
    CK_RV GenerateRSAKeyPairInSession(CK_SESSION_HANDLE session, std::string& error,
                                      const std::string& label, const std::string& id, int bits,
                                      bool isPrivate, bool extractable,
                                      CK_OBJECT_HANDLE* privateKey, mbedtls_pk_context* publicKey);
    CK_RV GenerateRSAKeyPairObjects(CK_SESSION_HANDLE session, const char* label,
                                    const unsigned char* id, CK_ULONG idLen, CK_ULONG bits,
                                    CK_BBOOL extractable, CK_BBOOL pubToken, CK_BBOOL pubPrivate,
                                    CK_BBOOL privToken, CK_BBOOL privPrivate, CK_OBJECT_HANDLE* pub,
                                    CK_OBJECT_HANDLE* priv);
    CK_RV LoadRSAPublicKey(std::string& error, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                           mbedtls_pk_context* pk);
    CK_RV GenerateECKeyPair(std::string& error, CK_SLOT_ID slot, const std::string& pin,
                            const std::string& label, const std::string& id, int family,
                            CK_ULONG bits, bool token, bool isPrivate, bool extractable);
    CK_RV GenerateECKeyPairInSession(const std::string& label, const std::string& id, int family,
                                     CK_ULONG bits, CK_SESSION_HANDLE session, CK_BBOOL pubToken,
                                     CK_BBOOL pubPrivate, CK_BBOOL privToken, CK_BBOOL privPrivate,
                                     CK_BBOOL privExtractable, CK_OBJECT_HANDLE* pub,
                                     CK_OBJECT_HANDLE* priv);
    CK_RV GenerateSymmetricKey(std::string& error, CK_SLOT_ID slot, CK_OBJECT_HANDLE* key,
                               const std::string& pin, const std::string& label,
                               const std::string& id, unsigned bits, bool isPrivate,
                               bool extractable);

    // Certificate signing requests. The subject is comma-separated type=value parts (CN, O,
    // OU, C, L, ST, emailAddress and the other short names mbed TLS knows), a comma in a value
    // escaped with '\'; the request keeps every part in the order given, a repeated type too.
    // SubjectProblem: why a request cannot carry `subject`, naming the part that is wrong (no
    // part, an empty part or value, an unknown type, a value that is not UTF-8, one with a
    // character its string type cannot hold, one over X.509's upper bound for its type in
    // characters or over mbed TLS's 255 bytes, a country that is not two characters); empty
    // when it can. Both requests refuse such a subject before anything else is done.
    static std::string SubjectProblem(const std::string& subject);
    CK_RV CreateCertRequest(CK_SLOT_ID slot, const std::string& subject, const unsigned char* id,
                            CK_ULONG idLen, const std::string& pin, std::string& error,
                            std::string& csrPem, unsigned keyUsage);
    int WriteCSR(const CK_SESSION_HANDLE* session, mbedtls_pk_context* publicKey,
                 CK_OBJECT_HANDLE privateKey, const std::string& subject, std::string& csrPem,
                 unsigned keyUsage);
    int WriteCSRPem(mbedtls_x509write_csr* csr, std::string& csrPem);
    // Token-backed sign operations with mbed TLS's sign signature; they find the token key
    // through the signing context that WriteCSR sets for the current thread.
    static int SignWithTokenRSA(void* ctx, mbedtls_md_type_t mdAlg, const unsigned char* hash,
                                size_t hashLen, unsigned char* sig, size_t* sigLen,
                                int (*rng)(void*, unsigned char*, size_t), void* rngState);
    static int SignWithTokenEC(void* ctx, mbedtls_md_type_t mdAlg, const unsigned char* hash,
                               size_t hashLen, unsigned char* sig, size_t* sigLen,
                               int (*rng)(void*, unsigned char*, size_t), void* rngState);
    CK_RV LoadPublicKey(std::string& error, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                        mbedtls_pk_context* pk);
    CK_RV LoadECPublicKey(std::string& error, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                          mbedtls_pk_context* pk);
    bool CreateDaemonCertRequest(const std::string& subject, std::string& csrPem,
                                 std::string& keyPem);

    // Import of certificates and RSA private keys. The file of either is read whole only
    // when it is a regular file of at most kMaxCredentialFileSize bytes.
    CK_RV ImportCertificate(std::string& error, CK_SLOT_ID slot, const std::string& label,
                            const unsigned char* id, CK_ULONG idLen, const std::string& path);
    CK_RV ImportPrivateKey(std::string& error, const std::string& password, const std::string& pin,
                           CK_SLOT_ID slot, const std::string& label, const std::string& id,
                           const std::string& path);
    // The same, stopping before the token is touched once `cancelled` says so: the key
    // file's key derivation, once started, runs to its end.
    CK_RV ImportPrivateKey(std::string& error, const std::string& password, const std::string& pin,
                           CK_SLOT_ID slot, const std::string& label, const std::string& id,
                           const std::string& path, const CancelCheck& cancelled);
    // Reads the key file at `path` before its import is asked for: a file that is not
    // encrypted must hold an RSA key, one that is must be encrypted in a way this program
    // reads at a bounded cost. Nothing is derived and no password is needed. CKR_OK with
    // `encrypted` telling whether the import needs the file's password, or the reason in
    // `error` as the import would give it.
    CK_RV ExamineKeyFile(std::string& error, const std::string& path, bool& encrypted);
    CK_RV ImportRSAPrivateKey(std::string& error, const std::string& password,
                              const std::string& pin, CK_SLOT_ID slot, const std::string& label,
                              const std::string& id, const char* keyText);
    // The step of a key import that reads the key file's bytes (PEM text or DER, plain or
    // encrypted with `password`) into `key`, before anything touches the token. On failure
    // `error` holds the user's message and the log the cause.
    CK_RV ReadRSAPrivateKey(std::string& error, const std::string& password,
                            const unsigned char* data, size_t length, RsaNumbers& key);

    // Object search, in a session the caller has opened and logged in, as for the attribute
    // reads and the changes below.
    CK_RV FindObjectsByClass(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                             CK_OBJECT_HANDLE* handles, CK_ULONG* count);
    CK_RV FindObjectsByLabel(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                             CK_OBJECT_HANDLE* handles, CK_ULONG* count, const std::string& label);
    CK_RV FindObjectsById(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                          CK_OBJECT_HANDLE* handles, CK_ULONG* count, const unsigned char* id,
                          CK_ULONG idLen);
    // Every object of the class, however many there are.
    CK_RV FindAllObjectsByClass(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                std::vector<CK_OBJECT_HANDLE>& handles);
    // Every object of the class whose CKA_ID and CKA_LABEL are exactly these bytes.
    CK_RV FindObjectsByIdAndLabel(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                  const std::string& id, const std::string& label,
                                  std::vector<CK_OBJECT_HANDLE>& handles);
    // The session opened for a new key of `kind` under `id`, checked (SessionHold::Check),
    // then the ID: one that a key of `kind` on the token already has is refused before a key
    // is made or imported under it, as two keys under one ID cannot be told apart by the ID
    // that names them (a request, a signing). CKR_OK when the key may be made; otherwise
    // `error` says why, naming the ID as ObjectBytesText shows it and the key that has it.
    CK_RV CheckNewKeySession(std::string& error, const SessionHold& session, KeyKind kind,
                             const std::string& id);

    // Attribute reads.
    // The object's label (up to its first NUL) and its ID as IdText shows it, for a listing;
    // read as ReadObjectRow reads them, so an attribute the object lacks is left empty. The
    // first argument is not used.
    CK_RV GetObjectInfo(void* ignored, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        std::string& label, std::string& idText);
    CK_RV GetAttributeValue(std::string& error, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                            CK_ATTRIBUTE_TYPE type, std::vector<unsigned char>& value);
    CK_RV GetKeyTypeName(CryptoUtils* logOwner, std::string& error,
                         const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE key, std::string& name);
    // The `fields` (ObjectRow::Field) of one object for a listing's row, in two calls to the
    // token however many they are: their sizes, then the values of those the object has. An
    // attribute the object lacks, keeps secret or reports too long for is left unread; a
    // failing call fails the row.
    CK_RV ReadObjectRow(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, unsigned fields,
                        ObjectRow& row);
    // What tells the object apart from others of its class with its ID and label, in two
    // calls to the token: a SHA-256 digest (32 bytes) of the readable attributes that differ
    // between objects (the key type, a key's public numbers or check value, a certificate's
    // value and names, a non-sensitive key's value, the flags), each marked present or absent;
    // what the object lacks or keeps secret is absent. Objects with equal fingerprints cannot
    // be told apart by anything the token shows of them.
    CK_RV ReadObjectFingerprint(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                std::string& fingerprint);

    // Changes to objects.
    CK_RV SetObjectId(const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object,
                      const std::vector<unsigned char>& id);
    CK_RV SetObjectLabel(const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object,
                         const std::string& label);
    CK_RV DestroyObject(const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE object);
    CK_RV CreateSecretKeyObject(const CK_SESSION_HANDLE* session, const std::string& label,
                                const std::string& id, const std::vector<unsigned char>& value,
                                CK_KEY_TYPE keyType, bool isPrivate, CK_OBJECT_HANDLE* object);

    // The certificates of the token in `slot` that have an ID and a label to name them by,
    // with their values (DER), in the token's order, of the first 256 it finds; read in a
    // user session on `pin` that ends before it returns. A session or search that fails gives its
    // code, `error` holding the session's text.
    CK_RV ListCertificates(std::string& error, CK_SLOT_ID slot, const std::string& pin,
                           std::vector<ObjectRow>& certificates);

    // TOTP code of `counter` from the token's HMAC, `digits` (1 to 8) decimal digits.
    CK_RV CalculateTOTP(const CK_SESSION_HANDLE* session, CK_MECHANISM_TYPE mechanism,
                        CK_OBJECT_HANDLE key, unsigned digits, uint64_t counter, std::string& code);

    // CMS signing and verification
    // Loads libp11's engine from `engineFile` for the PKCS#11 module at `modulePath` and keeps
    // it in `engine` (null on failure). The first argument is not used.
    ENGINE* LoadEngine(std::string& ignored, const std::string& engineFile,
                       const std::string& modulePath);
    // Signs `inputPath` with the certificate and key of CKA_ID `id` on the token in `slot`
    // into the binary (DER; an enveloping one BER, written as the file is read) file
    // `outputPath`. Every file is signed in binary mode: `binary` and `text` are kept for
    // the callers and not used. Only a regular file is signed, and only as a whole: one that
    // shrinks, grows or is written to meanwhile fails the signing. An enveloping signature
    // is made only of a file of at most MaxEnvelopedFileSize(maxSignatureFileSize) bytes,
    // and only written when it stays within maxSignatureFileSize. The first write that
    // fails ends the signing with its reason. Safe on a worker thread with an object of its
    // own; once `cancelled` (optional) answers true, the signing stops at the next piece of
    // the file with CKR_FUNCTION_CANCELED. A failed or cancelled signing leaves no output
    // file (an earlier file of that name stays as it was): the signature is written as a
    // FileReplacement, which also keeps a signing killed midway from leaving anything for good.
    //
    // The certificate and the private key are those of the ID: an ID that more than one
    // certificate or private key has is refused before the file is read ("More than one
    // certificate found with the supplied ID.", "More than one private key found with the
    // supplied ID."), and so is a key that is not the certificate's. The token's information
    // and the certificate are read in a session of the signing's own, logged in with `pin`,
    // that ends before the engine starts; a refused login gives the login's code.
    CK_RV SignFile(std::string& error, const std::string& pin, CK_SLOT_ID slot,
                   const unsigned char* id, CK_ULONG idLen, const std::string& inputPath,
                   const std::string& outputPath, bool binary, bool detached, bool text,
                   const CancelCheck& cancelled = nullptr);
    // Signs as above, in binary mode, with the certificate `certificate` (DER) that the user
    // chose among those with CKA_ID `id` on the token `token` in `slot`, whose information
    // the caller read (the engine finds the token by its serial): neither is read again. The
    // private key is the one with that ID, refused when several have it or when it is not
    // the certificate's; a signature that the certificate's public key does not verify is
    // not written.
    CK_RV SignFile(std::string& error, const std::string& pin, CK_SLOT_ID slot,
                   const CK_TOKEN_INFO& token, const unsigned char* id, CK_ULONG idLen,
                   const std::vector<unsigned char>& certificate, const std::string& inputPath,
                   const std::string& outputPath, bool detached,
                   const CancelCheck& cancelled = nullptr);
    static CertificateInfo GetCertificateInfo(X509* certificate);
    // Verifies a DER, PEM or S/MIME signature against the PEM bundle `caFile` and the default
    // certificate directory; `signers` gets one record per signer, also on failure. Content
    // is checked byte for byte, as it is signed; the signed part of an S/MIME message and a
    // detached text file (`binary` false) also pass when they were signed in text mode.
    // Every file must be a regular file, and unchanged until the verification ends; the
    // signature is read whole, so it may be at most maxSignatureFileSize bytes, while a
    // detached file is read as a stream. Safe on a worker thread with an object of its own;
    // once `cancelled` (optional) answers true, the verification stops at the next piece of
    // a file with CKR_FUNCTION_CANCELED.
    CK_RV VerifyFile(std::string& error, const std::string& caFile,
                     const std::string& signatureFile, const std::string& dataFile,
                     std::vector<CertificateInfo>& signers, bool binary, bool allowSelfSigned,
                     const CancelCheck& cancelled = nullptr);
    static int VerifyCallback(int ok, X509_STORE_CTX* storeContext);
    // (end of CMS signing and verification)

private:
    // Logs what the memory BIO `errors` holds, followed by OpenSSL's error queue, as Info, on
    // one line made showable as a whole: what is written into `errors` is not. Nothing is
    // logged when both are empty.
    void LogOpenSslErrors(BIO* errors);
    // The signing of both SignFile overloads once the token's objects are checked.
    CK_RV SignWith(std::string& error, const std::string& pin, const CK_TOKEN_INFO& token,
                   const unsigned char* id, CK_ULONG idLen,
                   const std::vector<unsigned char>& certificate, const std::string& inputPath,
                   const std::string& outputPath, bool detached, const CancelCheck& cancelled);
    // Two-pass read of `n` attributes of one object; an empty attribute gives an empty vector.
    // A length beyond what any attribute holds is refused with a text in `error`.
    CK_RV ReadAttributes(std::string& error, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                         const CK_ATTRIBUTE_TYPE* types, std::vector<unsigned char>* values,
                         size_t n);
    // Two-pass read of those of `n` attributes that the object has: `read[i]` tells whether
    // values[i] holds types[i]. Fails only when a call fails for another reason.
    CK_RV ReadPresentAttributes(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                const CK_ATTRIBUTE_TYPE* types, std::vector<unsigned char>* values,
                                bool* read, size_t n);
    // CKA_KEY_TYPE, stored as a CK_ULONG or as a single byte.
    CK_RV ReadKeyType(std::string& error, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                      CK_KEY_TYPE* type);
    // Reads a private key file (PEM text or DER, plain or encrypted with `password`) into
    // `pk`, with mbed TLS and, for what it cannot read, with OpenSSL; false when neither can,
    // with both reasons logged and the user's message in `error`: for an encrypted file, a
    // wrong or missing password or an encryption OpenSSL cannot undo, as its structure tells.
    bool ReadKey(const unsigned char* data, size_t length, const std::string& password,
                 mbedtls_pk_context* pk, std::string& error);
    // Reads the key file at `path` whole into `text`; false with the user's message in
    // `error` when it cannot be.
    bool ReadKeyFile(std::string& error, const std::string& path, SecureBytes& text);
    // A plain key, or one in PEM with its cipher in its headers, with mbed TLS and then with
    // OpenSSL; with no `password` nothing is decrypted. Failures are logged.
    bool ReadPlainOrPemKey(const unsigned char* data, size_t length, const std::string* password,
                           mbedtls_pk_context* pk);
    // The key import for key file bytes (PEM text or DER); the token is not touched once
    // `cancelled` (when given) says so after the key is read.
    CK_RV ImportRSAKeyData(std::string& error, const std::string& password, const std::string& pin,
                           CK_SLOT_ID slot, const std::string& label, const std::string& id,
                           const unsigned char* data, size_t length,
                           const CancelCheck& cancelled = {});
};

// Decodes zero-terminated Base32 text (RFC 4648, either case, 0/1/8 read as O/L/B, blanks
// and '-' ignored, '=' padding only at its end); returns the bytes written, or -1 for a bad
// character or for text after the padding. A zero byte follows the output when there is
// room for it; at `capacity` bytes decoding stops and the rest of the text is not read.
int Base32Decode(const unsigned char* text, unsigned char* out, size_t capacity);
