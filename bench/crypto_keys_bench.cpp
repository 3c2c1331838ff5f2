// Token keys through CryptoUtils against references doing the same work, each on a fresh
// simulated device holding only what it needs:
// - a P-256 certificate request in-process: CryptoUtils::CreateCertRequest against bare
//   PKCS#11 calls (the key pair found by ID; the key type, the curve and the point read as
//   the program must read them, each its size first and then its value; the token signing)
//   around OpenSSL's build of the same request, which carries the token's curve and point as
//   they are (X509_PUBKEY_set0_param: no key object is decoded or encoded for them); target:
//   at most 1.05 times. Both sides check the finished request's signature inside their
//   timing with the same OpenSSL calls (the PEM read back, X509_REQ_verify), as
//   CreateCertRequest does. Beside the ratio: what those two-pass reads cost beyond one read
//   of the curve and the point (five calls more), measured on their own;
// - the same request as a whole process (crypto_driver csr) against `openssl req` through
//   the pkcs11 engine, for information: it adds the libraries that the driver loads at
//   process start, which the program pays once;
// - RSA-2048 key generation in-process: what CryptoUtils does around the token's own work
//   (sessions, login, the check that no key has the ID yet, templates, public key, PEM)
//   against the bare PKCS#11 calls around the same work. The token's key generation is a random prime search whose time varies several
//   fold from key to key, so its time is taken out of both sides. No target: the figures show
//   what the program adds (the median of the pairs' differences, with its interval), also as
//   a share of a whole generation.
// Beside the in-process figures: the Cryptoki calls of a request and of a key pair, from the
// simulated device's call log; target: no more than the calls the work requires (named in
// kRequestFloor and kRsaPairFloor), the bare calls' count printed beside them.
// Measure a Release build (QORV_SANITIZE=OFF).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "cryptoutils.h"
#include "paired_ratio.h"
#include "process_launcher.h"
#include "qorv.h"
#include "sim_device.h"

namespace {

const std::string kSerial = "QV00000000000001";
const std::string kPin = "userpass1";

// The calls that a request requires of the program (its call log): the module initialised, a
// session logged in, a search each for the private and the public key with the ID, the key
// type, the curve and the point each read for its size and then its value, the token's
// signature, the session closed and the module finalised.
const bench::CallFloor kRequestFloor{
    19, "C_Initialize, C_OpenSession, C_Login, 2 searches of 3 calls, 6 C_GetAttributeValue "
        "(key type, curve, point: size, then value), C_SignInit, C_Sign, C_CloseSession, C_Finalize"};

// The calls that an RSA key pair requires: the module initialised, a session logged in, a
// search each for a private and a public key that has the ID already (a second pair under it
// could not be told from the first), the generation, the public numbers read for their sizes
// and then their values, the session closed and the module finalised.
const bench::CallFloor kRsaPairFloor{
    14, "C_Initialize, C_OpenSession, C_Login, 2 searches of 3 calls for the ID, C_GenerateKeyPair, "
        "2 C_GetAttributeValue (modulus and exponent: sizes, then values), C_CloseSession, C_Finalize"};

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Check(CK_RV rv, const char* call) {
    char text[64];
    std::snprintf(text, sizeof text, "%s failed: 0x%lx", call, rv);
    if (rv != CKR_OK)
        throw std::runtime_error(text);
}

CK_UTF8CHAR_PTR Pin() {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPin.data()));
}

// A fresh device with a P-256 key pair of ID `id`, made through CryptoUtils.
struct RequestKey {
    qorvtest::SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial);
    std::string id;

    explicit RequestKey(std::string keyId) : id(std::move(keyId)) {
        CryptoUtils utils;
        std::string error;
        if (utils.GenerateECKeyPair(error, slot, kPin, id, id, 0, 256, true, true, false) != CKR_OK)
            throw std::runtime_error("cannot make the request key: " + error);
    }
};

// The Cryptoki calls of `work`, from the simulated device's call log.
double CallsOf(const qorvtest::SimDevice& sim, const std::function<void()>& work) {
    sim.control("calls clear");
    work();
    return static_cast<double>(sim.calls());
}

// ---- Certificate request in-process ----

// Whether a key of `cls` has the ID: one search for one handle, put in `key`.
bool SearchKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_CLASS cls, const std::string& id,
               CK_OBJECT_HANDLE* key) {
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &cls, sizeof cls},
                             {CKA_ID, const_cast<char*>(id.data()), id.size()}};
    CK_ULONG found = 0;
    Check(f->C_FindObjectsInit(s, search, 2), "C_FindObjectsInit");
    Check(f->C_FindObjects(s, key, 1, &found), "C_FindObjects");
    Check(f->C_FindObjectsFinal(s), "C_FindObjectsFinal");
    return found == 1;
}

CK_OBJECT_HANDLE FindKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_CLASS cls, const std::string& id) {
    CK_OBJECT_HANDLE key = 0;
    if (!SearchKey(f, s, cls, id, &key))
        throw std::runtime_error("the request key is not on the token");
    return key;
}

// Gives the request the token's public key as the token hands it over: the named curve
// (`params`, CKA_EC_PARAMS) as the algorithm's parameters and the point (`point`,
// CKA_EC_POINT, an OCTET STRING holding it) as the key's bits. No key object is built: the
// request only carries the key.
void SetEcPublicKey(X509_REQ* request, const unsigned char* params, long paramsLength,
                    const unsigned char* point, long pointLength) {
    ASN1_OBJECT* curve = d2i_ASN1_OBJECT(nullptr, &params, paramsLength);
    ASN1_OCTET_STRING* octets = d2i_ASN1_OCTET_STRING(nullptr, &point, pointLength);
    unsigned char* bits = nullptr;
    int length = 0;
    if (octets != nullptr) {
        length = octets->length;
        bits = static_cast<unsigned char*>(OPENSSL_memdup(octets->data, static_cast<size_t>(length)));
    }
    ASN1_OCTET_STRING_free(octets);
    if (curve == nullptr || bits == nullptr ||
        X509_PUBKEY_set0_param(X509_REQ_get_X509_PUBKEY(request), OBJ_nid2obj(NID_X9_62_id_ecPublicKey),
                               V_ASN1_OBJECT, curve, bits, length) != 1) {
        ASN1_OBJECT_free(curve);
        OPENSSL_free(bits);
        throw std::runtime_error("the token's public key does not fit a request");
    }
}

// The request's body (subject, key usage), unsigned and without its public key.
X509_REQ* RequestBody() {
    X509_REQ* request = X509_REQ_new();
    X509_NAME* name = X509_REQ_get_subject_name(request);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Varkelon"), -1, -1,
                               0);
    STACK_OF(X509_EXTENSION)* extensions = sk_X509_EXTENSION_new_null();
    sk_X509_EXTENSION_push(extensions,
                           X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, const_cast<char*>("digitalSignature")));
    X509_REQ_add_extensions(request, extensions);
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    return request;
}

// Signs the body of `request` with the token's ECDSA key: SHA-256 of the body, the token's
// r || s turned into the DER signature.
void SignWithToken(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE privateKey, X509_REQ* request) {
    unsigned char* body = nullptr;
    const int bodyLength = i2d_re_X509_REQ_tbs(request, &body);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(body, static_cast<size_t>(bodyLength), digest);
    OPENSSL_free(body);
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    unsigned char rs[64];
    CK_ULONG length = sizeof rs;
    Check(f->C_SignInit(s, &mechanism, privateKey), "C_SignInit");
    Check(f->C_Sign(s, digest, sizeof digest, rs, &length), "C_Sign");
    ECDSA_SIG* signature = ECDSA_SIG_new();
    ECDSA_SIG_set0(signature, BN_bin2bn(rs, 32, nullptr), BN_bin2bn(rs + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(signature, &der);
    ECDSA_SIG_free(signature);
    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set(bits, der, derLength);
    bits->flags = (bits->flags & ~0x07) | ASN1_STRING_FLAG_BITS_LEFT;  // whole bytes: no trailing bit unused
    OPENSSL_free(der);
    X509_REQ_set0_signature(request, bits);
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_ecdsa_with_SHA256), V_ASN1_UNDEF, nullptr);
    X509_REQ_set1_signature_algo(request, algorithm);
    X509_ALGOR_free(algorithm);
}

std::string Pem(X509_REQ* request) {
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_REQ(out, request);
    char* text = nullptr;
    const long length = BIO_get_mem_data(out, &text);
    std::string pem(text, static_cast<size_t>(length));
    BIO_free(out);
    return pem;
}

// Throws unless `pem` is a request whose signature verifies with the key it carries.
void CheckRequest(const std::string& pem, const char* maker) {
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_REQ* request = PEM_read_bio_X509_REQ(in, nullptr, nullptr, nullptr);
    const bool good =
        request != nullptr && X509_REQ_verify(request, X509_REQ_get0_pubkey(request)) == 1;
    X509_REQ_free(request);
    BIO_free(in);
    if (!good)
        throw std::runtime_error(std::string(maker) + " made a request that does not verify");
}

// The value of attribute `type` of `object`, read as a client that does not know its size
// must read it: its size first, then the value.
std::vector<unsigned char> ReadAttribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object,
                                         CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE size{type, nullptr, 0};
    Check(f->C_GetAttributeValue(s, object, &size, 1), "C_GetAttributeValue");
    std::vector<unsigned char> value(size.ulValueLen);
    CK_ATTRIBUTE read{type, value.data(), value.size()};
    Check(f->C_GetAttributeValue(s, object, &read, 1), "C_GetAttributeValue");
    return value;
}

// The request made by a minimal client: bare PKCS#11 calls, reading the public key as the
// program must, and OpenSSL's request build, checked as CreateCertRequest checks its own.
std::string BareRequest(const RequestKey& key) {
    CK_FUNCTION_LIST* f = g_pFunctionList;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    Check(f->C_Initialize(&args), "C_Initialize");
    CK_SESSION_HANDLE s = 0;
    Check(f->C_OpenSession(key.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s), "C_OpenSession");
    Check(f->C_Login(s, CKU_USER, Pin(), kPin.size()), "C_Login");
    const CK_OBJECT_HANDLE privateKey = FindKey(f, s, CKO_PRIVATE_KEY, key.id);
    const CK_OBJECT_HANDLE publicKey = FindKey(f, s, CKO_PUBLIC_KEY, key.id);
    const std::vector<unsigned char> keyType = ReadAttribute(f, s, publicKey, CKA_KEY_TYPE);
    CK_KEY_TYPE type = CKK_VENDOR_DEFINED;
    if (keyType.size() == sizeof type)
        std::memcpy(&type, keyType.data(), sizeof type);
    if (type != CKK_EC)
        throw std::runtime_error("the request key is not an EC key");
    const std::vector<unsigned char> params = ReadAttribute(f, s, publicKey, CKA_EC_PARAMS);
    const std::vector<unsigned char> point = ReadAttribute(f, s, publicKey, CKA_EC_POINT);
    X509_REQ* request = RequestBody();
    SetEcPublicKey(request, params.data(), static_cast<long>(params.size()), point.data(),
                   static_cast<long>(point.size()));
    SignWithToken(f, s, privateKey, request);
    const std::string pem = Pem(request);
    X509_REQ_free(request);
    f->C_CloseSession(s);
    f->C_Finalize(nullptr);
    CheckRequest(pem, "the bare client");
    return pem;
}

std::string CryptoUtilsRequest(const RequestKey& key) {
    CryptoUtils utils;
    std::string error, pem;
    if (utils.CreateCertRequest(key.slot, "CN=bench,O=Varkelon", reinterpret_cast<const unsigned char*>(key.id.data()),
                                key.id.size(), kPin, error, pem, 1) != CKR_OK)
        throw std::runtime_error("CreateCertRequest failed: " + error);
    return pem;
}

template <typename Make>
double TimedRequest(Make make, const RequestKey& key) {
    const double start = Now();
    const std::string pem = make(key);
    const double seconds = Now() - start;
    if (pem.empty())
        throw std::runtime_error("an empty request");
    return seconds;
}

// Seconds per request of the attribute reads that a request makes for the public key (the
// key type, the curve and the point, each read for its size and then its value: six calls),
// against a single read of the curve and the point into buffers of a known size: both sets
// of reads in alternating pairs in one logged-in session, each repeated enough to be well
// above the clock's resolution. What the two passes cost is the result's `added`, with its
// interval.
bench::RatioResult ExtraAttributeReads(const RequestKey& key) {
    CK_FUNCTION_LIST* f = g_pFunctionList;
    Check(f->C_Initialize(nullptr), "C_Initialize");
    CK_SESSION_HANDLE s = 0;
    Check(f->C_OpenSession(key.slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s), "C_OpenSession");
    Check(f->C_Login(s, CKU_USER, Pin(), kPin.size()), "C_Login");
    const CK_OBJECT_HANDLE publicKey = FindKey(f, s, CKO_PUBLIC_KEY, key.id);
    constexpr int kRounds = 50;
    const auto programReads = [&] {
        const double start = Now();
        for (int i = 0; i < kRounds; ++i) {
            for (CK_ATTRIBUTE_TYPE type : {CKA_KEY_TYPE, CKA_EC_PARAMS, CKA_EC_POINT})
                ReadAttribute(f, s, publicKey, type);
        }
        return (Now() - start) / kRounds;
    };
    const auto referenceRead = [&] {
        const double start = Now();
        for (int i = 0; i < kRounds; ++i) {
            unsigned char params[32], point[128];
            CK_ATTRIBUTE curve[] = {{CKA_EC_PARAMS, params, sizeof params},
                                    {CKA_EC_POINT, point, sizeof point}};
            Check(f->C_GetAttributeValue(s, publicKey, curve, 2), "C_GetAttributeValue");
        }
        return (Now() - start) / kRounds;
    };
    bench::RatioOptions options;
    options.pairs = 400;
    const bench::RatioResult extra = bench::MeasureRatio(programReads, referenceRead, std::nullopt, options);
    f->C_CloseSession(s);
    f->C_Finalize(nullptr);
    return extra;
}

void CsrInProcess(bench::Verdicts& verdicts) {
    const RequestKey key("csr");
    CheckRequest(CryptoUtilsRequest(key), "CryptoUtils");
    CheckRequest(BareRequest(key), "the bare client");
    bench::RatioOptions options;
    options.pairs = 1000;  // a pair takes some 4 ms
    const bench::RatioResult r = bench::MeasureRatio([&] { return TimedRequest(CryptoUtilsRequest, key); },
                                                     [&] { return TimedRequest(BareRequest, key); }, 1.05, options);
    verdicts.Add(bench::ReportRatio("P-256 certificate request with a token key, in-process", "CryptoUtils",
                                    "bare PKCS#11 calls + OpenSSL request build", r));
    const bench::RatioResult extra = ExtraAttributeReads(key);
    std::printf(
        "  information: the public key's reads in two passes, beyond one read of the curve and the point "
        "(five calls): %.1f us per request (95%% interval %.1f-%.1f), %.1f%% of the reference's median\n",
        extra.added * 1e6, extra.addedLow * 1e6, extra.addedHigh * 1e6, 100 * extra.added / r.reference);
    verdicts.Add(bench::ReportCalls("request", "CryptoUtils", CallsOf(key.sim, [&] { CryptoUtilsRequest(key); }),
                                    kRequestFloor, "bare PKCS#11 calls",
                                    CallsOf(key.sim, [&] { BareRequest(key); })));
}

// ---- Certificate request, whole process ----

void CsrWholeProcess(const bench::ProcessLauncher& launcher) {
    const RequestKey key("csr");
    const std::string slot = std::to_string(key.slot);
    const std::filesystem::path dir = std::filesystem::path(key.sim.stateDir()) / "bench";
    std::filesystem::create_directories(dir);
    const std::string config = dir / "openssl.cnf";
    std::ofstream(config) << "openssl_conf = init\n[init]\nengines = engines\n[engines]\n"
                             "pkcs11 = pkcs11\n[pkcs11]\nengine_id = pkcs11\n"
                             "dynamic_path = " QORV_RESOURCES_DIR "/pkcs11.dll\n"
                             "MODULE_PATH = " QORV_RESOURCES_DIR "/libqorv.so\n";
    const std::string ours = dir / "ours.csr", reference = dir / "reference.csr";
    const std::vector<std::string> oursCommand = {CRYPTO_DRIVER, "csr", slot, key.id, kPin, "CN=bench,O=Varkelon",
                                                  ours};
    const std::vector<std::string> referenceCommand = {
        "openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key",
        "pkcs11:serial=" + kSerial + ";id=" + key.id + ";type=private;pin-value=" + kPin,
        "-subj", "/CN=bench/O=Varkelon", "-sha256", "-addext", "keyUsage=digitalSignature", "-out", reference};
    const std::vector<std::string> referenceEnv = {"OPENSSL_CONF=" + config};
    auto runOurs = [&] { return launcher.Run(oursCommand, {}, dir / "ours.log").seconds; };
    auto runReference = [&] { return launcher.Run(referenceCommand, referenceEnv, dir / "reference.log").seconds; };

    runOurs();
    runReference();
    for (const std::string& request : {ours, reference})  // both made a request that verifies
        launcher.Run({"openssl", "req", "-verify", "-noout", "-in", request}, {}, dir / "check.log");

    bench::RatioOptions options;
    options.pairs = 60;
    const bench::RatioResult r = bench::MeasureRatio(runOurs, runReference, std::nullopt, options);
    bench::ReportRatio("P-256 certificate request with a token key, whole process (information)",
                       "crypto_driver csr", "openssl req (pkcs11 engine)", r);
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
    Check(f->C_Login(s, CKU_USER, Pin(), kPin.size()), "C_Login");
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

void CryptoUtilsRsaPair(CK_SLOT_ID slot) {
    CryptoUtils utils;
    std::string error, pem;
    if (utils.GenerateRSAKeyPair(error, slot, kPin, "bench", "rsa", 2048, true, false, pem) != CKR_OK)
        throw std::runtime_error("GenerateRSAKeyPair failed: " + error);
}

// The calls a minimal PKCS#11 client makes for the same pair: a search for a private and
// for a public key that has the ID already (a second pair under it could not be told from
// the first), the same templates, the public key's numbers read once into fixed buffers, no
// PEM.
void BareRsaPair(CK_SLOT_ID slot) {
    CK_FUNCTION_LIST* f = g_pFunctionList;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    Check(f->C_Initialize(&args), "C_Initialize");
    CK_SESSION_HANDLE s = 0;
    Check(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s), "C_OpenSession");
    Check(f->C_Login(s, CKU_USER, Pin(), kPin.size()), "C_Login");
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ULONG bits = 2048;
    CK_BYTE exponent[] = {0x01, 0x00, 0x01};
    char label[] = "bench", id[] = "rsa";
    for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        CK_OBJECT_HANDLE found = 0;
        if (SearchKey(f, s, cls, id, &found))
            throw std::runtime_error("a key with the ID is on the token already");
    }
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
}

// Seconds of one generation by `generate` minus the token's own work; the token is emptied
// afterwards, outside the timing.
double AroundTheToken(void (*generate)(CK_SLOT_ID), CK_SLOT_ID slot) {
    g_tokenSeconds = 0;
    const double start = Now();
    generate(slot);
    const double seconds = AroundTheToken(start);
    EmptyToken(slot);
    return seconds;
}

void RsaKeyGenAroundTheToken(bench::Verdicts& verdicts) {
    qorvtest::SimDevice sim;
    const CK_SLOT_ID slot = sim.slotOf(kSerial);
    TimeTheTokensKeyGeneration();
    bench::RatioOptions options;
    options.pairs = 60;
    const bench::RatioResult r = bench::MeasureRatio([&] { return AroundTheToken(CryptoUtilsRsaPair, slot); },
                                                     [&] { return AroundTheToken(BareRsaPair, slot); }, std::nullopt,
                                                     options);
    bench::ReportRatio("RSA-2048 key pair generation in-process, the token's key generation left out", "CryptoUtils",
                       "bare PKCS#11 calls", r);
    const double generation = bench::Median(g_tokenGenerations);
    std::printf("  added by CryptoUtils (median of the pairs' differences): %.3f ms, 95%% interval %.3f-%.3f, "
                "%.2f%% of the token's median key generation (%.0f ms)\n",
                r.added * 1e3, r.addedLow * 1e3, r.addedHigh * 1e3, 100 * r.added / generation, generation * 1e3);
    const double ours = CallsOf(sim, [&] { CryptoUtilsRsaPair(slot); });
    EmptyToken(slot);
    const double reference = CallsOf(sim, [&] { BareRsaPair(slot); });
    EmptyToken(slot);
    verdicts.Add(bench::ReportCalls("key pair", "CryptoUtils", ours, kRsaPairFloor, "bare PKCS#11 calls", reference));
}

}  // namespace

int main() {
    bench::ProcessLauncher launcher;  // first, while this process is small
    return bench::RunBenchmark([&](bench::Verdicts& verdicts) {
        CsrInProcess(verdicts);
        CsrWholeProcess(launcher);
        RsaKeyGenAroundTheToken(verdicts);
    });
}
