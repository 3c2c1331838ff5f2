// A lean CMS client written straight on OpenSSL, the reference that cms_bench holds the
// program's signing and verification against: the same engine, module, token key and files,
// with nothing around the work. The file is read through a 64 KiB buffer; a signature is
// made with CMS_sign (enveloping ones streamed as the file is read) and written as the
// program writes it (a temporary file beside it, synced and renamed over it); a signature
// is verified with CMS_verify, the content read to be digested and not copied out.
//   cms_lean sign ENGINE MODULE PIN KEY-URI CERTIFICATE INPUT OUTPUT detached|enveloping
//   cms_lean verify CAFILE SIGNATURE [DATA]
// Exits with 0, or with 1 after OpenSSL's errors on standard error.
#define OPENSSL_SUPPRESS_DEPRECATED  // the pkcs11 engine is reached through the ENGINE API
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

constexpr int kReadBuffer = 64 << 10;

// `path` read through a 64 KiB buffer; null when it does not open.
BIO* BufferedFile(const std::string& path) {
    BIO* file = BIO_new_file(path.c_str(), "rb");
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (file == nullptr || buffer == nullptr || BIO_set_read_buffer_size(buffer, kReadBuffer) != 1) {
        BIO_free(file);
        BIO_free(buffer);
        return nullptr;
    }
    return BIO_push(buffer, file);
}

ENGINE* LoadEngine(const std::string& engineFile, const std::string& module, const std::string& pin) {
    ENGINE_load_builtin_engines();
    ENGINE* e = ENGINE_by_id("dynamic");
    if (e == nullptr || !ENGINE_ctrl_cmd_string(e, "SO_PATH", engineFile.c_str(), 0) ||
        !ENGINE_ctrl_cmd_string(e, "ID", "pkcs11", 0) || !ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0) ||
        !ENGINE_ctrl_cmd_string(e, "MODULE_PATH", module.c_str(), 0) ||
        !ENGINE_ctrl_cmd_string(e, "PIN", pin.c_str(), 0) || !ENGINE_init(e))
        return nullptr;
    return e;
}

// Writes the signature through `write` into a temporary file beside `path`, syncs it and
// renames it over `path`.
template <typename Write>
bool WriteReplacing(const std::string& path, Write write) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    BIO* out = BIO_new_fd(fd, BIO_NOCLOSE);
    const bool written = out != nullptr && write(out) && BIO_flush(out) == 1;
    BIO_free(out);
    const bool synced = written && fsync(fd) == 0;
    close(fd);
    if (!synced || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    const int dir = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool Sign(const std::vector<std::string>& a) {
    ENGINE* engine = LoadEngine(a[0], a[1], a[2]);
    EVP_PKEY* key = engine != nullptr ? ENGINE_load_private_key(engine, a[3].c_str(), nullptr, nullptr) : nullptr;
    BIO* certFile = BIO_new_file(a[4].c_str(), "rb");
    X509* cert = certFile != nullptr ? PEM_read_bio_X509(certFile, nullptr, nullptr, nullptr) : nullptr;
    BIO* in = BufferedFile(a[5]);
    const bool detached = a[7] == "detached";
    const unsigned flags = CMS_BINARY | (detached ? CMS_DETACHED : CMS_STREAM);
    CMS_ContentInfo* cms = key != nullptr && cert != nullptr && in != nullptr
                               ? CMS_sign(cert, key, nullptr, in, flags)
                               : nullptr;
    const bool done = cms != nullptr && WriteReplacing(a[6], [&](BIO* out) {
        return detached ? i2d_CMS_bio(out, cms) == 1 : i2d_CMS_bio_stream(out, cms, in, flags) == 1;
    });
    CMS_ContentInfo_free(cms);
    BIO_free_all(in);
    X509_free(cert);
    BIO_free(certFile);
    EVP_PKEY_free(key);
    if (engine != nullptr) {
        ENGINE_finish(engine);
        ENGINE_free(engine);
    }
    return done;
}

bool Verify(const std::vector<std::string>& a) {
    X509_STORE* store = X509_STORE_new();
    BIO* signature = BIO_new_file(a[1].c_str(), "rb");
    CMS_ContentInfo* cms = signature != nullptr ? d2i_CMS_bio(signature, nullptr) : nullptr;
    BIO* content = a.size() > 2 ? BufferedFile(a[2]) : nullptr;
    const bool done = store != nullptr && X509_STORE_load_file(store, a[0].c_str()) == 1 && cms != nullptr &&
                      (a.size() == 2 || content != nullptr) &&
                      CMS_verify(cms, nullptr, store, content, nullptr, CMS_BINARY) == 1;
    BIO_free_all(content);
    CMS_ContentInfo_free(cms);
    BIO_free(signature);
    X509_STORE_free(store);
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const std::vector<std::string> args(argv + (argc > 1 ? 2 : 1), argv + argc);
    bool done = false;
    if (command == "sign" && args.size() == 8)
        done = Sign(args);
    else if (command == "verify" && (args.size() == 2 || args.size() == 3))
        done = Verify(args);
    else
        std::fprintf(stderr, "usage: cms_lean sign|verify ARGUMENTS...\n");
    if (!done)
        ERR_print_errors_fp(stderr);
    return done ? 0 : 1;
}
