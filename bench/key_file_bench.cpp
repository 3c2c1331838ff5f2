// A key file whose key derivation asks for 2^31-1 iterations, refused for its cost, against
// reading the same kind of key from a plain file: the refusal derives nothing, so it costs
// no more than a plain read (target at most 1.0), and it makes no derivation at all.
//
// `key_file_bench --at-bound` gives the costly file 10,000,000 iterations instead, the most
// that is read: it is derived from, and both targets then fail, as they do for a refusal that
// derives.
//
// Measure a Release build (QORV_SANITIZE=OFF).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cryptoutils.h"
#include "key_file_encryption.h"
#include "openssl_util.h"
#include "paired_ratio.h"
#include "token_util.h"

namespace {

// Seconds that reading `file` with `password` takes; `refused` tells whether it must fail.
double TimedRead(CryptoUtils& crypto, const std::string& file, const std::string& password,
                 bool refused) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    RsaNumbers key;
    const CK_RV rv = crypto.ReadRSAPrivateKey(
        error, password, reinterpret_cast<const unsigned char*>(file.data()), file.size(), key);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if ((rv != CKR_OK) != refused)
        throw std::runtime_error("unexpected answer: " + error);
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool atBound = argc > 1 && std::strcmp(argv[1], "--at-bound") == 0;
    return bench::RunBenchmark([&](bench::Verdicts& verdicts) {
        const ossl::Key key = ossl::NewRsaKey(2048);
        const std::string plain = ossl::PrivateKeyPem(key.get());
        const std::string costly =
            ossl::Pkcs8Pbkdf2Der(atBound ? static_cast<int>(keyfile::kMaxIterations) : 2147483647);
        CryptoUtils crypto;
        const unsigned long before = keyfile::Derivations();
        bench::RatioOptions options;
        options.pairs = atBound ? 5 : 40;
        const bench::RatioResult result = bench::MeasureRatio(
            [&] { return TimedRead(crypto, costly, "password", true); },
            [&] { return TimedRead(crypto, plain, "", false); }, 1.0, options);
        verdicts.Add(bench::ReportRatio(
            std::string("a key file of ") + (atBound ? "10000000" : "2147483647") +
                " PBKDF2 iterations refused, against a plain RSA-2048 key read",
            "refusal", "plain read", result));
        const unsigned long derived = keyfile::Derivations() - before;
        std::printf("Key derivations for the costly file: %lu\n", derived);
        verdicts.Add(bench::ReportTarget("no key derivation for a refused file", derived == 0));
    });
}
