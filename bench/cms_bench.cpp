// Signing and verifying a 100 MiB file through SignFile and VerifyFile, against
// `openssl cms -sign` / `-verify` with the same engine, key and module, in the same run.
// Targets: SignFile and VerifyFile take at most 1.1 times the reference's time; detached
// signing's peak memory does not grow with the file size (compare the peak_rss_MiB counters
// of the 10 MiB and 100 MiB runs of BM_SignFileDetachedPeakMemory).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "cryptoutils.h"
#include "sim_device.h"
#include "test_pki.h"

using namespace cmstest;

namespace {

const std::string kResources = QORV_RESOURCES_DIR;
const std::string kSerial = "QV00000000000001";
const std::string kPin = "userpass1";
const std::vector<unsigned char> kId = {'b', 'e', 'n', 'c', 'h'};
const std::string kKeyUri = "pkcs11:serial=" + kSerial + ";id=bench;type=private";

// The device with an RSA-2048 key and certificate, the files to sign, and an OpenSSL
// configuration that points the reference tool at the same engine and module.
struct Bench {
    qorvtest::SimDevice sim;
    TempDir dir;
    std::string caFile = dir / "ca.pem";
    std::string certFile = dir / "signer.pem";
    std::string config = dir / "openssl.cnf";
    CK_SLOT_ID slot = sim.slotOf(kSerial);

    Bench() {
        Key caKey = MakeKey();
        Cert ca = MakeCert({{{"CN", "Bench CA"}}, "", true}, caKey.get());
        Key key = MakeRsaKey(2048);
        Cert cert = MakeCert({{{"CN", "Bench Signer"}}}, key.get(), ca.get(), caKey.get());
        WritePem(caFile, {ca.get()});
        WritePem(certFile, {cert.get()});
        WriteDer(dir / "cert.der", cert.get());
        WriteKeyDer(dir / "key.der", key.get());
        const std::string tool = "pkcs11-tool --module " + Quote(kResources + "/libqorv.so") +
                                 " --slot " + std::to_string(slot) + " --login --pin " + kPin +
                                 " --id 62656e6368 --label bench --write-object ";
        if (!Shell(tool + Quote(dir / "cert.der") + " --type cert") ||
            !Shell(tool + Quote(dir / "key.der") + " --type privkey"))
            throw std::runtime_error("cannot put the bench key on the device");
        WriteFile(config, "openssl_conf = init\n[init]\nengines = engines\n[engines]\n"
                          "pkcs11 = pkcs11\n[pkcs11]\nengine_id = pkcs11\n"
                          "dynamic_path = " + kResources + "/pkcs11.dll\n"
                          "MODULE_PATH = " + kResources + "/libqorv.so\nPIN = " + kPin + "\n");
        for (int mib : {10, 100})
            WriteRandom(Data(mib), mib);
    }

    std::string Data(int mib) const { return dir / ("data" + std::to_string(mib) + ".bin"); }
    std::string Signature(bool detached, const char* who) const {
        return dir / (std::string(who) + (detached ? ".p7s" : ".p7m"));
    }

    static void WriteRandom(const std::string& path, int mib) {
        std::mt19937_64 random(42);
        std::vector<uint64_t> block(1 << 17);  // 1 MiB
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < mib; ++i) {
            for (uint64_t& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
        }
    }

    // One signing as the dialog does it: a fresh object, the engine loaded, one signature.
    bool Sign(const std::string& data, const std::string& signature, bool detached) const {
        CryptoUtils utils;
        std::string error;
        return utils.LoadEngine(error, kResources + "/pkcs11.dll", kResources + "/libqorv.so") &&
               utils.SignFile(error, kPin, slot, kId.data(), kId.size(), data, signature, true,
                              detached, false) == CKR_OK;
    }
    bool OpensslSign(const std::string& data, const std::string& signature, bool detached) const {
        return Shell("OPENSSL_CONF=" + Quote(config) +
                   " openssl cms -sign -binary -engine pkcs11 -keyform engine -inkey " +
                   Quote(kKeyUri) + " -signer " + Quote(certFile) + " -outform DER -in " +
                   Quote(data) + " -out " + Quote(signature) + (detached ? "" : " -nodetach"));
    }
};

Bench& Setup() {
    static Bench bench;
    return bench;
}

void BM_SignFile(benchmark::State& state) {
    const bool detached = state.range(0) != 0;
    for (auto _ : state)
        if (!Setup().Sign(Setup().Data(100), Setup().Signature(detached, "ours"), detached))
            state.SkipWithError("SignFile failed");
}

void BM_OpensslSign(benchmark::State& state) {
    const bool detached = state.range(0) != 0;
    for (auto _ : state)
        if (!Setup().OpensslSign(Setup().Data(100), Setup().Signature(detached, "ref"), detached))
            state.SkipWithError("openssl cms -sign failed");
}

void BM_VerifyFile(benchmark::State& state) {
    const bool detached = state.range(0) != 0;
    const std::string signature = Setup().Signature(detached, "verify");
    if (!Setup().Sign(Setup().Data(100), signature, detached))
        return state.SkipWithError("SignFile failed");
    for (auto _ : state) {
        CryptoUtils utils;
        std::string error;
        std::vector<CertificateInfo> signers;
        if (utils.VerifyFile(error, Setup().caFile, signature, Setup().Data(100), signers, true,
                             false) != CKR_OK)
            state.SkipWithError("VerifyFile failed");
    }
}

void BM_OpensslVerify(benchmark::State& state) {
    const bool detached = state.range(0) != 0;
    const std::string signature = Setup().Signature(detached, "verify-ref");
    if (!Setup().Sign(Setup().Data(100), signature, detached))
        return state.SkipWithError("SignFile failed");
    for (auto _ : state)
        if (!Shell("openssl cms -verify -binary -inform DER -in " + Quote(signature) + " -CAfile " +
                 Quote(Setup().caFile) + " -out /dev/null" +
                 (detached ? " -content " + Quote(Setup().Data(100)) : "")))
            state.SkipWithError("openssl cms -verify failed");
}

// Peak resident memory of a child process that makes one detached signature of a file of
// range(0) MiB.
void BM_SignFileDetachedPeakMemory(benchmark::State& state) {
    const int mib = static_cast<int>(state.range(0));
    Setup();
    double peakMiB = 0;
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0)
            _exit(Setup().Sign(Setup().Data(mib), Setup().Signature(true, "memory"), true) ? 0 : 1);
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child || status != 0)
            return state.SkipWithError("signing in the child failed");
        peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    }
    state.counters["peak_rss_MiB"] = peakMiB;
}

BENCHMARK(BM_SignFile)->ArgName("detached")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslSign)->ArgName("detached")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyFile)->ArgName("detached")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslVerify)->ArgName("detached")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SignFileDetachedPeakMemory)->ArgName("MiB")->Arg(10)->Arg(100)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
