// Key generation templates and refusals, checked with a fake module.
#include <gtest/gtest.h>

#include "cryptoutils.h"
#include "fake_module.h"
#include "openssl_util.h"

namespace {

// One-byte values that the CK_BBOOL attributes of a template are compared with.
const fake::Bytes kTrue{CK_TRUE}, kFalse{CK_FALSE};

fake::Bytes Flag(bool on) {
    return on ? kTrue : kFalse;
}

// A curve as the caller names it, a family number and a bit size, paired with the OpenSSL name
// whose OID the template must carry.
struct CurveCase {
    int family;
    CK_ULONG bits;
    const char* opensslName;
};

// Lets gtest print a failing parameter by its curve name rather than its raw bytes.
void PrintTo(const CurveCase& c, std::ostream* os) {
    *os << c.opensslName;
}

class EcCurves : public testing::TestWithParam<CurveCase> {};

// Generating a pair for each listed family and size must put that curve's OID into the public
// template, the first of the two templates the fake records.
TEST_P(EcCurves, SendTheNamedCurve) {
    const CurveCase& c = GetParam();
    fake::Module module;
    CryptoUtils crypto;
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(crypto.GenerateECKeyPairInSession("label", "id", c.family, c.bits, 1, CK_TRUE,
                                                CK_FALSE, CK_TRUE, CK_TRUE, CK_FALSE, &pub, &priv),
              CKR_OK);
    // Exactly two templates, public then private, reach the module.
    ASSERT_EQ(module.state().templates.size(), 2u);
    EXPECT_EQ(module.state().templates[0].at(CKA_EC_PARAMS), ossl::CurveOid(c.opensslName));
}

// Eleven accepted pairs; the name generator turns each into a test name, which works because every
// OpenSSL name here is letters and digits only.
INSTANTIATE_TEST_SUITE_P(Table, EcCurves,
                         testing::Values(CurveCase{0, 192, "prime192v1"},
                                         CurveCase{0, 224, "secp224r1"},
                                         CurveCase{0, 256, "prime256v1"},
                                         CurveCase{0, 384, "secp384r1"},
                                         CurveCase{0, 521, "secp521r1"},
                                         CurveCase{1, 192, "secp192k1"},
                                         CurveCase{1, 224, "secp224k1"},
                                         CurveCase{1, 256, "secp256k1"},
                                         CurveCase{2, 256, "brainpoolP256r1"},
                                         CurveCase{2, 384, "brainpoolP384r1"},
                                         CurveCase{2, 512, "brainpoolP512r1"}),
                         [](const testing::TestParamInfo<CurveCase>& info) {
                             return std::string(info.param.opensslName);
                         });

// The constant CK_BBOOLs that templates point to: byte 0 true, byte 3 false.
TEST(TemplateFlags, TrueAndFalseBytes) {
    // The flags member is read through a const object; its four bytes alternate true and false.
    const CryptoUtils crypto;
    EXPECT_EQ(fake::Bytes(crypto.flags, crypto.flags + sizeof crypto.flags),
              (fake::Bytes{CK_TRUE, CK_FALSE, CK_TRUE, CK_FALSE}));
}

// Compares with literal bytes rather than ossl::CurveOid, so a wrong OID cannot pass by being
// wrong in both places.
TEST(EcKeyGeneration, P256ParamsBytes) {
    fake::Module module;
    CryptoUtils crypto;
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    ASSERT_EQ(crypto.GenerateECKeyPairInSession("l", "i", 0, 256, 1, CK_TRUE, CK_FALSE, CK_TRUE,
                                                CK_TRUE, CK_FALSE, &pub, &priv),
              CKR_OK);
    EXPECT_EQ(module.state().templates[0].at(CKA_EC_PARAMS),
              (fake::Bytes{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}));
}

TEST(EcKeyGeneration, UnlistedCurvesAreRefusedBeforeAnyTokenCall) {
    // Pairs absent from the table: a size that no curve of a listed family has, such as 521 for
    // family 2 or 512 for family 0, and family numbers outside 0 to 2, a negative one included.
    const std::pair<int, CK_ULONG> refused[] = {{3, 255}, {4, 448}, {2, 521}, {0, 512}, {5, 256},
                                                {-1, 256}};
    for (const auto& [family, bits] : refused) {
        // A fresh module per pair keeps one attempt's calls out of the next check.
        fake::Module module;
        CryptoUtils crypto;
        CK_OBJECT_HANDLE pub = 0, priv = 0;
        EXPECT_EQ(crypto.GenerateECKeyPairInSession("l", "i", family, bits, 1, CK_TRUE, CK_FALSE,
                                                    CK_TRUE, CK_TRUE, CK_FALSE, &pub, &priv),
                  CKR_GENERAL_ERROR)
            << family << "/" << bits;
        EXPECT_TRUE(module.state().calls.empty());
    }
}

struct EcFlags {
    const char* name;  // the choices made
    bool token, isPrivate, extractable;
};

void PrintTo(const EcFlags& f, std::ostream* os) {
    *os << "token " << f.token << " private " << f.isPrivate << " extractable " << f.extractable;
}

class EcTemplates : public testing::TestWithParam<EcFlags> {};

// Generation through the full call with a PIN: the public template holds 9 attributes and the
// private 10, and each of the caller's three choices lands only where checked below.
TEST_P(EcTemplates, CarryTheCallersChoices) {
    const EcFlags f = GetParam();
    fake::Module module;
    CryptoUtils crypto;
    std::string error;
    ASSERT_EQ(crypto.GenerateECKeyPair(error, 1, "pin", "ec key", "ID1", 0, 384, f.token,
                                       f.isPrivate, f.extractable),
              CKR_OK);
    const fake::Template& pub = module.state().templates.at(0);
    const fake::Template& priv = module.state().templates.at(1);
    EXPECT_EQ(pub.size(), 9u);
    EXPECT_EQ(priv.size(), 10u);
    EXPECT_EQ(pub.at(CKA_TOKEN), Flag(f.token));
    // The public key is never private, whatever isPrivate says.
    EXPECT_EQ(pub.at(CKA_PRIVATE), kFalse);
    EXPECT_EQ(fake::Module::ulong(pub, CKA_KEY_TYPE), CKK_EC);
    EXPECT_EQ(priv.at(CKA_TOKEN), Flag(f.token));
    EXPECT_EQ(priv.at(CKA_PRIVATE), Flag(f.isPrivate));
    EXPECT_EQ(priv.at(CKA_EXTRACTABLE), Flag(f.extractable));
    // The private key is sensitive and can sign in every case, even when extractable.
    EXPECT_EQ(priv.at(CKA_SENSITIVE), kTrue);
    EXPECT_EQ(priv.at(CKA_SIGN), kTrue);
    // Label and ID are sent as their bytes alone, with no trailing NUL.
    EXPECT_EQ(priv.at(CKA_LABEL), (fake::Bytes{'e', 'c', ' ', 'k', 'e', 'y'}));
    EXPECT_EQ(priv.at(CKA_ID), (fake::Bytes{'I', 'D', '1'}));
}

// Three of the eight combinations, each test named by its name field.
INSTANTIATE_TEST_SUITE_P(Flags, EcTemplates,
                         testing::Values(EcFlags{"PrivateOnTheToken", true, true, false},
                                         EcFlags{"ExtractableInTheSession", false, false, true},
                                         EcFlags{"PublicExtractableOnTheToken", true, false, true}),
                         [](const testing::TestParamInfo<EcFlags>& info) { return info.param.name; });

TEST(EcKeyGeneration, FailureNamesItAndClosesEverything) {
    fake::Module module;
    // Only GenerateKeyPair fails; the calls before it succeed, so a session and the library are
    // open when it fails.
    module.state().results["GenerateKeyPair"] = CKR_DEVICE_ERROR;
    CryptoUtils crypto;
    std::string error;
    EXPECT_EQ(crypto.GenerateECKeyPair(error, 1, "pin", "l", "i", 0, 256, true, true, false),
              CKR_DEVICE_ERROR);
    EXPECT_EQ(error, "Failed to generate key pair.");
    // Both are undone exactly once after the failure.
    EXPECT_EQ(module.count("CloseSession"), 1);
    EXPECT_EQ(module.count("Finalize"), 1);
}

// valueLen is bits/8: 128 gives 16, 256 gives 32.
struct AesCase {
    unsigned bits;
    bool isPrivate, extractable;
    CK_ULONG valueLen;
};

void PrintTo(const AesCase& c, std::ostream* os) {
    *os << c.bits << " bits";
}

class AesKeys : public testing::TestWithParam<AesCase> {};

TEST_P(AesKeys, TemplateIsSensitiveAndHonoursExtractable) {
    const AesCase& c = GetParam();
    fake::Module module;
    CryptoUtils crypto;
    std::string error;
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(crypto.GenerateSymmetricKey(error, 1, &key, "pin", "aes", "A1", c.bits, c.isPrivate,
                                          c.extractable),
              CKR_OK);
    EXPECT_EQ(error, "");
    // The handle the fake gives back is written through the pointer.
    EXPECT_EQ(key, 13u);
    const fake::Template& t = module.state().templates.at(0);
    // CKA_VALUE_LEN is sent in bytes, not bits.
    EXPECT_EQ(fake::Module::ulong(t, CKA_VALUE_LEN), c.valueLen);
    // Sensitive whether or not the key is extractable, and a token object in both cases.
    EXPECT_EQ(t.at(CKA_SENSITIVE), kTrue);
    EXPECT_EQ(t.at(CKA_EXTRACTABLE), Flag(c.extractable));
    EXPECT_EQ(t.at(CKA_PRIVATE), Flag(c.isPrivate));
    EXPECT_EQ(t.at(CKA_TOKEN), kTrue);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AesKeys,
                         testing::Values(AesCase{128, true, false, 16},
                                         AesCase{256, false, true, 32}),
                         [](const testing::TestParamInfo<AesCase>& info) {
                             return "Bits" + std::to_string(info.param.bits);
                         });

TEST(AesKeyGeneration, OtherSizesAreRefusedBeforeAnyTokenCall) {
    // Only 128 and 256 are accepted; 192 is refused like the others, and each refusal makes no
    // module call.
    for (unsigned bits : {0u, 64u, 192u, 512u}) {
        fake::Module module;
        CryptoUtils crypto;
        std::string error;
        CK_OBJECT_HANDLE key = 99;
        EXPECT_EQ(crypto.GenerateSymmetricKey(error, 1, &key, "pin", "aes", "A1", bits, true, false),
                  CKR_ARGUMENTS_BAD);
        EXPECT_EQ(error, "Failed to generate key - invalid key size.");
        EXPECT_TRUE(module.state().calls.empty()) << bits;
    }
}

TEST(RsaKeyGeneration, TemplatesAndAnUnreadableExponent) {
    fake::Module module;
    // 256 bytes of modulus match the 2048 bits asked for; the empty exponent leaves the public key
    // unreadable after generation.
    module.state().attributes[CKA_MODULUS] = fake::Bytes(256, 0xC5);
    module.state().attributes[CKA_PUBLIC_EXPONENT] = {};  // the token gives no exponent
    CryptoUtils crypto;
    std::string error, pem = "old";
    // The token calls succeed but building the public key fails, giving CKR_FUNCTION_FAILED.
    EXPECT_EQ(crypto.GenerateRSAKeyPair(error, 1, "pin", "rsa", "R1", 2048, true, false, pem),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to load public key.");
    const fake::Template& pub = module.state().templates.at(0);
    const fake::Template& priv = module.state().templates.at(1);
    // The templates were still sent as asked: 2048 bits, the fixed exponent bytes, and a private,
    // sensitive, non-extractable private key.
    EXPECT_EQ(fake::Module::ulong(pub, CKA_MODULUS_BITS), 2048u);
    EXPECT_EQ(pub.at(CKA_PUBLIC_EXPONENT), (fake::Bytes{1, 0, 1}));
    EXPECT_EQ(priv.at(CKA_PRIVATE), kTrue);
    EXPECT_EQ(priv.at(CKA_EXTRACTABLE), kFalse);
    EXPECT_EQ(priv.at(CKA_SENSITIVE), kTrue);
    // A failure after generation still closes the session and finalizes once.
    EXPECT_EQ(module.count("CloseSession"), 1);
    EXPECT_EQ(module.count("Finalize"), 1);
}

TEST(RsaKeyGeneration, InitialiseFailureLeavesTheGeneralText) {
    fake::Module module;
    // The very first call fails, so nothing later is reached.
    module.state().results["Initialize"] = CKR_DEVICE_REMOVED;
    CryptoUtils crypto;
    std::string error, pem;
    EXPECT_EQ(crypto.GenerateRSAKeyPair(error, 1, "pin", "rsa", "R1", 2048, true, false, pem),
              CKR_DEVICE_REMOVED);
    // Only the general text is left, without the period that the other messages end with.
    EXPECT_EQ(error, "Failed to generate key pair");
    // Finalize is not called for a library that never initialised.
    EXPECT_EQ(module.count("Finalize"), 0);
}

}  // namespace
