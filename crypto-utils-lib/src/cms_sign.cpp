// CMS file signatures made with a token's certificate and key through libp11's OpenSSL
// engine ("pkcs11"), which is loaded through OpenSSL's "dynamic" engine.
#define OPENSSL_SUPPRESS_DEPRECATED  // the pkcs11 engine is reached through the ENGINE API
#include "cryptoutils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "atomic_file.h"
#include "file_source.h"
#include "qorv.h"
#include "session_hold.h"
#include "tneutil/utf8.h"
#include "token_fields.h"

namespace {

// RFC 3986 percent-encoding: unreserved characters as they are, every other byte as %XX.
std::string PercentEncode(const unsigned char* bytes, size_t length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char b = bytes[i];
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                                (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                                b == '~';
        if (unreserved) {
            out += static_cast<char>(b);
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The signature file, replacing `target` only when committed (a FileReplacement). It is
// written through Bio(), which holds nothing back itself (a caller may buffer in front of
// it): the first write that fails stops every later one and keeps its reason. Throws
// std::system_error when the file cannot be made.
class PendingFile {
public:
    // 0666 less the umask: a new signature gets the rights a new file gets.
    explicit PendingFile(const std::string& target) : file(target, 0666) {
        bio = BIO_new(Method());
        if (bio == nullptr)
            return;
        BIO_set_data(bio, this);
        BIO_set_init(bio, 1);
    }
    ~PendingFile() { BIO_free(bio); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    BIO* Bio() const { return bio; }
    uint64_t written() const { return bytes; }
    // The errno of the first write or commit that failed; 0 while none did.
    int failure() const { return error; }
    // Puts the file, written whole, in the target's place.
    bool Commit() {
        if (error != 0)
            return false;
        try {
            file.Commit();
            return true;
        } catch (const std::system_error& e) {
            error = e.code().value();
            return false;
        }
    }

private:
    static int Write(BIO* b, const char* data, int length) {
        auto* self = static_cast<PendingFile*>(BIO_get_data(b));
        BIO_clear_retry_flags(b);
        for (int done = 0; done < length;) {
            if (self->error != 0)
                return -1;
            const ssize_t n =
                write(self->file.fd(), data + done, static_cast<size_t>(length - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                self->error = n < 0 ? errno : EIO;
                return -1;
            }
            done += static_cast<int>(n);
            self->bytes += static_cast<uint64_t>(n);
        }
        return length;
    }
    static long Control(BIO* b, int command, long, void*) {
        const auto* self = static_cast<PendingFile*>(BIO_get_data(b));
        return command == BIO_CTRL_FLUSH && self->error == 0 ? 1 : 0;
    }
    static const BIO_METHOD* Method() {
        static BIO_METHOD* const method = [] {
            BIO_METHOD* m =
                BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pending file");
            BIO_meth_set_write(m, Write);
            BIO_meth_set_ctrl(m, Control);
            return m;
        }();
        return method;
    }

    FileReplacement file;
    BIO* bio = nullptr;
    uint64_t bytes = 0;
    int error = 0;
};

// The headers of the pieces of the largest content leave most of the overhead to the rest.
static_assert((MaxEnvelopedFileSize() + kEnvelopedPieceSize - 1) / kEnvelopedPieceSize * 6 <
              kEnvelopingOverhead / 16);

// Writes the enveloping signature `cms` of the whole input to `output` as the input is read,
// the content in pieces of kEnvelopedPieceSize bytes, and signs it at the end. Stops at the
// first read or write that fails.
bool WriteEnveloping(CMS_ContentInfo* cms, FileSource& input, PendingFile& output) {
    // Each piece's header and bytes go out in one write.
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (buffer == nullptr || BIO_set_write_buffer_size(buffer, kEnvelopedPieceSize) != 1) {
        BIO_free(buffer);
        return false;
    }
    BIO* content = BIO_new_CMS(BIO_push(buffer, output.Bio()), cms);
    if (content == nullptr) {
        BIO_pop(buffer);
        BIO_free(buffer);
        return false;
    }
    std::vector<unsigned char> piece(kEnvelopedPieceSize);
    const int size = static_cast<int>(piece.size());
    bool ok = true;
    for (int n = size; ok && n == size;) {
        n = ReadFull(input.bio(), piece.data(), size);
        ok = n >= 0 && (n == 0 || BIO_write(content, piece.data(), n) == n);
    }
    ok = ok && BIO_flush(content) == 1;  // signs, and writes what follows the content
    while (content != output.Bio()) {
        BIO* next = BIO_pop(content);
        BIO_free(content);
        content = next;
    }
    return ok;
}

// Everything one signing opens, released on every path.
struct SignState {
    BIO* errors = BIO_new(BIO_s_mem());
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    FileSource input;
    unsigned flags = 0;  // CMS_*, set once the input is open
    CMS_ContentInfo* cms = nullptr;

    SignState() = default;
    SignState(const SignState&) = delete;
    SignState& operator=(const SignState&) = delete;
    ~SignState() {
        BIO_free(errors);
        CMS_ContentInfo_free(cms);
        if (key != nullptr) {
            // Drops the key's engine reference; without it the engine never unloads and
            // the next load of the engine fails.
            EVP_PKEY_set1_engine(key, nullptr);
            EVP_PKEY_free(key);
        }
        X509_free(certificate);
    }
};

// What one signing is asked to do.
struct SignRequest {
    const std::string& pin;
    const CK_TOKEN_INFO& token;
    const unsigned char* id;
    CK_ULONG idLen;
    const std::vector<unsigned char>& certificate;  // DER
    const std::string& inputPath;
    const std::string& outputPath;
    bool detached;
    uint64_t maxSignature;  // the largest enveloping signature that is written
    const CancelCheck& cancelled;
};

// One signing under way: what it is asked, what it opened, and where its failures go. Each
// step below answers false on failure, with `error` set where the step has a message of its
// own.
struct Signing {
    ENGINE* engine;
    const SignRequest& request;
    SignState& state;
    std::string& error;
    varkel::ILogTarget* log;

    // Logs `text` and makes it the signing's error; false, for the failing step to return.
    bool Fail(varkel::ILogTarget::Level level, const std::string& text) const {
        LogTo(log, level, text);
        error = text;
        return false;
    }
};

// Why a certificate and a private key under one ID cannot sign together.
const char kNotTheCertificatesKey[] =
    "The private key with the supplied ID is not the key of the chosen certificate.";

// An EC private key on a token holds no public point: the engine takes one from a public key
// or a certificate of the key's ID, which may be another certificate that shares the ID.
// The key is given the point of `certificate` when both are EC keys on one curve; whether
// the token's key is that point's is told by the signature (CheckSigner).
bool TakeCertificatePoint(X509* certificate, EVP_PKEY* key) {
    const EC_KEY* chosen = EVP_PKEY_get0_EC_KEY(X509_get0_pubkey(certificate));
    EC_KEY* held = EVP_PKEY_get1_EC_KEY(key);
    const bool taken =
        chosen != nullptr && held != nullptr &&
        EC_GROUP_cmp(EC_KEY_get0_group(chosen), EC_KEY_get0_group(held), nullptr) == 0 &&
        EC_KEY_set_public_key(held, EC_KEY_get0_public_key(chosen)) == 1;
    EC_KEY_free(held);
    ERR_clear_error();  // the failed match and a key of another type
    return taken;
}

// The request's certificate, and the private key of its ID through the engine: the key must
// be the certificate's.
bool LoadCredentials(const Signing& g) {
    const SignRequest& r = g.request;
    const unsigned char* der = r.certificate.data();
    g.state.certificate = d2i_X509(nullptr, &der, static_cast<long>(r.certificate.size()));
    if (g.state.certificate == nullptr || der != r.certificate.data() + r.certificate.size())
        return g.Fail(varkel::ILogTarget::Info, "Failed to load certificate from device.");
    ENGINE_ctrl_cmd_string(g.engine, "PIN", r.pin.c_str(), 0);
    const std::string keyUri = TokenObjectUri(r.token, r.id, r.idLen, "private");
    g.state.key = ENGINE_load_private_key(g.engine, keyUri.c_str(), nullptr, nullptr);
    if (g.state.key == nullptr)
        return g.Fail(varkel::ILogTarget::Warning, "Failed to load private key handle.");
    if (X509_check_private_key(g.state.certificate, g.state.key) != 1 &&
        !TakeCertificatePoint(g.state.certificate, g.state.key))
        return g.Fail(varkel::ILogTarget::Warning,
                      std::string("Failed to add signer. ") + kNotTheCertificatesKey);
    return true;
}

// The file to sign, and the CMS flags that it asks for.
bool OpenInput(const Signing& g) {
    const SignRequest& r = g.request;
    SignState& s = g.state;
    const uint64_t maxContent = r.detached ? UINT64_MAX : MaxEnvelopedFileSize(r.maxSignature);
    const FileStatus opened = s.input.Open(r.inputPath, maxContent, r.cancelled);
    if (!opened.ok()) {
        LogTo(g.log, varkel::ILogTarget::Warning,
              tneutil::ShowableLine(r.inputPath) + ": " + opened.reason());
        if (opened.problem == FileProblem::TooLarge)
            return g.Fail(varkel::ILogTarget::Warning, TooLargeToEnvelop(r.maxSignature));
        return g.Fail(varkel::ILogTarget::Warning,
                      opened.sentence("The file to sign", "Failed to open input file."));
    }
    // A line-end conversion would sign other bytes than the file's: always binary. An
    // enveloping signature is written as the file is read (BER with indefinite lengths), so
    // that the file is never held in memory; OpenSSL cannot stream no content at all, so an
    // empty file is signed in memory.
    const unsigned mode = r.detached ? CMS_DETACHED : s.input.size() > 0 ? CMS_STREAM : 0;
    s.flags = CMS_PARTIAL | CMS_BINARY | mode;
    return true;
}

// The signature's structure with its signer, not yet signed.
bool BuildCms(const Signing& g) {
    SignState& s = g.state;
    s.cms = CMS_sign(nullptr, nullptr, nullptr, s.input.bio(), s.flags);
    if (s.cms == nullptr)
        return false;
    if (CMS_add1_signer(s.cms, s.certificate, s.key, nullptr, s.flags) == nullptr)
        return g.Fail(varkel::ILogTarget::Warning, "Failed to add signer.");
    return true;
}

// The signature file, in place of the output only once committed.
bool OpenOutput(const Signing& g, std::optional<PendingFile>& output) {
    try {
        output.emplace(g.request.outputPath);
    } catch (const std::system_error& e) {
        // What OpenSSL is not told: the reason, naming the file.
        LogTo(g.log, varkel::ILogTarget::Warning, tneutil::ShowableLine(e.what()));
        return g.Fail(varkel::ILogTarget::Warning, std::string("Failed to open output file: ") +
                                                       std::strerror(e.code().value()) + ".");
    }
    if (output->Bio() == nullptr)
        return g.Fail(varkel::ILogTarget::Warning, "Failed to open output file.");
    return true;
}

// Signs a signature that is not streamed; a streamed one is signed as its content is
// written out.
bool Finalize(const Signing& g) {
    const SignState& s = g.state;
    if ((s.flags & CMS_STREAM) || CMS_final(s.cms, s.input.bio(), nullptr, s.flags))
        return true;
    LogTo(g.log, varkel::ILogTarget::Warning, "Failed to finalize CMS.");
    LogTo(g.log, varkel::ILogTarget::Warning, "Failed to write CMS.");
    return false;
}

// Writes the signature into `output`; false when it was not written whole.
bool WriteSignature(SignState& s, PendingFile& output) {
    return s.flags & CMS_STREAM ? WriteEnveloping(s.cms, s.input, output)
                                : i2d_CMS_bio(output.Bio(), s.cms) == 1;
}

// What was signed must be the whole file as it was when opened, however OpenSSL took a
// failed read; otherwise no signature is left.
bool CheckWholeInput(const Signing& g, const PendingFile& output) {
    const FileSource& input = g.state.input;
    if (input.cancelled())
        return g.Fail(varkel::ILogTarget::Info, "The signing was cancelled.");
    if (output.failure() != 0)  // a failed write stops the reading early
        return true;
    const FileStatus read = input.ReadWhole();
    if (!read.ok())
        return g.Fail(varkel::ILogTarget::Warning, read.sentence("The file to sign"));
    return true;
}

// An enveloping signature that was written stays within the limit unless the certificate
// and signer information are far larger than any common one.
bool CheckSize(const Signing& g, bool written, const PendingFile& output) {
    const SignRequest& r = g.request;
    if (written && !r.detached && output.written() > r.maxSignature)
        return g.Fail(varkel::ILogTarget::Warning, TooLargeToEnvelop(r.maxSignature));
    return true;
}

// The signature is kept only when the chosen certificate's public key verifies it, whatever
// key the engine signed with.
bool CheckSigner(const Signing& g) {
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(g.state.cms), 0);
    if (signer != nullptr) {
        CMS_SignerInfo_set1_signer_cert(signer, g.state.certificate);  // its public key
        if (CMS_SignerInfo_verify(signer) == 1)
            return true;
    }
    return g.Fail(varkel::ILogTarget::Warning,
                  "Failed to sign file. The signature was not made with the key of the chosen "
                  "certificate.");
}

// Puts the signature, when written whole, in the output's place.
bool Commit(const Signing& g, bool written, PendingFile& output) {
    if (written && output.Commit())
        return true;
    LogTo(g.log, varkel::ILogTarget::Warning, "Failed to write CMS.");
    if (output.failure() != 0)
        g.error =
            std::string("Failed to write the signature: ") + std::strerror(output.failure()) + ".";
    return false;
}

// The signing steps, in order, up to the first that fails.
bool Sign(const Signing& g) {
    std::optional<PendingFile> output;
    if (!LoadCredentials(g) || !OpenInput(g) || !BuildCms(g) || !OpenOutput(g, output) ||
        !Finalize(g))
        return false;
    const bool written = WriteSignature(g.state, *output);
    return CheckWholeInput(g, *output) && CheckSize(g, written, *output) &&
           (!written || CheckSigner(g)) && Commit(g, written, *output);
}

// A signing needs the engine, and a destination that is not the file it signs.
bool SigningCanStart(const CryptoUtils& crypto, std::string& error, const std::string& inputPath,
                     const std::string& outputPath) {
    if (crypto.engine == nullptr) {
        error = "Failed to load crypto engine.";
        LogTo(crypto.log, varkel::ILogTarget::Warning, "Engine not loaded.");
        return false;
    }
    // The signature would take the place of the file it signs.
    if (SameFile(inputPath, outputPath)) {
        error = "Source and destination are the same file.";
        LogTo(crypto.log, varkel::ILogTarget::Warning, error);
        return false;
    }
    return true;
}

// Why an ID that names several objects of `cls` does not sign: which one is meant cannot be
// told.
std::string SeveralWithTheId(CK_OBJECT_CLASS cls) {
    return std::string("More than one ") +
           (cls == CKO_CERTIFICATE ? "certificate" : "private key") +
           " found with the supplied ID.";
}

// The objects of class `cls` with the ID, up to two: enough to tell none, one and several.
CK_RV FindWithId(CryptoUtils& crypto, const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                 const unsigned char* id, CK_ULONG idLen, std::vector<CK_OBJECT_HANDLE>& found) {
    found.assign(2, CK_INVALID_HANDLE);
    CK_ULONG count = found.size();
    const CK_RV rv = crypto.FindObjectsById(session, cls, found.data(), &count, id, idLen);
    found.resize(rv == CKR_OK ? count : 0);
    if (rv != CKR_OK)
        LogTo(crypto.log, varkel::ILogTarget::Warning,
              "Failed to look for objects with the ID: 0x%lx", rv);
    return rv;
}

// The one certificate with the ID, as DER, into `certificate`.
CK_RV ReadOnlyCertificate(CryptoUtils& crypto, std::string& error, const CK_SESSION_HANDLE* session,
                          const unsigned char* id, CK_ULONG idLen,
                          std::vector<unsigned char>& certificate) {
    std::vector<CK_OBJECT_HANDLE> found;
    std::string why;
    CK_RV rv = FindWithId(crypto, session, CKO_CERTIFICATE, id, idLen, found);
    if (rv == CKR_OK && found.size() > 1)
        why = SeveralWithTheId(CKO_CERTIFICATE);
    else if (rv == CKR_OK && !found.empty())
        rv = crypto.GetAttributeValue(why, *session, found[0], CKA_VALUE, certificate);
    if (rv == CKR_OK && found.size() == 1)
        return CKR_OK;
    error = why.empty() ? "Failed to load certificate from device." : why;
    LogTo(crypto.log, varkel::ILogTarget::Info, error);
    return CKR_FUNCTION_FAILED;
}

// What a signing reads of the token in `slot` before the engine starts, in one session
// logged in with `pin` that ends before it returns (the engine initialises the module for
// itself): the token's information into `token` and the one certificate with the ID into
// `certificate`, when asked for; and always that no two private keys have the ID, as the
// engine would sign with whichever it found first.
CK_RV ReadSigningObjects(CryptoUtils& crypto, std::string& error, const std::string& pin,
                         CK_SLOT_ID slot, const unsigned char* id, CK_ULONG idLen,
                         CK_TOKEN_INFO* token, std::vector<unsigned char>* certificate) {
    CryptokiBracket module;
    CK_RV rv = module.result();
    if (rv == CKR_OK && token != nullptr)
        rv = g_pFunctionList->C_GetTokenInfo(slot, token);
    if (rv != CKR_OK) {
        error = "Failed to read token information.";
        LogTo(crypto.log, varkel::ILogTarget::Warning, "Failed to read token information: 0x%lx",
              rv);
        return CKR_FUNCTION_FAILED;
    }
    TokenSession session;
    const SessionBracket close(session);
    const SessionLogin login{CKU_USER, pin};
    rv = OpenTokenSession(session, error, slot, CKF_SERIAL_SESSION, &login, crypto.log);
    if (rv != CKR_OK)
        return rv;
    if (certificate != nullptr) {
        rv = ReadOnlyCertificate(crypto, error, &session.handle, id, idLen, *certificate);
        if (rv != CKR_OK)
            return rv;
    }
    std::vector<CK_OBJECT_HANDLE> keys;
    rv = FindWithId(crypto, &session.handle, CKO_PRIVATE_KEY, id, idLen, keys);
    if (rv != CKR_OK || keys.size() > 1) {
        error =
            rv != CKR_OK ? "Failed to load private key handle." : SeveralWithTheId(CKO_PRIVATE_KEY);
        LogTo(crypto.log, varkel::ILogTarget::Warning, error);
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

}  // namespace

std::string TokenObjectUri(const CK_TOKEN_INFO& token, const unsigned char* id, CK_ULONG idLen,
                           const char* type) {
    const std::string serial = TokenSerial(token);
    return "pkcs11:serial=" +
           PercentEncode(reinterpret_cast<const unsigned char*>(serial.data()), serial.size()) +
           ";id=" + PercentEncode(id, idLen) + ";type=" + type;
}

std::string TooLargeToEnvelop(uint64_t maxSignatureSize) {
    return "The file to sign is too large for an enveloping signature: the signature holds the "
           "file and its own parts (the signer's certificate, the signed attributes, headers) "
           "and may have at most " +
           std::to_string(maxSignatureSize >> 20) + " MiB, which leaves at most " +
           std::to_string(MaxEnvelopedFileSize(maxSignatureSize) >> 20) +
           " MiB for the file, less with a very large certificate. Sign large files with a "
           "detached signature.";
}

ENGINE* CryptoUtils::LoadEngine(std::string&, const std::string& engineFile,
                                const std::string& modulePath) {
    if (engine != nullptr) {
        ENGINE_finish(engine);
        ENGINE_free(engine);
        engine = nullptr;
    }
    ENGINE_load_builtin_engines();
    ENGINE* e = ENGINE_by_id("dynamic");
    if (e == nullptr) {
        LogTo(log, varkel::ILogTarget::Warning, "Failed to load dynamic engine.");
        return nullptr;
    }
    ENGINE_ctrl_cmd_string(e, "DIR_LOAD", "0", 0);  // only the given file, not the engines dir
    ENGINE_ctrl_cmd_string(e, "SO_PATH", engineFile.c_str(), 0);
    ENGINE_ctrl_cmd_string(e, "ID", "pkcs11", 0);
    if (!ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0)) {
        LogTo(log, varkel::ILogTarget::Warning, "Failed to load pkcs11 engine.");
        ENGINE_free(e);
        return nullptr;
    }
    ENGINE_ctrl_cmd_string(e, "QUIET", nullptr, 0);
    ENGINE_ctrl_cmd_string(e, "MODULE_PATH", modulePath.c_str(), 0);
    if (!ENGINE_init(e)) {
        LogTo(log, varkel::ILogTarget::Warning, "Failed to init pkcs11 engine.");
        ENGINE_free(e);
        return nullptr;
    }
    engine = e;
    return e;
}

CK_RV CryptoUtils::SignFile(std::string& error, const std::string& pin, CK_SLOT_ID slot,
                            const unsigned char* id, CK_ULONG idLen, const std::string& inputPath,
                            const std::string& outputPath, bool, bool detached, bool,
                            const CancelCheck& cancelled) {
    if (!SigningCanStart(*this, error, inputPath, outputPath))
        return CKR_FUNCTION_FAILED;
    CK_TOKEN_INFO token;
    std::vector<unsigned char> certificate;
    const CK_RV rv = ReadSigningObjects(*this, error, pin, slot, id, idLen, &token, &certificate);
    if (rv != CKR_OK)
        return rv;
    return SignWith(error, pin, token, id, idLen, certificate, inputPath, outputPath, detached,
                    cancelled);
}

CK_RV CryptoUtils::SignFile(std::string& error, const std::string& pin, CK_SLOT_ID slot,
                            const CK_TOKEN_INFO& token, const unsigned char* id, CK_ULONG idLen,
                            const std::vector<unsigned char>& certificate,
                            const std::string& inputPath, const std::string& outputPath,
                            bool detached, const CancelCheck& cancelled) {
    if (!SigningCanStart(*this, error, inputPath, outputPath))
        return CKR_FUNCTION_FAILED;
    const CK_RV rv = ReadSigningObjects(*this, error, pin, slot, id, idLen, nullptr, nullptr);
    if (rv != CKR_OK)
        return rv;
    return SignWith(error, pin, token, id, idLen, certificate, inputPath, outputPath, detached,
                    cancelled);
}

CK_RV CryptoUtils::SignWith(std::string& error, const std::string& pin, const CK_TOKEN_INFO& token,
                            const unsigned char* id, CK_ULONG idLen,
                            const std::vector<unsigned char>& certificate,
                            const std::string& inputPath, const std::string& outputPath,
                            bool detached, const CancelCheck& cancelled) {
    ERR_clear_error();
    SignState s;
    const SignRequest request{pin,        token,       id,
                              idLen,      certificate, inputPath,
                              outputPath, detached,    maxSignatureFileSize,
                              cancelled};
    if (Sign(Signing{engine, request, s, error, log})) {
        ERR_clear_error();
        return CKR_OK;
    }
    LogOpenSslErrors(s.errors);
    if (error.empty())
        error = "Failed to sign file.";
    return s.input.cancelled() ? CKR_FUNCTION_CANCELED : CKR_FUNCTION_FAILED;
}
