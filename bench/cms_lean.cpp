// A lean CMS client written straight on OpenSSL, the reference that cms_bench holds the
// program's signing and verification against: the same engine, module, token key and files,
// with nothing around the work. A signing first makes sure, with bare PKCS#11 calls in a
// session of its own, that one private key alone has the ID (the engine would sign with
// whichever it found first), as the program must. The file is read and the signature written
// through 64 KiB buffers; a signature is made with CMS_sign (enveloping ones streamed as the
// file is read) and written as the program writes it (a temporary file beside it, synced and
// renamed over it); a signature is verified with CMS_verify, the content read to be digested
// and not copied out.
//   cms_lean sign ENGINE MODULE PIN SLOT ID CERTIFICATE INPUT OUTPUT detached|enveloping
//   (the key is asked of the engine as pkcs11:serial=SERIAL;id=ID;type=private, SERIAL from
//   QORV_LEAN_SERIAL)
//   cms_lean verify CAFILE SIGNATURE [DATA]
// Exits with 0, or with 1 after OpenSSL's errors on standard error.
#define OPENSSL_SUPPRESS_DEPRECATED  // the pkcs11 engine is reached through the ENGINE API
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <p11-kit/pkcs11.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

constexpr int kBuffer = 64 << 10;  // for reading the file and writing the signature

// `path` read through a 64 KiB buffer; null when it does not open.
BIO* BufferedFile(const std::string& path) {
    BIO* file = BIO_new_file(path.c_str(), "rb");
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (file == nullptr || buffer == nullptr || BIO_set_read_buffer_size(buffer, kBuffer) != 1) {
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

// Writes the signature through `write` as the program writes it: into an unnamed file in the
// directory of `path`, synced, then named and renamed over `path`, and the directory synced.
template <typename Write>
bool WriteReplacing(const std::string& path, Write write) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = dir >= 0 ? openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
    BIO* out = fd >= 0 ? BIO_push(BIO_new(BIO_f_buffer()), BIO_new_fd(fd, BIO_NOCLOSE)) : nullptr;
    bool done = out != nullptr && BIO_set_write_buffer_size(out, kBuffer) == 1 && write(out) && BIO_flush(out) == 1 &&
                fsync(fd) == 0;
    BIO_free_all(out);
    const std::string temporary = path + ".lean-write";
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    done = done && linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
    done = done && rename(temporary.c_str(), path.c_str()) == 0 && fsync(dir) == 0;
    if (fd >= 0)
        close(fd);
    if (dir >= 0)
        close(dir);
    return done;
}

// Whether one private key alone has the ID on the token in `slot`, in a session of its own
// that ends before the engine starts.
bool OnePrivateKey(const std::string& module, const std::string& pin, CK_SLOT_ID slot, const std::string& id) {
    void* library = dlopen(module.c_str(), RTLD_NOW);
    auto getList = library != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"))
                                      : nullptr;
    CK_FUNCTION_LIST* p11 = nullptr;
    if (getList == nullptr || getList(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK)
        return false;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, const_cast<char*>(id.data()), id.size()}};
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 0;
    const bool one =
        p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK &&
        p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size()) ==
            CKR_OK &&
        p11->C_FindObjectsInit(session, search, 2) == CKR_OK && p11->C_FindObjects(session, found, 2, &count) == CKR_OK &&
        p11->C_FindObjectsFinal(session) == CKR_OK && count == 1;
    p11->C_CloseSession(session);
    p11->C_Finalize(nullptr);
    return one;
}

bool Sign(const std::vector<std::string>& a) {
    const char* serial = std::getenv("QORV_LEAN_SERIAL");
    if (serial == nullptr || !OnePrivateKey(a[1], a[2], std::stoul(a[3]), a[4]))
        return false;
    const std::string keyUri = std::string("pkcs11:serial=") + serial + ";id=" + a[4] + ";type=private";
    ENGINE* engine = LoadEngine(a[0], a[1], a[2]);
    EVP_PKEY* key = engine != nullptr ? ENGINE_load_private_key(engine, keyUri.c_str(), nullptr, nullptr) : nullptr;
    BIO* certFile = BIO_new_file(a[5].c_str(), "rb");
    X509* cert = certFile != nullptr ? PEM_read_bio_X509(certFile, nullptr, nullptr, nullptr) : nullptr;
    BIO* in = BufferedFile(a[6]);
    const bool detached = a[8] == "detached";
    const unsigned flags = CMS_BINARY | (detached ? CMS_DETACHED : CMS_STREAM);
    CMS_ContentInfo* cms = key != nullptr && cert != nullptr && in != nullptr
                               ? CMS_sign(cert, key, nullptr, in, flags)
                               : nullptr;
    const bool done = cms != nullptr && WriteReplacing(a[7], [&](BIO* out) {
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
    if (command == "sign" && args.size() == 9)
        done = Sign(args);
    else if (command == "verify" && (args.size() == 2 || args.size() == 3))
        done = Verify(args);
    else
        std::fprintf(stderr, "usage: cms_lean sign|verify ARGUMENTS...\n");
    if (!done)
        ERR_print_errors_fp(stderr);
    return done ? 0 : 1;
}
