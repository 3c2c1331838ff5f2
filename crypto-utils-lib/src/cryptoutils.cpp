// The CryptoUtils object, its log of OpenSSL's errors and the process-wide random generator.
#define OPENSSL_SUPPRESS_DEPRECATED  // the pkcs11 engine is reached through the ENGINE API
#include "cryptoutils.h"

#include <mutex>
#include <stdexcept>

#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <openssl/bio.h>
#include <openssl/engine.h>
#include <openssl/err.h>

#include "shared_rng.h"
#include "tneutil/utf8.h"

namespace {

// Guards the one-time seeding below, so that objects constructed on several threads at once seed
// the generator only once.
std::mutex g_rngLock;
bool g_seeded = false;
mbedtls_entropy_context g_entropy;
mbedtls_ctr_drbg_context g_drbg;

}  // namespace

void SeedSharedRng() {
    std::lock_guard<std::mutex> hold(g_rngLock);
    // g_seeded stays false after a failed seed, so the next construction tries again with freshly
    // initialised contexts.
    if (g_seeded)
        return;
    mbedtls_entropy_init(&g_entropy);
    mbedtls_ctr_drbg_init(&g_drbg);
    static const unsigned char kPersonalisation[] = {'q', 'o', 'r', 'v', ' ', 'p', 'e', 'r', 's'};
    if (mbedtls_ctr_drbg_seed(&g_drbg, mbedtls_entropy_func, &g_entropy, kPersonalisation,
                              sizeof kPersonalisation) != 0) {
        mbedtls_ctr_drbg_free(&g_drbg);
        mbedtls_entropy_free(&g_entropy);
        throw std::runtime_error("Failed to initialize rnd.");
    }
    g_seeded = true;
}

// Returns the address without checking g_seeded: the generator is usable only after SeedSharedRng
// has returned without throwing.
mbedtls_ctr_drbg_context* SharedRng() {
    return &g_drbg;
}

CryptoUtils::CryptoUtils(varkel::ILogTarget* logTarget)
    : flags{CK_TRUE, CK_FALSE, CK_TRUE, CK_FALSE}, log(logTarget), engine(nullptr) {
    SeedSharedRng();
}

CryptoUtils::CryptoUtils() : CryptoUtils(nullptr) {}

CryptoUtils::~CryptoUtils() {
    // The engine is non-null only once loaded; finishing releases its functional reference and
    // freeing releases its structural one.
    if (engine) {
        ENGINE_finish(engine);
        ENGINE_free(engine);
    }
}

void CryptoUtils::GetErrorText(int mbedtlsError, std::string& out) {
    // Zero-filled so that the copy into `out` ends at a terminator even if nothing is written.
    char buffer[1024] = {};
    mbedtls_strerror(mbedtlsError, buffer, sizeof buffer);
    out = buffer;
}

void CryptoUtils::LogOpenSslErrors(BIO* errors) {
    ERR_print_errors(errors);
    char* text = nullptr;
    // The memory BIO's data is not zero-terminated, so `length` bounds the copy.
    const long length = BIO_get_mem_data(errors, &text);
    if (text == nullptr || length <= 0)
        return;
    // OpenSSL's messages quote what they were given, file names too.
    LogTo(log, varkel::ILogTarget::Info,
          tneutil::ShowableLine(std::string(text, static_cast<size_t>(length))));
}
