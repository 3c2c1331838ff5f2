// CMS file signatures made with a token's certificate and key through libp11's OpenSSL
// engine ("pkcs11"), which is loaded through OpenSSL's "dynamic" engine.
#define OPENSSL_SUPPRESS_DEPRECATED  // the pkcs11 engine is reached through the ENGINE API
#include "cryptoutils.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "file_source.h"
#include "qorv.h"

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

// The serial number of the token in `slot` without its blank padding.
CK_RV ReadTokenSerial(CK_SLOT_ID slot, std::string& serial) {
    CryptokiBracket module;
    if (!module.ok())
        return module.result();
    CK_TOKEN_INFO info;
    const CK_RV rv = g_pFunctionList->C_GetTokenInfo(slot, &info);
    if (rv != CKR_OK)
        return rv;
    serial.assign(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    serial.erase(serial.find_last_not_of(std::string(" \0", 2)) + 1);
    return CKR_OK;
}

// The device object of one kind with that CKA_ID on that token (RFC 7512).
std::string ObjectUri(const std::string& serial, const unsigned char* id, CK_ULONG idLen,
                      const char* type) {
    return "pkcs11:serial=" +
           PercentEncode(reinterpret_cast<const unsigned char*>(serial.data()), serial.size()) +
           ";id=" + PercentEncode(id, idLen) + ";type=" + type;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A new file beside `target` that replaces it only when committed; removed otherwise.
class PendingFile {
public:
    explicit PendingFile(const std::string& target) : target(target) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            path = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
            // 0666 under the umask: the signature gets the rights a new file would get.
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd >= 0 && (file = fdopen(fd, "wb")) == nullptr) {
                close(fd);
                unlink(path.c_str());
            }
            break;
        }
        if (file != nullptr)
            bio = BIO_new_fp(file, BIO_NOCLOSE);
    }
    ~PendingFile() {
        BIO_free_all(bio);
        if (file != nullptr) {
            fclose(file);
            unlink(path.c_str());
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    BIO* Bio() const { return bio; }
    // Writes everything out and puts the file in the target's place.
    bool Commit() {
        const bool written = BIO_flush(bio) == 1;
        BIO_free_all(bio);
        bio = nullptr;
        const bool closed = fclose(file) == 0;
        file = nullptr;
        if (written && closed && rename(path.c_str(), target.c_str()) == 0)
            return true;
        unlink(path.c_str());
        return false;
    }

private:
    std::string target;
    std::string path;
    FILE* file = nullptr;
    BIO* bio = nullptr;
};

// Everything one signing opens, released on every path.
struct SignState {
    BIO* errors = BIO_new(BIO_s_mem());
    X509* certificate = nullptr;
    EVP_PKEY* key = nullptr;
    FileSource input;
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
    const std::string& serial;
    const unsigned char* id;
    CK_ULONG idLen;
    const std::string& inputPath;
    const std::string& outputPath;
    bool detached;
    const CancelCheck& cancelled;
};

void LogTo(varkel::ILogTarget* log, int level, const std::string& text) {
    if (log != nullptr)
        log->log(level, text);
}

// The signing steps; false on the first failure, with `error` set where the step has a
// message of its own.
bool Sign(ENGINE* engine, const SignRequest& r, SignState& s, std::string& error,
          varkel::ILogTarget* log) {
    auto fail = [&](int level, const std::string& text) {
        LogTo(log, level, text);
        error = text;
        return false;
    };
    ENGINE_ctrl_cmd_string(engine, "PIN", r.pin.c_str(), 0);
    const std::string certUri = ObjectUri(r.serial, r.id, r.idLen, "cert");
    struct {
        const char* uri;
        X509* certificate;
    } loadCert = {certUri.c_str(), nullptr};
    ENGINE_ctrl_cmd(engine, "LOAD_CERT_CTRL", 0, &loadCert, nullptr, 1);
    s.certificate = loadCert.certificate;
    if (s.certificate == nullptr)
        return fail(30, "Failed to load certificate from device.");
    s.key = ENGINE_load_private_key(engine, ObjectUri(r.serial, r.id, r.idLen, "private").c_str(),
                                    nullptr, nullptr);
    if (s.key == nullptr)
        return fail(40, "Failed to load private key handle.");
    const FileStatus opened = s.input.Open(r.inputPath, UINT64_MAX, r.cancelled);
    if (!opened.ok()) {
        LogTo(log, 40, r.inputPath + ": " + opened.reason());
        return fail(40, opened.sentence("The file to sign", "Failed to open input file."));
    }
    // A line-end conversion would sign other bytes than the file's: always binary. An
    // enveloping signature is written as the file is read (BER with indefinite lengths), so
    // that the file is never held in memory; OpenSSL cannot stream no content at all, so an
    // empty file is signed in memory.
    const unsigned mode = r.detached ? CMS_DETACHED : s.input.size() > 0 ? CMS_STREAM : 0;
    const unsigned flags = CMS_PARTIAL | CMS_BINARY | mode;
    s.cms = CMS_sign(nullptr, nullptr, nullptr, s.input.bio(), flags);
    if (s.cms == nullptr)
        return false;
    if (CMS_add1_signer(s.cms, s.certificate, s.key, nullptr, flags) == nullptr)
        return fail(40, "Failed to add signer.");
    PendingFile output(r.outputPath);
    if (output.Bio() == nullptr)
        return fail(40, "Failed to open output file.");
    // A streamed signature is finished (signed) as its content is written out.
    if (!(flags & CMS_STREAM) && !CMS_final(s.cms, s.input.bio(), nullptr, flags)) {
        LogTo(log, 40, "Failed to finalize CMS.");
        LogTo(log, 40, "Failed to write CMS.");
        return false;
    }
    const bool written =
        i2d_CMS_bio_stream(output.Bio(), s.cms, s.input.bio(), static_cast<int>(flags)) == 1;
    // What was signed must be the whole file as it was when opened, however OpenSSL took a
    // failed read; otherwise no signature is left.
    if (s.input.cancelled())
        return fail(30, "The signing was cancelled.");
    const FileStatus read = s.input.ReadWhole();
    if (!read.ok())
        return fail(40, read.sentence("The file to sign"));
    if (!written || !output.Commit()) {
        LogTo(log, 40, "Failed to write CMS.");
        return false;
    }
    return true;
}

}  // namespace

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
        Log(40, "Failed to load dynamic engine.");
        return nullptr;
    }
    ENGINE_ctrl_cmd_string(e, "DIR_LOAD", "0", 0);  // only the given file, not the engines dir
    ENGINE_ctrl_cmd_string(e, "SO_PATH", engineFile.c_str(), 0);
    ENGINE_ctrl_cmd_string(e, "ID", "pkcs11", 0);
    if (!ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0)) {
        Log(40, "Failed to load pkcs11 engine.");
        ENGINE_free(e);
        return nullptr;
    }
    ENGINE_ctrl_cmd_string(e, "QUIET", nullptr, 0);
    ENGINE_ctrl_cmd_string(e, "MODULE_PATH", modulePath.c_str(), 0);
    if (!ENGINE_init(e)) {
        Log(40, "Failed to init pkcs11 engine.");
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
    if (engine == nullptr) {
        error = "Failed to load crypto engine.";
        Log(40, "Engine not loaded.");
        return CKR_FUNCTION_FAILED;
    }
    // The signature would take the place of the file it signs.
    if (SameFile(inputPath, outputPath)) {
        error = "Source and destination are the same file.";
        Log(40, error);
        return CKR_FUNCTION_FAILED;
    }
    std::string serial;
    const CK_RV rv = ReadTokenSerial(slot, serial);
    if (rv != CKR_OK) {
        error = "Failed to read token information.";
        Logf(40, "Failed to read token information: 0x%lx", rv);
        return CKR_FUNCTION_FAILED;
    }
    ERR_clear_error();
    SignState s;
    const SignRequest request{pin, serial, id, idLen, inputPath, outputPath, detached, cancelled};
    if (Sign(engine, request, s, error, log)) {
        ERR_clear_error();
        return CKR_OK;
    }
    LogOpenSslErrors(s.errors);
    if (error.empty())
        error = "Failed to sign file.";
    return s.input.cancelled() ? CKR_FUNCTION_CANCELED : CKR_FUNCTION_FAILED;
}
