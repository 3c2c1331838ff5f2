// CMS signatures of files as whole processes: crypto_driver (SignFile and VerifyFile)
// against cms_lean, a lean client written straight on OpenSSL with the same engine, module,
// token key and files (the check that one private key alone has the ID in bare PKCS#11 calls,
// 64 KiB buffered reads and writes, CMS_sign or CMS_verify with no copy of the content out,
// the signature written as the program writes it), in the same run, on a fresh
// simulated device that holds only the signing key and its certificate. `openssl cms` (4 KiB
// reads, the content copied out) is printed beside them as the peer a user would reach for.
// Targets:
// - detached and enveloping signing and verification of 100 MiB: at most 1.05 times
//   cms_lean;
// - the Cryptoki calls of a signing (from the simulated device's call log; the driver's
//   own module load and closing not counted): no more than the floor the signing requires
//   (kSigningCalls), openssl cms's count printed beside as information;
// - the peak memory of detached signing and verification stays flat from 10 MiB to 1 GiB,
//   and that of enveloping signing from 10 MiB to the largest file it signs (511 MiB: a
//   larger signature would not be verified).
// Everything (key, certificate, files up to 1 GiB) is made before any timing. Measure a
// Release build (QORV_SANITIZE=OFF).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "cryptoutils.h"
#include "paired_ratio.h"
#include "process_launcher.h"
#include "sim_device.h"
#include "test_pki.h"

using namespace cmstest;

namespace {

const std::string kResources = QORV_RESOURCES_DIR;
const std::string kSerial = "QV00000000000001";
const std::string kPin = "userpass1";
const std::string kId = "bench";
const int kTimedMiB = 100;
const std::vector<int> kMemoryMiB = {10, 100, 1024};
// Enveloping signing takes files up to the size whose signature verification still takes.
const std::vector<int> kEnvelopingMemoryMiB = {10, 100, static_cast<int>(MaxEnvelopedFileSize() >> 20)};
// The Cryptoki calls that signing one file requires of ours, counted from the call log of
// one signing (the engine's share is libp11's; on this token one certificate and one key).
const bench::CallFloor kSigningCalls = {
    37,
    "the program's check that one private key has the ID (C_Initialize, C_OpenSession, "
    "C_Login, the search in 3, C_CloseSession, C_Finalize: 8) and libp11's engine (C_Initialize, "
    "C_GetInfo, C_GetSlotList twice, C_GetSlotInfo, C_GetTokenInfo, C_OpenSession, a search in "
    "3, C_Login, the key search in 4 with 6 attribute reads, 4 more reads of the key, C_SignInit, "
    "C_Sign, C_CloseAllSessions, C_Finalize: 29)"};
// Growth of the peak memory from the smallest to the largest file that still counts as flat:
// allocator and page-table noise, far below what holding any part of the file would add.
const double kFlatMiB = 2;

// The device with an RSA-2048 key and its certificate, the files to sign and an OpenSSL
// configuration that points the reference at the same engine and module.
struct Setup {
    qorvtest::SimDevice sim;
    TempDir dir;
    std::string slot = std::to_string(sim.slotOf(kSerial));
    std::string caFile = dir / "ca.pem";
    std::string certFile = dir / "signer.pem";
    std::string config = dir / "openssl.cnf";

    Setup() {
        Key caKey = MakeKey();
        Cert ca = MakeCert({{{"CN", "Bench CA"}}, "", true}, caKey.get());
        Key key = MakeRsaKey(2048);
        Cert cert = MakeCert({{{"CN", "Bench Signer"}}}, key.get(), ca.get(), caKey.get());
        WritePem(caFile, {ca.get()});
        WritePem(certFile, {cert.get()});
        WriteDer(dir / "cert.der", cert.get());
        WriteKeyDer(dir / "key.der", key.get());
        const std::string tool = "pkcs11-tool --module " + Quote(kResources + "/libqorv.so") + " --slot " + slot +
                                 " --login --pin " + kPin + " --id 62656e6368 --label bench --write-object ";
        for (const std::string& object : {Quote(dir / "cert.der") + " --type cert",
                                          Quote(dir / "key.der") + " --type privkey"})
            if (!Shell(tool + object, dir / "pkcs11-tool.log"))
                throw std::runtime_error("cannot put the signing key on the device:\n" +
                                         bench::LastLines(dir / "pkcs11-tool.log"));
        WriteFile(config, "openssl_conf = init\n[init]\nengines = engines\n[engines]\n"
                          "pkcs11 = pkcs11\n[pkcs11]\nengine_id = pkcs11\n"
                          "dynamic_path = " + kResources + "/pkcs11.dll\n"
                          "MODULE_PATH = " + kResources + "/libqorv.so\nPIN = " + kPin + "\n");
        for (const std::vector<int>& sizes : {kMemoryMiB, kEnvelopingMemoryMiB})
            for (int mib : sizes)
                if (!std::filesystem::exists(Data(mib)))
                    WriteRandom(Data(mib), mib);
    }

    std::string Data(int mib) const { return dir / ("data" + std::to_string(mib) + ".bin"); }

    static void WriteRandom(const std::string& path, int mib) {
        std::mt19937_64 random(static_cast<uint64_t>(mib));
        std::vector<uint64_t> block(1 << 17);  // 1 MiB
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < mib; ++i) {
            for (uint64_t& word : block)
                word = random();
            out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
        }
        if (!out.flush())
            throw std::runtime_error("cannot write " + path);
    }
};

// One side of a comparison: its command, and the peak memory of each of its runs.
struct Side {
    std::vector<std::string> command;
    std::vector<std::string> env;
    std::string log;
    std::vector<double> peaks;

    double Run(const bench::ProcessLauncher& launcher) {
        const bench::ProcessRun run = launcher.Run(command, env, log);
        peaks.push_back(run.peakMiB);
        return run.seconds;
    }
    double PeakMiB() const { return bench::Median(peaks); }
};

std::string Mode(bool detached) {
    return detached ? "detached" : "enveloping";
}

// The key as the program's signing asks the engine for it.
std::string KeyUri() {
    return "pkcs11:serial=" + kSerial + ";id=" + kId + ";type=private";
}

Side OursSign(const Setup& s, int mib, bool detached, const std::string& output) {
    return {{CRYPTO_DRIVER, "sign", s.slot, kSerial, kId, kPin, s.dir / "cert.der", s.Data(mib), output,
             Mode(detached), kResources + "/pkcs11.dll", kResources + "/libqorv.so"},
            {}, s.dir / "ours.log", {}};
}

Side LeanSign(const Setup& s, int mib, bool detached, const std::string& output) {
    return {{CMS_LEAN, "sign", kResources + "/pkcs11.dll", kResources + "/libqorv.so", kPin, s.slot, kId,
             s.certFile, s.Data(mib), output, Mode(detached)},
            {"QORV_LEAN_SERIAL=" + kSerial},
            s.dir / "lean.log",
            {}};
}

Side OpensslSign(const Setup& s, int mib, bool detached, const std::string& output) {
    std::vector<std::string> command = {"openssl", "cms", "-sign", "-binary", "-engine", "pkcs11", "-keyform", "engine",
                                        "-inkey", KeyUri(),
                                        "-signer", s.certFile, "-outform", "DER", "-in", s.Data(mib), "-out", output};
    if (!detached) {
        command.push_back("-nodetach");
        command.push_back("-stream");
    }
    return {command, {"OPENSSL_CONF=" + s.config}, s.dir / "reference.log", {}};
}

Side OursVerify(const Setup& s, int mib, const std::string& signature) {
    return {{CRYPTO_DRIVER, "verify", s.caFile, signature, s.Data(mib)}, {}, s.dir / "ours.log", {}};
}

Side LeanVerify(const Setup& s, int mib, bool detached, const std::string& signature) {
    std::vector<std::string> command = {CMS_LEAN, "verify", s.caFile, signature};
    if (detached)
        command.push_back(s.Data(mib));
    return {command, {}, s.dir / "lean.log", {}};
}

Side OpensslVerify(const Setup& s, int mib, bool detached, const std::string& signature) {
    std::vector<std::string> command = {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", signature,
                                        "-CAfile", s.caFile, "-out", "/dev/null"};
    if (detached) {
        command.push_back("-content");
        command.push_back(s.Data(mib));
    }
    return {command, {}, s.dir / "reference.log", {}};
}

// Ours against the lean client, at most 1.05; then against openssl cms, for information.
bench::Verdict Compare(const bench::ProcessLauncher& launcher, const std::string& what, Side& ours, Side& lean,
                       Side& openssl) {
    bench::RatioOptions options;
    options.pairs = 80;
    const bench::RatioResult r = bench::MeasureRatio([&] { return ours.Run(launcher); },
                                                     [&] { return lean.Run(launcher); }, 1.05, options);
    const bench::Verdict verdict = bench::ReportRatio(what, "crypto_driver", "cms_lean", r);
    options.pairs = 10;
    const bench::RatioResult peer = bench::MeasureRatio([&] { return ours.Run(launcher); },
                                                        [&] { return openssl.Run(launcher); }, std::nullopt, options);
    bench::ReportRatio(what + " (information)", "crypto_driver", "openssl cms", peer);
    std::printf("  peak memory: crypto_driver %.1f MiB, cms_lean %.1f MiB, openssl cms %.1f MiB\n", ours.PeakMiB(),
                lean.PeakMiB(), openssl.PeakMiB());
    return verdict;
}

// The Cryptoki calls of one run of `side`, from the simulated device's call log.
double CallsOf(const Setup& s, const bench::ProcessLauncher& launcher, Side side) {
    s.sim.control("calls clear");
    side.Run(launcher);
    return static_cast<double>(s.sim.calls());
}

// The calls of one signing by the driver alone: those of the run less those its module load
// and closing make without any work.
double SigningCallsOf(const Setup& s, const bench::ProcessLauncher& launcher, const Side& sign) {
    const double load = CallsOf(s, launcher, {{CRYPTO_DRIVER, "load"}, {}, s.dir / "ours.log", {}});
    return CallsOf(s, launcher, sign) - load;
}

// The peak memory of `make(mib)` for each file size in `sizes`; flat when no larger file needs
// more than kFlatMiB over the smallest.
template <typename MakeSide>
bench::Verdict FlatMemory(const bench::ProcessLauncher& launcher, const std::string& what,
                          const std::vector<int>& sizes, MakeSide make) {
    std::printf("%s: peak memory by file size\n ", what.c_str());
    double smallest = 0, growth = 0;
    for (int mib : sizes) {
        Side side = make(mib);
        for (int run = 0; run < 3; ++run)
            side.Run(launcher);
        std::printf(" %d MiB: %.1f MiB;", mib, side.PeakMiB());
        if (mib == sizes.front())
            smallest = side.PeakMiB();
        growth = std::max(growth, side.PeakMiB() - smallest);
    }
    std::printf("\n  growth %.1f MiB\n", growth);
    char target[64];
    std::snprintf(target, sizeof target, "flat (at most %.0f MiB more)", kFlatMiB);
    return bench::ReportTarget(target, growth <= kFlatMiB);
}

void Run(const bench::ProcessLauncher& launcher, bench::Verdicts& verdicts) {
    std::printf("Setting up (key, certificate, %d MiB to 1 GiB of files) ...\n", kMemoryMiB[0]);
    std::fflush(stdout);
    Setup s;
    std::printf("Peak memory of an empty process (true), the floor of the figures below: %.1f MiB\n",
                launcher.Run({"true"}, {}, s.dir / "true.log").peakMiB);
    const std::string label = " of " + std::to_string(kTimedMiB) + " MiB, whole process";
    for (bool detached : {true, false}) {
        const std::string kind = detached ? "Detached" : "Enveloping";
        const std::string suffix = detached ? ".p7s" : ".p7m";
        const std::string signature = s.dir / ("ours" + suffix), referenceSignature = s.dir / ("reference" + suffix),
                          leanSignature = s.dir / ("lean" + suffix);
        Side ours = OursSign(s, kTimedMiB, detached, signature);
        Side lean = LeanSign(s, kTimedMiB, detached, leanSignature);
        Side openssl = OpensslSign(s, kTimedMiB, detached, referenceSignature);
        verdicts.Add(Compare(launcher, kind + " signing" + label, ours, lean, openssl));
        verdicts.Add(bench::ReportCalls("file", "crypto_driver", SigningCallsOf(s, launcher, ours), kSigningCalls,
                                        "openssl cms", CallsOf(s, launcher, openssl)));
        // All verify the same signature, made by our signing above; the references' own
        // signatures verify too, or they did not do the work they were timed for.
        OpensslVerify(s, kTimedMiB, detached, referenceSignature).Run(launcher);
        OpensslVerify(s, kTimedMiB, detached, leanSignature).Run(launcher);
        Side oursVerify = OursVerify(s, kTimedMiB, signature);
        Side leanVerify = LeanVerify(s, kTimedMiB, detached, signature);
        Side opensslVerify = OpensslVerify(s, kTimedMiB, detached, signature);
        verdicts.Add(Compare(launcher, kind + " verification" + label, oursVerify, leanVerify, opensslVerify));
    }
    auto output = [&](int mib, const char* suffix) { return s.dir / ("memory" + std::to_string(mib) + suffix); };
    verdicts.Add(FlatMemory(launcher, "Detached signing (crypto_driver)", kMemoryMiB,
                            [&](int mib) { return OursSign(s, mib, true, output(mib, ".p7s")); }));
    verdicts.Add(FlatMemory(launcher, "Detached verification (crypto_driver)", kMemoryMiB,
                            [&](int mib) { return OursVerify(s, mib, output(mib, ".p7s")); }));
    verdicts.Add(FlatMemory(launcher, "Enveloping signing (crypto_driver)", kEnvelopingMemoryMiB,
                            [&](int mib) { return OursSign(s, mib, false, output(mib, ".p7m")); }));
}

}  // namespace

int main() {
    bench::ProcessLauncher launcher;  // first, while this process is small
    return bench::RunBenchmark([&](bench::Verdicts& verdicts) { Run(launcher, verdicts); });
}
