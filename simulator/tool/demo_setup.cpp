/*
 * Builds the demonstration devices through two channels, the simulator's text control function and
 * the module's Cryptoki functions. run sends each control command and check tests each Cryptoki
 * result; both throw on failure, and setUpDemo turns any exception into its returned text. The
 * order is fixed: the devices are added, then the function list is fetched, and only then is the
 * module initialised and the keys made on the slot that the first add printed. Temporary PEM files
 * carry OpenSSL's key and certificate to the import calls, which take file paths.
 */
#include "demo_setup.h"

#include <cryptoki_bracket.h>
#include <cryptoutils.h>
#include <qorv.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// The device that receives the keys; the control's add prints its slot.
const char* const kDemoSerial = "QV00000000000001";
// Added with the blank word, and given no keys.
const char* const kBlankSerial = "QV00000000000002";
const std::string kUserPin = "userpass1";

// The control's text is released with free by the unique_ptr, and null text becomes "". A nonzero
// failed throws with the command and its text.
std::string run(qorvSimControl_t control, const std::string& command) {
    int failed = 0;
    std::unique_ptr<char, decltype(&free)> out(control(command.c_str(), &failed), &free);
    std::string text = out ? out.get() : "";
    if (failed) throw std::runtime_error(command + ": " + text);
    return text;
}

// Each call's error text is passed in right after that call, so a failure reports the text of the
// call that failed.
void check(CK_RV rv, const std::string& error, const char* what) {
    if (rv != CKR_OK)
        throw std::runtime_error(std::string(what) + " failed: 0x" + std::to_string(rv) + " " + error);
}

// Keys as a user makes them with the program: generated on the token with its own templates,
// private, sensitive and not extractable.
void generateKeys(CryptoUtils& utils, CK_SLOT_ID slot) {
    std::string error;
    check(utils.GenerateECKeyPair(error, slot, kUserPin, "demo-ec", "01", 0, 256, true, true, false), error,
          "EC key generation");
    CK_OBJECT_HANDLE key = 0;
    check(utils.GenerateSymmetricKey(error, slot, &key, kUserPin, "demo-aes", "02", 256, true, false), error,
          "AES key generation");
}

// The deleter is a function pointer, so each OpenSSL object is freed by its own free function on
// every exit, throws included.
template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

// A temporary PEM file, removed when it goes.
class PemFile {
public:
    template <typename Write>
    explicit PemFile(Write write) {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qorv-demo-XXXXXX";
        // mkstemp replaces the XXXXXX in m_path in place, so path() names the file it created.
        const int fd = mkstemp(m_path.data());
        FILE* file = fd >= 0 ? fdopen(fd, "w") : nullptr;
        const bool written = file && write(file);
        // The file is closed before any throw.
        if (file) std::fclose(file);
        if (!written) throw std::runtime_error("cannot write a temporary file in " + m_path);
    }
    ~PemFile() { unlink(m_path.c_str()); }
    PemFile(const PemFile&) = delete;
    PemFile& operator=(const PemFile&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// An RSA key pair with a self-signed certificate, made with OpenSSL and imported as a user
// imports a key file and a certificate file.
void importRsaKeyAndCertificate(CryptoUtils& utils, CK_SLOT_ID slot) {
    Owned<EVP_PKEY> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    Owned<X509> cert(X509_new(), &X509_free);
    if (!key || !cert) throw std::runtime_error("OpenSSL could not make the RSA key");
    // Version 2 is X.509 v3, because OpenSSL counts versions from zero.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // The certificate is valid for one year: 365*24*3600 = 31,536,000 seconds from now.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)"Qorv Demo", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, (const unsigned char*)"Varkelon", -1, -1, 0);
    // Issuer and subject are the same name, and the next lines sign with the certificate's own
    // key, which makes it self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error("certificate signing failed");

    // The key and the certificate get the same ID; the run-tree signing test looks the certificate
    // up by "03".
    const std::string id = "03";
    std::string error;
    {
        PemFile keyFile([&](FILE* f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        });
        check(utils.ImportPrivateKey(error, "", kUserPin, slot, "demo-rsa", id, keyFile.path()), error,
              "RSA key import");
    }
    PemFile certFile([&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
    check(utils.ImportCertificate(error, slot, "demo-rsa", reinterpret_cast<const unsigned char*>(id.data()),
                                  id.size(), certFile.path()),
          error, "certificate import");
}

}  // namespace

std::string setUpDemo(void* handle, qorvSimControl_t control) {
    try {
        run(control, "reset");
        // The add command prints the new slot; text that is not a number makes stoul throw, which
        // is returned as the error text.
        CK_SLOT_ID slot = std::stoul(run(control, std::string("add ") + kDemoSerial + " \"label=Qorv Demo\""));
        run(control, std::string("add ") + kBlankSerial + " blank");
        run(control, "button-time 30");  // as long as a user has to press a real device's button
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        // Fills g_pFunctionList from the loaded module; a missing symbol or a failed call stops
        // the setup.
        if (!getList || getList(&g_pFunctionList) != CKR_OK) throw std::runtime_error("no function list");
        CryptokiBracket module;  // one initialisation for every operation below
        check(module.result(), "", "C_Initialize");
        CryptoUtils utils;
        generateKeys(utils, slot);
        importRsaKeyAndCertificate(utils, slot);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}
