// Token keys through CryptoUtils against references doing the same work, each on a fresh
// simulated device holding only what it needs:
// - a P-256 certificate request as a whole process (crypto_driver csr) against
//   `openssl req` through the pkcs11 engine; target: at most 1.05 times;
// - RSA-2048 key generation in-process: what CryptoUtils does around the token's own work
//   (sessions, login, templates, public key, PEM) against the bare PKCS#11 calls around the
//   same work. The token's key generation is a random prime search whose time varies several
//   fold from key to key, so its time is taken out of both sides. No target: the figures show
//   what the program adds, also as a share of a whole generation.
// Measure a Release build (QORV_SANITIZE=OFF).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "cryptoutils.h"
#include "paired_ratio.h"
#include "process_launcher.h"
#include "qorv.h"
#include "sim_device.h"

namespace {

const std::string kSerial = "QV00000000000001";
const std::string kPin = "userpass1";

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Check(CK_RV rv, const char* call) {
    char text[64];
    std::snprintf(text, sizeof text, "%s failed: 0x%lx", call, rv);
    if (rv != CKR_OK)
        throw std::runtime_error(text);
}

// ---- Certificate request, whole process ----

bool CsrWholeProcess(const bench::ProcessLauncher& launcher) {
    const std::string id = "csr";
    qorvtest::SimDevice sim;
    const std::string slot = std::to_string(sim.slotOf(kSerial));
    const std::filesystem::path dir = std::filesystem::path(sim.stateDir()) / "bench";
    std::filesystem::create_directories(dir);
    {
        CryptoUtils utils;
        std::string error;
        if (utils.GenerateECKeyPair(error, sim.slotOf(kSerial), kPin, id, id, 0, 256, true, true, false) != CKR_OK)
            throw std::runtime_error("cannot make the request key: " + error);
    }
    const std::string config = dir / "openssl.cnf";
    std::ofstream(config) << "openssl_conf = init\n[init]\nengines = engines\n[engines]\n"
                             "pkcs11 = pkcs11\n[pkcs11]\nengine_id = pkcs11\n"
                             "dynamic_path = " QORV_RESOURCES_DIR "/pkcs11.dll\n"
                             "MODULE_PATH = " QORV_RESOURCES_DIR "/libqorv.so\n";
    const std::string ours = dir / "ours.csr", reference = dir / "reference.csr";
    const std::vector<std::string> oursCommand = {CRYPTO_DRIVER, "csr", slot, id, kPin, "CN=bench,O=Varkelon", ours};
    const std::vector<std::string> referenceCommand = {
        "openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key",
        "pkcs11:serial=" + kSerial + ";id=" + id + ";type=private;pin-value=" + kPin,
        "-subj", "/CN=bench/O=Varkelon", "-sha256", "-addext", "keyUsage=digitalSignature", "-out", reference};
    const std::vector<std::string> referenceEnv = {"OPENSSL_CONF=" + config};
    auto runOurs = [&] { return launcher.Run(oursCommand, {}, dir / "ours.log").seconds; };
    auto runReference = [&] { return launcher.Run(referenceCommand, referenceEnv, dir / "reference.log").seconds; };

    runOurs();
    runReference();
    for (const std::string& request : {ours, reference})  // both made a request that verifies
        launcher.Run({"openssl", "req", "-verify", "-noout", "-in", request}, {}, dir / "check.log");

    const bench::RatioResult r = bench::MeasureRatio(runOurs, runReference, 1.05);
    return bench::ReportRatio("P-256 certificate request with a token key, whole process", "crypto_driver csr",
                              "openssl req (pkcs11 engine)", r);
}

// ---- RSA key generation in-process, without the token's own work ----

CK_C_GenerateKeyPair g_tokenGenerate = nullptr;
double g_tokenSeconds = 0;             // in the current run
std::vector<double> g_tokenGenerations;  // of every run

CK_RV TimedGenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_ATTRIBUTE_PTR pub,
                           CK_ULONG pubCount, CK_ATTRIBUTE_PTR priv, CK_ULONG privCount,
                           CK_OBJECT_HANDLE_PTR pubKey, CK_OBJECT_HANDLE_PTR privKey) {
    const double start = Now();
    const CK_RV rv = g_tokenGenerate(session, mechanism, pub, pubCount, priv, privCount, pubKey, privKey);
    g_tokenSeconds += Now() - start;
    return rv;
}

// Routes the program's calls through a copy of the module's list whose key generation is timed.
void TimeTheTokensKeyGeneration() {
    static CK_FUNCTION_LIST timed;
    timed = *g_pFunctionList;
    g_tokenGenerate = timed.C_GenerateKeyPair;
    timed.C_GenerateKeyPair = TimedGenerateKeyPair;
    g_pFunctionList = &timed;
}

// Removes every object, so that each generation finds the token as the first one did.
void EmptyToken(CK_SLOT_ID slot) {
    CK_FUNCTION_LIST* f = g_pFunctionList;
    Check(f->C_Initialize(nullptr), "C_Initialize");
    CK_SESSION_HANDLE s = 0;
    Check(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s), "C_OpenSession");
    Check(f->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)kPin.data(), kPin.size()), "C_Login");
    CK_OBJECT_HANDLE objects[64];
    CK_ULONG count = 0;
    Check(f->C_FindObjectsInit(s, nullptr, 0), "C_FindObjectsInit");
    Check(f->C_FindObjects(s, objects, 64, &count), "C_FindObjects");
    Check(f->C_FindObjectsFinal(s), "C_FindObjectsFinal");
    for (CK_ULONG i = 0; i < count; ++i)
        Check(f->C_DestroyObject(s, objects[i]), "C_DestroyObject");
    f->C_CloseSession(s);
    f->C_Finalize(nullptr);
}

// Seconds of one run minus the token's key generation.
double AroundTheToken(double start) {
    g_tokenGenerations.push_back(g_tokenSeconds);
    return Now() - start - g_tokenSeconds;
}

double CryptoUtilsRsa(CK_SLOT_ID slot) {
    g_tokenSeconds = 0;
    const double start = Now();
    {
        CryptoUtils utils;
        std::string error, pem;
        if (utils.GenerateRSAKeyPair(error, slot, kPin, "bench", "rsa", 2048, true, false, pem) != CKR_OK)
            throw std::runtime_error("GenerateRSAKeyPair failed: " + error);
    }
    const double seconds = AroundTheToken(start);
    EmptyToken(slot);
    return seconds;
}

// The calls a minimal PKCS#11 client makes for the same pair: the same templates, the
// public key's numbers read once into fixed buffers, no PEM.
double BareRsa(CK_SLOT_ID slot) {
    g_tokenSeconds = 0;
    const double start = Now();
    CK_FUNCTION_LIST* f = g_pFunctionList;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    Check(f->C_Initialize(&args), "C_Initialize");
    CK_SESSION_HANDLE s = 0;
    Check(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s), "C_OpenSession");
    Check(f->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)kPin.data(), kPin.size()), "C_Login");
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ULONG bits = 2048;
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    char label[] = "bench", id[] = "rsa";
    CK_ATTRIBUTE publicTemplate[] = {
        {CKA_LABEL, label, 5},          {CKA_ID, id, 3},           {CKA_TOKEN, &yes, 1},
        {CKA_PRIVATE, &no, 1},          {CKA_ENCRYPT, &yes, 1},    {CKA_VERIFY, &yes, 1},
        {CKA_WRAP, &no, 1},             {CKA_MODULUS_BITS, &bits, sizeof bits},
        {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent}};
    CK_ATTRIBUTE privateTemplate[] = {
        {CKA_LABEL, label, 5},   {CKA_ID, id, 3},          {CKA_TOKEN, &yes, 1},
        {CKA_PRIVATE, &yes, 1},  {CKA_SENSITIVE, &yes, 1}, {CKA_EXTRACTABLE, &no, 1},
        {CKA_DECRYPT, &yes, 1},  {CKA_SIGN, &yes, 1},      {CKA_UNWRAP, &no, 1}};
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    Check(f->C_GenerateKeyPair(s, &mechanism, publicTemplate, 9, privateTemplate, 9, &pub, &priv),
          "C_GenerateKeyPair");
    CK_BYTE modulus[512], publicExponent[16];
    CK_ATTRIBUTE numbers[] = {{CKA_MODULUS, modulus, sizeof modulus},
                              {CKA_PUBLIC_EXPONENT, publicExponent, sizeof publicExponent}};
    Check(f->C_GetAttributeValue(s, pub, numbers, 2), "C_GetAttributeValue");
    f->C_CloseSession(s);
    f->C_Finalize(nullptr);
    const double seconds = AroundTheToken(start);
    EmptyToken(slot);
    return seconds;
}

void RsaKeyGenAroundTheToken() {
    qorvtest::SimDevice sim;
    const CK_SLOT_ID slot = sim.slotOf(kSerial);
    TimeTheTokensKeyGeneration();
    bench::RatioOptions options;
    options.maxSeconds = 60;
    const bench::RatioResult r = bench::MeasureRatio([&] { return CryptoUtilsRsa(slot); },
                                                     [&] { return BareRsa(slot); }, std::nullopt, options);
    bench::ReportRatio("RSA-2048 key pair generation in-process, the token's key generation left out", "CryptoUtils",
                       "bare PKCS#11 calls", r);
    const double added = r.ours - r.reference, generation = bench::Median(g_tokenGenerations);
    std::printf("  added by CryptoUtils: %.3f ms, %.2f%% of the token's median key generation (%.0f ms)\n",
                added * 1e3, 100 * added / generation, generation * 1e3);
}

}  // namespace

int main() {
    bench::ProcessLauncher launcher;  // first, while this process is small
    return bench::RunBenchmark([&](bench::Verdicts& verdicts) {
        verdicts.Add(CsrWholeProcess(launcher));
        RsaKeyGenAroundTheToken();
    });
}
