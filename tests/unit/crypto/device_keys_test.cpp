// Sessions, key generation and certificate requests on the simulated device.
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <thread>

#include "device_fixture.h"
#include "openssl_util.h"
#include "qorv.h"

namespace {

// Expected error text when a request pairs a public key with a private key of another pair on the
// same curve, so the signature has the right length but does not verify.
const char* const kNotOnePair =
    "Failed to sign the CSR. The public key with this ID does not verify the signature of the "
    "private key with this ID: they are not one key pair.";

using Sessions = DeviceTest;

// The wrong password comes first, while no session on the slot is logged in; the two good logins
// follow on separate sessions.
TEST_F(Sessions, LoginAlreadyLoggedInAndWrongPin) {
    const SessionHold third(&log, slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, CKU_USER,
                            "wrong-pin");
    EXPECT_EQ(third.result(), CKR_PIN_INCORRECT);
    EXPECT_EQ(third.error(), "Qorv Login failed.");
    // Level 40 log line carries the PKCS#11 return value in hex; 0xa0 is CKR_PIN_INCORRECT.
    EXPECT_TRUE(log.contains(40, "Login failed: 0xa0"));
    CK_SESSION_INFO info{};
    // A failed login leaves the session open: its handle still answers C_GetSessionInfo, and only
    // the hold's destruction closes it.
    EXPECT_EQ(g_pFunctionList->C_GetSessionInfo(*third.handle(), &info), CKR_OK)
        << "the hold closes it";
    const SessionHold first(&log, slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, CKU_USER, pin);
    EXPECT_EQ(first.result(), CKR_OK);
    const SessionHold second(&log, slot, CKF_SERIAL_SESSION, CKU_USER, pin);
    // The first session has already logged the user in on this slot, yet the second login still
    // reports CKR_OK.
    EXPECT_EQ(second.result(), CKR_OK) << "a second login counts as success";
    // Concatenating both texts and comparing with "" checks that both are empty in one assertion.
    EXPECT_EQ(first.error() + second.error(), "");
}

// The sessions a caller owns: opened as asked, logged in as the caller says, failing with the
// texts and log lines of every other session.
TEST_F(Sessions, CallersOwnSessionsLogInAsAsked) {
    using Open = std::function<CK_RV(TokenSession&, std::string&)>;
    // Every case except the read-only one opens a read/write session.
    const CK_FLAGS rw = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    const struct {
        const char* name;
        Open open;
        // Return value the open call must give.
        CK_RV rv;
        // Session state C_GetSessionInfo must report; read only when a session stayed open.
        CK_STATE state;
        // Exact error text the call writes; empty on success.
        const char* error;
        // Line expected in the level 40 log; empty skips the log check.
        const char* logged;
    } cases[] = {
        {"user", [&](TokenSession& s, std::string& e) { return crypto.OpenUserSession(s, e, slot, pin, rw); },
         CKR_OK, CKS_RW_USER_FUNCTIONS, "", ""},
        {"read-only user",
         [&](TokenSession& s, std::string& e) {
             // Without CKF_RW_SESSION the user session is read-only, so its state is
             // CKS_RO_USER_FUNCTIONS rather than CKS_RW_USER_FUNCTIONS.
             return crypto.OpenSession(s, e, slot, pin, CKU_USER, CKF_SERIAL_SESSION);
         },
         CKR_OK, CKS_RO_USER_FUNCTIONS, "", ""},
        {"admin",
         [&](TokenSession& s, std::string& e) {
             // Logging in as CKU_SO with the admin password gives CKS_RW_SO_FUNCTIONS.
             return crypto.OpenSession(s, e, slot, "adminpass1", CKU_SO, rw);
         },
         CKR_OK, CKS_RW_SO_FUNCTIONS, "", ""},
        {"wrong password",
         [&](TokenSession& s, std::string& e) { return crypto.OpenUserSession(s, e, slot, "wrong-pin", rw); },
         CKR_PIN_INCORRECT, CKS_RW_PUBLIC_SESSION, "Qorv Login failed.", "Login failed: 0xa0"},
        {"no such slot",
         [&](TokenSession& s, std::string& e) { return crypto.OpenUserSession(s, e, 0x7777, pin, rw); },
         CKR_SLOT_ID_INVALID, 0, "Failed to open session.", "OpenSession failed: 0x3"},
    };
    // Each case initializes the module afresh, so a failure in one case cannot leave a session or
    // login behind for the next.
    for (const auto& c : cases) {
        CryptokiBracket module;
        ASSERT_TRUE(module.ok());
        TokenSession s;
        // Declared after module, so it is destroyed first and the session closes before the module
        // bracket ends.
        SessionBracket close(s);
        std::string error;
        EXPECT_EQ(c.open(s, error), c.rv) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // Only the bad slot leaves no session: with a wrong password the session stays open and
        // the SessionBracket must close it.
        EXPECT_EQ(s.closed, c.rv == CKR_SLOT_ID_INVALID) << c.name << ": the caller closes it";
        CK_SESSION_INFO info{};
        // No handle exists in the bad slot case, so C_GetSessionInfo is skipped there.
        if (!s.closed) {
            ASSERT_EQ(g_pFunctionList->C_GetSessionInfo(s.handle, &info), CKR_OK) << c.name;
            EXPECT_EQ(info.state, c.state) << c.name;
        }
        // An empty logged string passes without a search, and only the failure cases name a line.
        EXPECT_TRUE(!*c.logged || log.contains(40, c.logged)) << c.name;
    }
}

// A full operation opens its own session and logs in, so it fails with the same texts as a bare
// session open.
TEST_F(Sessions, FullOperationTexts) {
    std::string error;
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(crypto.GenerateSymmetricKey(error, slot, &key, "wrong-pin", "k", "1", 128, true,
                                          false),
              CKR_PIN_INCORRECT);
    EXPECT_EQ(error, "Qorv Login failed.");
    EXPECT_EQ(crypto.GenerateSymmetricKey(error, 0x7777, &key, pin, "k", "1", 128, true, false),
              CKR_SLOT_ID_INVALID);
    EXPECT_EQ(error, "Failed to open session.");
    // After both failures no CryptokiBracket may still count as a holder, or the module would stay
    // initialized.
    EXPECT_EQ(CryptokiBracket::holders(), 0u) << "a failed operation left the module held";
}

// A worker thread's operations start and end while the GUI thread holds a session: its
// session must survive every one of them.
TEST_F(Sessions, BracketUnderTwoThreads) {
    // The GUI thread's session is opened before the worker starts and stays open until the end of
    // the test.
    OpenToken gui(crypto, slot, pin);
    // Atomic because only the worker thread increments it, while the main thread reads it after
    // join.
    std::atomic<int> failures{0};
    std::thread worker([&] {
        // The worker uses its own CryptoUtils but the same slot, log and module as the GUI thread.
        CryptoUtils own(&log);
        for (int i = 0; i < 10; ++i) {
            std::string error;
            CK_OBJECT_HANDLE key = 0;
            // Each iteration stores a key under a distinct ID, w0 to w9, so each can be counted
            // once afterwards.
            if (own.GenerateSymmetricKey(error, slot, &key, pin, "worker", "w" + std::to_string(i),
                                         128, true, false) != CKR_OK)
                ++failures;
        }
    });
    // Twenty searches run on the GUI session while the worker's operations open and close theirs.
    for (int i = 0; i < 20; ++i) {
        CK_OBJECT_HANDLE handles[64];
        CK_ULONG count = 64;
        EXPECT_EQ(crypto.FindObjectsByClass(gui.session(), CKO_SECRET_KEY, handles, &count), CKR_OK);
    }
    // Joined before failures is read, so every increment is visible.
    worker.join();
    EXPECT_EQ(failures.load(), 0);
    // Finding each worker key exactly once through the GUI session shows that session still works
    // after all ten operations ended.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(gui.FindById(CKO_SECRET_KEY, "w" + std::to_string(i)).size(), 1u)
            << "the GUI session was ended";
}

// Parameterized by the RSA modulus size in bits.
class RsaKeys : public DeviceTest, public testing::WithParamInterface<int> {};

TEST_P(RsaKeys, PemModulusIsTheTokens) {
    const int bits = GetParam();
    std::string error, pem;
    ASSERT_EQ(crypto.GenerateRSAKeyPair(error, slot, pin, "rsa", "R" + std::to_string(bits), bits,
                                        true, false, pem),
              CKR_OK)
        << error;
    EXPECT_EQ(error, "");
    // A NUL inside the PEM text would mean the buffer was copied with its terminator or padding.
    EXPECT_EQ(pem.find('\0'), std::string::npos);
    ossl::Key key = ossl::ReadPublicKeyPem(pem);
    ASSERT_TRUE(key);
    // The PEM key must have exactly the requested size, e.g. 2048 bits for the Bits2048 instance.
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), bits);
    OpenToken token(crypto, slot, pin);
    const auto pub = token.FindById(CKO_PUBLIC_KEY, "R" + std::to_string(bits));
    ASSERT_EQ(pub.size(), 1u);
    // The token's CKA_MODULUS bytes must equal the modulus taken from the PEM, so the PEM
    // describes the pair on the token.
    EXPECT_EQ(token.Attribute(pub[0], CKA_MODULUS), ossl::Modulus(key.get()));
    const auto priv = token.FindById(CKO_PRIVATE_KEY, "R" + std::to_string(bits));
    ASSERT_EQ(priv.size(), 1u);
    // CKA_PRIVATE is one byte, CK_TRUE.
    EXPECT_EQ(token.Attribute(priv[0], CKA_PRIVATE), std::vector<unsigned char>{CK_TRUE});
}

// The name function turns each size into a test name such as Bits3072.
INSTANTIATE_TEST_SUITE_P(Sizes, RsaKeys, testing::Values(1024, 2048, 3072),
                         [](const testing::TestParamInfo<int>& info) {
                             return "Bits" + std::to_string(info.param);
                         });

// One curve the EC generation accepts: family and bits are passed to GenerateECKeyPair, and name
// is what OpenSSL calls the same curve.
struct Curve {
    int family;
    CK_ULONG bits;
    const char* name;  // OpenSSL's short name
};

// Googletest calls this to print a parameter, so failures show the curve name instead of raw
// bytes.
void PrintTo(const Curve& c, std::ostream* os) {
    *os << c.name;
}

// Eleven curves across families 0, 1 and 2; families 3 and 4 are absent and are checked as refused
// further down.
const Curve kCurves[] = {
    {0, 192, "prime192v1"},      {0, 224, "secp224r1"},       {0, 256, "prime256v1"},
    {0, 384, "secp384r1"},       {0, 521, "secp521r1"},       {1, 192, "secp192k1"},
    {1, 224, "secp224k1"},       {1, 256, "secp256k1"},       {2, 256, "brainpoolP256r1"},
    {2, 384, "brainpoolP384r1"}, {2, 512, "brainpoolP512r1"},
};

// Checks a request with OpenSSL: its signature and the algorithm written for it, its
// subject and key usage.
void ExpectGoodRequest(const std::string& pem, const ossl::Bytes& algorithm,
                       const char* commonName, int keyUsage) {
    // The ASSERT returns from this helper only; the calling test goes on.
    ossl::Request request = ossl::ReadRequestPem(pem);
    ASSERT_TRUE(request) << pem;
    // The request is verified against the public key it carries itself, so a result of 1 means its
    // signature was made by the matching private key.
    EXPECT_EQ(X509_REQ_verify(request.get(), X509_REQ_get0_pubkey(request.get())), 1);
    EXPECT_EQ(ossl::RequestSignatureAlgorithm(pem), algorithm);
    EXPECT_EQ(ossl::RequestCommonName(request.get()), commonName);
    // keyUsage is the first byte of the key-usage bits, or -1 when the request must carry no
    // key-usage extension.
    EXPECT_EQ(ossl::RequestKeyUsage(request.get()), keyUsage);
}

// Parameterized by one row of kCurves.
class EcKeys : public DeviceTest, public testing::WithParamInterface<Curve> {};

TEST_P(EcKeys, GenerateAndRequest) {
    const Curve& c = GetParam();
    std::string error;
    ASSERT_EQ(crypto.GenerateECKeyPair(error, slot, pin, "ec", "E1", c.family, c.bits, true, true,
                                       false),
              CKR_OK)
        << error;
    {
        OpenToken token(crypto, slot, pin);
        const auto pub = token.FindById(CKO_PUBLIC_KEY, "E1");
        ASSERT_EQ(pub.size(), 1u);
        // The public key's CKA_EC_PARAMS must be the DER-encoded OID of the curve named in the
        // table.
        EXPECT_EQ(token.Attribute(pub[0], CKA_EC_PARAMS), ossl::CurveOid(c.name));
    }
    std::string csr;
    // The ID is passed as raw bytes with an explicit length, here the two bytes of "E1"; the last
    // argument 1 is the key-usage mask.
    ASSERT_EQ(crypto.CreateCertRequest(slot, "CN=ec request,O=Varkelon",
                                       reinterpret_cast<const unsigned char*>("E1"), 2, pin, error,
                                       csr, 1),
              CKR_OK)
        << error;
    // Mask 1 yields key-usage byte 0x80, the digitalSignature bit.
    ExpectGoodRequest(csr, ossl::kEcdsaWithSha256, "ec request", 0x80);
}

INSTANTIATE_TEST_SUITE_P(Table, EcKeys, testing::ValuesIn(kCurves),
                         [](const testing::TestParamInfo<Curve>& info) {
                             return std::string(info.param.name);
                         });

// Families 3 and 4 fall outside kCurves, so generation must fail and create no key.
TEST_F(DeviceTest, CurvesOutsideTheTableAreRefused) {
    for (int family : {3, 4}) {
        std::string error;
        EXPECT_EQ(crypto.GenerateECKeyPair(error, slot, pin, "ec", "X", family, 256, true, true,
                                           false),
                  CKR_GENERAL_ERROR);
    }
    OpenToken token(crypto, slot, pin);
    // Both refused calls used the ID "X", so nothing at all may carry it.
    EXPECT_TRUE(token.FindById(CKO_PUBLIC_KEY, "X").empty());
}

// About half of all P-521 keys have a public X one byte shorter than the group order.
TEST_F(DeviceTest, ManyP521Requests) {
    // If about half the keys have a short X, twelve keys all miss that case only about once in
    // 4096 runs (1/2^12).
    for (int i = 0; i < 12; ++i) {
        const std::string id = "P" + std::to_string(i);
        std::string error, csr;
        ASSERT_EQ(crypto.GenerateECKeyPair(error, slot, pin, "p521", id, 0, 521, true, true, false),
                  CKR_OK);
        ASSERT_EQ(crypto.CreateCertRequest(slot, "CN=p521",
                                           reinterpret_cast<const unsigned char*>(id.data()),
                                           id.size(), pin, error, csr, 0),
                  CKR_OK)
            << error << " for key " << i;
        // Mask 0 yields a request without a key-usage extension.
        ExpectGoodRequest(csr, ossl::kEcdsaWithSha256, "p521", -1);
    }
}

TEST_F(DeviceTest, AesKeysCarryTheTemplatesAttributes) {
    // One case is a 128-bit key that cannot be extracted, the other a 256-bit key that can.
    for (const auto& [bits, extractable] : {std::pair{128u, false}, std::pair{256u, true}}) {
        const std::string id = "A" + std::to_string(bits);
        std::string error;
        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(crypto.GenerateSymmetricKey(error, slot, &key, pin, "aes", id, bits, true,
                                              extractable),
                  CKR_OK)
            << error;
        OpenToken token(crypto, slot, pin);
        const auto found = token.FindById(CKO_SECRET_KEY, id);
        ASSERT_EQ(found.size(), 1u);
        std::string name;
        // The type name is read through the same session that found the key.
        ASSERT_EQ(crypto.GetKeyTypeName(&crypto, error, token.session(), found[0], name), CKR_OK);
        EXPECT_EQ(name, "AES");
        const std::vector<unsigned char> len = token.Attribute(found[0], CKA_VALUE_LEN);
        // CKA_VALUE_LEN is a CK_ULONG, so its bytes are read back as one.
        ASSERT_EQ(len.size(), sizeof(CK_ULONG));
        // The length is in bytes: 128 bits gives 16, 256 gives 32.
        EXPECT_EQ(*reinterpret_cast<const CK_ULONG*>(len.data()), bits / 8);
        EXPECT_EQ(token.Attribute(found[0], CKA_SENSITIVE), std::vector<unsigned char>{CK_TRUE});
        EXPECT_EQ(token.Attribute(found[0], CKA_EXTRACTABLE),
                  std::vector<unsigned char>{static_cast<unsigned char>(extractable)});
        EXPECT_EQ(token.Attribute(found[0], CKA_PRIVATE), std::vector<unsigned char>{CK_TRUE});
    }
}

// One RSA pair serves every mask, so each request differs only in its key usage.
TEST_F(DeviceTest, RsaRequestsAndKeyUsage) {
    std::string error, pem;
    ASSERT_EQ(crypto.GenerateRSAKeyPair(error, slot, pin, "rsa", "K", 2048, true, false, pem),
              CKR_OK);
    const struct {
        unsigned mask;
        // Mask bits combine by OR: 1 gives 0x80, 2 gives 0x04 and 4 gives 0x40, so 7 gives 0xC4;
        // mask 8 sets none of these bits and yields no extension.
        int usage;  // the first byte of the key-usage bits, -1 for no extension
    } cases[] = {{0, -1}, {1, 0x80}, {2, 0x04}, {3, 0x84}, {4, 0x40}, {6, 0x44}, {7, 0xC4},
                 {8, -1}};
    for (const auto& c : cases) {
        std::string csr;
        ASSERT_EQ(crypto.CreateCertRequest(slot, "CN=rsa request,C=DE",
                                           reinterpret_cast<const unsigned char*>("K"), 1, pin,
                                           error, csr, c.mask),
                  CKR_OK)
            << error;
        ExpectGoodRequest(csr, ossl::kSha256WithRsa, "rsa request", c.usage);
        ossl::Request request = ossl::ReadRequestPem(csr);
        ossl::Key token = ossl::ReadPublicKeyPem(pem);
        // The request must carry the same public key that generation returned as PEM.
        EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(request.get()), token.get()), 1);
    }
}

TEST_F(DeviceTest, RequestFailures) {
    std::string error, csr, pem;
    const auto* id = reinterpret_cast<const unsigned char*>("none");
    // No private key has the ID "none", which is given with its four bytes.
    EXPECT_EQ(crypto.CreateCertRequest(slot, "CN=x", id, 4, pin, error, csr, 0),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "No private key found with the supplied ID.");

    ASSERT_EQ(crypto.GenerateRSAKeyPair(error, slot, pin, "rsa", "S", 1024, true, false, pem),
              CKR_OK);
    // FOO is not a known attribute type, so the subject is refused even though the key exists.
    EXPECT_EQ(crypto.CreateCertRequest(slot, "FOO=bar", reinterpret_cast<const unsigned char*>("S"),
                                       1, pin, error, csr, 0),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "The certificate subject names an unknown attribute type, \"FOO\".");
    // A failed request leaves csr empty.
    EXPECT_EQ(csr, "");
    // Neither failure leaves the module held.
    EXPECT_EQ(CryptokiBracket::holders(), 0u);
}

// Two key pairs whose IDs got mixed up: the request would carry one key and the other's
// signature. It must fail rather than pass as a good request, saying why when the signature
// is one of the public key's curve; a signature of another curve's length is not one.
TEST_F(DeviceTest, RequestWithAnotherPairsPublicKeyFails) {
    // Each case makes pairs a and b, then moves b's public key to the spare ID and a's public key
    // to b's ID, so b's ID names b's private key and a's public key.
    const struct {
        const char *a, *b, *spare;  // IDs
        // Case two gives b a 192-bit curve, so its signature does not fit the 256-bit public key.
        unsigned bitsA, bitsB;      // the pairs' curves
        const char* error;
    } cases[] = {{"A", "B", "Z", 256, 256, kNotOnePair},
                 {"C", "D", "Y", 256, 192, "Failed to sign the CSR."}};
    for (const auto& c : cases) {
        // The trace shows b's curve size, which tells the two cases apart.
        SCOPED_TRACE(c.bitsB);
        std::string error;
        ASSERT_EQ(crypto.GenerateECKeyPair(error, slot, pin, "a", c.a, 0, c.bitsA, true, true, false),
                  CKR_OK);
        ASSERT_EQ(crypto.GenerateECKeyPair(error, slot, pin, "b", c.b, 0, c.bitsB, true, true, false),
                  CKR_OK);
        {
            // Scoped so this session closes before the request opens its own.
            OpenToken token(crypto, slot, pin);
            const auto publicA = token.FindById(CKO_PUBLIC_KEY, c.a);
            const auto publicB = token.FindById(CKO_PUBLIC_KEY, c.b);
            ASSERT_EQ(publicA.size(), 1u);
            ASSERT_EQ(publicB.size(), 1u);
            // b's public key moves to the spare ID first; only then does a's public key take b's
            // ID, leaving b's ID with one public key.
            ASSERT_EQ(crypto.SetObjectId(token.session(), publicB[0], {static_cast<unsigned char>(c.spare[0])}),
                      CKR_OK);
            ASSERT_EQ(crypto.SetObjectId(token.session(), publicA[0], {static_cast<unsigned char>(c.b[0])}),
                      CKR_OK);
        }
        std::string csr;
        // The request asks for b's one-byte ID, which now finds b's private key and a's public
        // key.
        EXPECT_EQ(crypto.CreateCertRequest(slot, "CN=mixed",
                                           reinterpret_cast<const unsigned char*>(c.b), 1, pin,
                                           error, csr, 0),
                  CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, c.error);
        // A failed request leaves no output.
        EXPECT_EQ(csr, "");
    }
}

// Two key pairs under one ID (the program makes none, but a token may hold them): a request
// for that ID names the cause.
TEST_F(DeviceTest, ARequestForAnIdOfTwoKeyPairsNamesTheCause) {
    // Both pairs are made under distinct IDs, since generation refuses an ID that a key of its
    // kind already has.
    std::string error, csr;
    for (const char* id : {"TWIN", "OTHER"})
        ASSERT_EQ(crypto.GenerateECKeyPair(error, slot, pin, "ec", id, 0, 256, true, true, false),
                  CKR_OK)
            << error;
    {
        OpenToken token(crypto, slot, pin);
        // Both of OTHER's keys are renamed to TWIN, giving TWIN two private and two public keys;
        // at(0) throws if OTHER has no such key.
        for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY})
            ASSERT_EQ(crypto.SetObjectId(token.session(), token.FindById(cls, "OTHER").at(0),
                                         {'T', 'W', 'I', 'N'}),
                      CKR_OK);
    }
    EXPECT_EQ(crypto.CreateCertRequest(slot, "CN=twin",
                                       reinterpret_cast<const unsigned char*>("TWIN"), 4, pin,
                                       error, csr, 0),
              CKR_FUNCTION_FAILED);
    // The lookup of the private key reports the duplicate before anything is signed.
    EXPECT_EQ(error, "More than one private key found with the supplied ID.");
}

// A key is made or imported only under an ID that no key of its kind has: for a key pair no
// private or public key, for a secret key no secret key. The refusal names the ID and comes
// before anything is made; a certificate shares its key's ID by design.
TEST_F(DeviceTest, AnIdThatAKeyOfItsKindHasIsRefused) {
    // One RSA key serves both import files, so cert.pem certifies the key in key.pem.
    ossl::Key rsa = ossl::NewRsaKey(1024);
    ossl::WriteFile(Path("key.pem"), ossl::PrivateKeyPem(rsa.get()));
    ossl::Cert cert = ossl::SelfSignedCert(rsa.get(), "shared");
    ossl::WriteFile(Path("cert.pem"), ossl::CertPem(cert.get()));
    using Make = std::function<CK_RV(CryptoUtils&, std::string&, const std::string& id)>;
    // Copies of the fixture's pin and slot, which every Make lambda below captures by reference.
    const std::string pin = this->pin;
    const CK_SLOT_ID slot = this->slot;
    const Make rsaPair = [&](CryptoUtils& c, std::string& error, const std::string& id) {
        std::string pem;
        return c.GenerateRSAKeyPair(error, slot, pin, "rsa", id, 1024, true, false, pem);
    };
    const Make ecPair = [&](CryptoUtils& c, std::string& error, const std::string& id) {
        return c.GenerateECKeyPair(error, slot, pin, "ec", id, 0, 256, true, true, false);
    };
    const Make aes = [&](CryptoUtils& c, std::string& error, const std::string& id) {
        CK_OBJECT_HANDLE key = 0;
        return c.GenerateSymmetricKey(error, slot, &key, pin, "aes", id, 256, true, false);
    };
    const Make import = [&](CryptoUtils& c, std::string& error, const std::string& id) {
        // Each import reads the same key.pem, so "import after import" repeats the same key and
        // only its ID decides the refusal.
        return c.ImportPrivateKey(error, "", pin, slot, "imported", id, Path("key.pem"));
    };
    const Make certificate = [&](CryptoUtils& c, std::string& error, const std::string& id) {
        // The certificate is imported under the raw bytes of the ID, with their length.
        return c.ImportCertificate(error, slot, "cert",
                                   reinterpret_cast<const unsigned char*>(id.data()), id.size(),
                                   Path("cert.pem"));
    };
    // Keeps the public key of a pair alone under its ID.
    const Make lonePublicKey = [&](CryptoUtils& c, std::string& error, const std::string& id) {
        // A full pair is generated first; its private key is then destroyed, leaving the public
        // key alone under the ID.
        const CK_RV rv = ecPair(c, error, id);
        OpenToken token(c, slot, pin);
        EXPECT_EQ(c.DestroyObject(token.session(), token.FindById(CKO_PRIVATE_KEY, id).at(0)),
                  CKR_OK);
        return rv;
    };
    // Each case uses an ID of its own, so one case's objects never meet another's.
    const struct {
        const char* name;
        std::string id;
        Make first, second;
        // An empty refusal means the second call must succeed and add objects.
        const char* refusal;  // empty: the second is made
    } cases[] = {
        {"rsa after rsa", "R1", rsaPair, rsaPair,
         "A private key with the ID \"R1\" is already on the token."},
        {"ec after ec", "01", ecPair, ecPair,
         "A private key with the ID \"01\" is already on the token."},
        {"ec after rsa", "R2", rsaPair, ecPair,
         "A private key with the ID \"R2\" is already on the token."},
        {"import after ec", "E1", ecPair, import,
         "A private key with the ID \"E1\" is already on the token."},
        {"rsa after import", "I1", import, rsaPair,
         "A private key with the ID \"I1\" is already on the token."},
        {"import after import", "I2", import, import,
         "A private key with the ID \"I2\" is already on the token."},
        {"ec after a lone public key", "P1", lonePublicKey, ecPair,
         "A public key with the ID \"P1\" is already on the token."},
        {"aes after aes", "02", aes, aes, "A secret key with the ID \"02\" is already on the token."},
        {"an id shown in hex", std::string("\x01\xab", 2), aes, aes,
         "A secret key with the ID \"0x01ab\" is already on the token."},
        {"aes after ec", "E2", ecPair, aes, ""},
        {"ec after aes", "A1", aes, ecPair, ""},
        {"certificate after rsa", "R3", rsaPair, certificate, ""},
    };
    // Counts the objects of all four classes that carry the ID, so a refused call can be shown to
    // make nothing of any class.
    const auto objectsWith = [&](const std::string& id) {
        OpenToken token(crypto, slot, pin);
        size_t n = 0;
        for (CK_OBJECT_CLASS cls :
             {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_SECRET_KEY, CKO_CERTIFICATE})
            n += token.FindById(cls, id).size();
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_EQ(c.first(crypto, error, c.id), CKR_OK) << error;
        // The count is taken after the first call, so it includes whatever that call made.
        const size_t before = objectsWith(c.id);
        const CK_RV rv = c.second(crypto, error, c.id);
        // The refusal is empty for the last three cases: a secret key beside a pair, a pair beside
        // a secret key, and a certificate beside its pair.
        if (*c.refusal == '\0') {
            EXPECT_EQ(rv, CKR_OK) << error;
            // A successful second call must add at least one object under the ID.
            EXPECT_GT(objectsWith(c.id), before);
        } else {
            EXPECT_EQ(rv, CKR_FUNCTION_FAILED);
            EXPECT_EQ(error, c.refusal);
            // A refusal must leave the count unchanged, e.g. both keys of an RSA pair still
            // counting as two.
            EXPECT_EQ(objectsWith(c.id), before) << "nothing made";
        }
    }
}

// Needs no token: the key pair is made and the request signed in software, with a fresh
// RecordingLog.
TEST(DaemonRequest, KeyAndRequestMatch) {
    RecordingLog log;
    CryptoUtils crypto(&log);
    std::string csr, keyPem;
    // Fills both the request PEM and its private key PEM.
    ASSERT_TRUE(crypto.CreateDaemonCertRequest("CN=daemon client,O=Varkelon", csr, keyPem));
    ExpectGoodRequest(csr, ossl::kSha256WithRsa, "daemon client", -1);
    ossl::Key key = ossl::ReadPrivateKeyPem(keyPem);
    ASSERT_TRUE(key);
    // The daemon's key is a 2048-bit RSA key.
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    ossl::Request request = ossl::ReadRequestPem(csr);
    // The request must carry the public half of the returned private key.
    EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(request.get()), key.get()), 1);

    // A subject with an unknown attribute makes the call return false.
    EXPECT_FALSE(crypto.CreateDaemonCertRequest("FOO=bar", csr, keyPem));
    EXPECT_EQ(csr, "");
    // On failure both outputs are cleared, not left holding the previous request and key.
    EXPECT_EQ(keyPem, "");
}

}  // namespace
