// RSA-2048 key generation and a P-256 certificate request through CryptoUtils, against the
// same work done by `pkcs11-tool --keypairgen` and by `openssl req` through the pkcs11
// engine, on the same simulated device in the same run.
// Target: each CryptoUtils operation takes at most 1.05 times its reference's time.
// Compare in an uninstrumented build (QORV_SANITIZE=OFF): the sanitizers slow the module
// that runs inside this process, but not inside the tools.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "cryptoutils.h"
#include "sim_device.h"

namespace {

const std::string kSerial = "QV00000000000001";
const std::string kPin = "userpass1";
const std::string kCsrId = "csr";  // the P-256 pair the requests are made for

struct Bench {
    qorvtest::SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial);
    std::filesystem::path dir = std::filesystem::path(sim.stateDir()) / "bench";
    std::string config = dir / "openssl.cnf";
    int keys = 0;

    Bench() {
        std::filesystem::create_directories(dir);
        std::ofstream(config) << "openssl_conf = init\n[init]\nengines = engines\n[engines]\n"
                                 "pkcs11 = pkcs11\n[pkcs11]\nengine_id = pkcs11\n"
                                 "dynamic_path = " QORV_P11_ENGINE "\n"
                                 "MODULE_PATH = " << qorvtest::SimDevice::modulePath() << "\n";
        CryptoUtils utils;
        std::string error;
        if (utils.GenerateECKeyPair(error, slot, kPin, kCsrId, kCsrId, 0, 256, true, true, false) !=
            CKR_OK)
            throw std::runtime_error("cannot make the request key: " + error);
    }

    std::string NextId() { return "k" + std::to_string(++keys); }

    static void Run(benchmark::State& state, const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            state.SkipWithError(("failed: " + command).c_str());
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

void BM_RsaKeyGen_CryptoUtils(benchmark::State& state) {
    Bench& b = TheBench();
    for (auto _ : state) {
        CryptoUtils utils;
        std::string error, pem;
        if (utils.GenerateRSAKeyPair(error, b.slot, kPin, "bench", b.NextId(), 2048, true, false,
                                     pem) != CKR_OK)
            state.SkipWithError(error.c_str());
    }
}

void BM_RsaKeyGen_Pkcs11Tool(benchmark::State& state) {
    Bench& b = TheBench();
    for (auto _ : state) {
        std::string hexId;
        for (unsigned char c : b.NextId()) {
            char two[3];
            snprintf(two, sizeof two, "%02x", c);
            hexId += two;
        }
        Bench::Run(state, "pkcs11-tool --module '" + qorvtest::SimDevice::modulePath() +
                              "' --slot " + std::to_string(b.slot) + " --login --pin " + kPin +
                              " --keypairgen --key-type rsa:2048 --label bench --id " + hexId);
    }
}

void BM_P256Csr_CryptoUtils(benchmark::State& state) {
    Bench& b = TheBench();
    for (auto _ : state) {
        CryptoUtils utils;
        std::string error, csr;
        if (utils.CreateCertRequest(b.slot, "CN=bench,O=Varkelon",
                                    reinterpret_cast<const unsigned char*>(kCsrId.data()),
                                    kCsrId.size(), kPin, error, csr, 1) != CKR_OK)
            state.SkipWithError(error.c_str());
    }
}

void BM_P256Csr_OpenSslReq(benchmark::State& state) {
    Bench& b = TheBench();
    const std::string command =
        "OPENSSL_CONF='" + b.config + "' openssl req -new -engine pkcs11 -keyform engine -key "
        "'pkcs11:serial=" + kSerial + ";id=" + kCsrId + ";type=private;pin-value=" + kPin +
        "' -subj '/CN=bench/O=Varkelon' -sha256 -addext keyUsage=digitalSignature -out '" +
        (b.dir / "req.pem").string() + "'";
    for (auto _ : state)
        Bench::Run(state, command);
}

// Real time: the reference tools do their work in a child process.
BENCHMARK(BM_RsaKeyGen_CryptoUtils)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();
BENCHMARK(BM_RsaKeyGen_Pkcs11Tool)->Unit(benchmark::kMillisecond)->MinTime(5)->UseRealTime();
BENCHMARK(BM_P256Csr_CryptoUtils)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_P256Csr_OpenSslReq)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
