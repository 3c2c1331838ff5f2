// Certificate requests with a fake module: the token's ECDSA answer and malformed public
// keys, where the exact bytes matter.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <set>

#include "cryptoutils.h"
#include "fake_module.h"
#include "openssl_util.h"

namespace {

const char* const kNotOnePair =
    "Failed to sign the CSR. The public key with this ID does not verify the signature of the "
    "private key with this ID: they are not one key pair.";

// What a token reports for an EC public key: CKA_KEY_TYPE, CKA_EC_PARAMS and CKA_EC_POINT.
void PutEcPublicKey(fake::State& state, EVP_PKEY* key, const char* curve) {
    const CK_KEY_TYPE type = CKK_EC;
    const auto* t = reinterpret_cast<const unsigned char*>(&type);
    state.attributes[CKA_KEY_TYPE] = fake::Bytes(t, t + sizeof type);
    state.attributes[CKA_EC_PARAMS] = ossl::CurveOid(curve);
    unsigned char point[200];
    size_t length = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length);
    fake::Bytes octets{0x04};  // OCTET STRING
    if (length > 127)
        octets.push_back(0x81);
    octets.push_back(static_cast<unsigned char>(length));
    octets.insert(octets.end(), point, point + length);
    state.attributes[CKA_EC_POINT] = octets;
}

size_t OrderBytes(EVP_PKEY* key) {
    BIGNUM* order = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_ORDER, &order);
    const size_t n = static_cast<size_t>(BN_num_bytes(order));
    BN_free(order);
    return n;
}

// Signs like a token: r || s, each as long as the group order. With `highR`, only a
// signature whose r has its top bit set in that length is returned.
fake::Bytes TokenEcdsa(EVP_PKEY* key, const fake::Bytes& hash, bool highR) {
    const size_t half = OrderBytes(key);
    for (;;) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_sign_init(ctx);
        unsigned char der[200];
        size_t derLen = sizeof der;
        EVP_PKEY_sign(ctx, der, &derLen, hash.data(), hash.size());
        EVP_PKEY_CTX_free(ctx);
        const unsigned char* p = der;
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen));
        fake::Bytes out(2 * half);
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), static_cast<int>(half));
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + half, static_cast<int>(half));
        ECDSA_SIG_free(sig);
        if (!highR || out[0] >= 0x80)
            return out;
    }
}

// A token holding the public key of `carried` whose signatures are made with `signing`.
void PutEcKeyPair(fake::Module& module, EVP_PKEY* carried, EVP_PKEY* signing) {
    PutEcPublicKey(module.state(), carried, "prime256v1");
    module.state().found = {1};
    module.state().sign = [signing](const fake::Bytes& hash) {
        return TokenEcdsa(signing, hash, false);
    };
}

struct EcCase {
    const char* curve;
    bool highR;
};

void PrintTo(const EcCase& c, std::ostream* os) {
    *os << c.curve;
}

class TokenEcdsaRequests : public testing::TestWithParam<EcCase> {};

// secp224k1's order is one bit longer than its field, so the token's halves are 29 bytes.
TEST_P(TokenEcdsaRequests, VerifyWithOpenSsl) {
    const EcCase& c = GetParam();
    fake::Module module;
    ossl::Key key = ossl::NewEcKey(c.curve);
    PutEcPublicKey(module.state(), key.get(), c.curve);
    module.state().found = {1};
    module.state().sign = [&](const fake::Bytes& hash) {
        return TokenEcdsa(key.get(), hash, c.highR);
    };
    CryptoUtils crypto;
    std::string error, csr;
    ASSERT_EQ(crypto.CreateCertRequest(1, "CN=fake", reinterpret_cast<const unsigned char*>("i"),
                                       1, "pin", error, csr, 0),
              CKR_OK)
        << error;
    EXPECT_EQ(error, "") << "a success leaves the caller's text alone";
    ossl::Request request = ossl::ReadRequestPem(csr);
    ASSERT_TRUE(request);
    EXPECT_EQ(X509_REQ_verify(request.get(), key.get()), 1);
    EXPECT_EQ(ossl::RequestSignatureAlgorithm(csr), ossl::kEcdsaWithSha256);
    EXPECT_EQ(module.count("Finalize"), 1);
    EXPECT_EQ(module.count("CloseSession"), 1);
}

INSTANTIATE_TEST_SUITE_P(Curves, TokenEcdsaRequests,
                         testing::Values(EcCase{"prime256v1", true}, EcCase{"secp224k1", false},
                                         EcCase{"secp521r1", false}),
                         [](const testing::TestParamInfo<EcCase>& info) {
                             return std::string(info.param.curve);
                         });

// The DER of a request as OpenSSL writes what it read of it.
ossl::Bytes Reencoded(X509_REQ* request) {
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(request, &der);
    ossl::Bytes bytes(der, der + std::max(length, 0));
    OPENSSL_free(der);
    return bytes;
}

// The signature algorithm's NULL parameters are left out after signing, so the request's
// outer length shrinks: across the lengths where its encoding takes one byte fewer, each
// request stays DER (OpenSSL writes it back to the same bytes) and verifies.
TEST(TokenEcdsaRequests, AreDerWithoutSignatureParametersAtEveryLength) {
    ossl::Key key = ossl::NewEcKey("prime256v1");
    std::set<size_t> lengthBytes;  // of the outer SEQUENCE's length
    for (size_t n = 1; n <= 40; ++n) {
        const std::string subject = "CN=" + std::string(n, 'c') + ",O=Varkelon";
        SCOPED_TRACE(subject);
        fake::Module module;
        PutEcKeyPair(module, key.get(), key.get());
        CryptoUtils crypto;
        std::string error, csr;
        ASSERT_EQ(crypto.CreateCertRequest(1, subject, reinterpret_cast<const unsigned char*>("i"),
                                           1, "pin", error, csr, 0),
                  CKR_OK)
            << error;
        ossl::Request request = ossl::ReadRequestPem(csr);
        ASSERT_TRUE(request);
        EXPECT_EQ(X509_REQ_verify(request.get(), key.get()), 1);
        EXPECT_EQ(ossl::RequestSignatureAlgorithm(csr), ossl::kEcdsaWithSha256);
        const ossl::Bytes der = ossl::PemDer(csr);
        EXPECT_EQ(der, Reencoded(request.get()));
        ASSERT_GE(der.size(), 2u);
        lengthBytes.insert(der[1] & 0x80 ? der[1] & 0x7F : 0);
    }
    EXPECT_EQ(lengthBytes, (std::set<size_t>{1, 2})) << "the lengths cross 255 bytes";
}

// An answer of the wrong length is no signature that could be checked: the request fails
// without naming a cause it cannot know.
TEST(TokenEcdsaAnswer, WrongLengthFailsTheRequestWithoutACause) {
    for (int delta : {-1, +1, -2}) {
        fake::Module module;
        ossl::Key key = ossl::NewEcKey("prime256v1");
        PutEcPublicKey(module.state(), key.get(), "prime256v1");
        module.state().found = {1};
        module.state().sign = [&](const fake::Bytes& hash) {
            fake::Bytes sig = TokenEcdsa(key.get(), hash, false);
            sig.resize(static_cast<size_t>(static_cast<int>(sig.size()) + delta), 0x11);
            return sig;
        };
        CryptoUtils crypto;
        std::string error, csr;
        EXPECT_EQ(crypto.CreateCertRequest(1, "CN=fake", reinterpret_cast<const unsigned char*>("i"),
                                           1, "pin", error, csr, 0),
                  CKR_FUNCTION_FAILED)
            << delta;
        EXPECT_EQ(error, "Failed to sign the CSR.");
        EXPECT_EQ(module.count("Finalize"), 1);
    }
}

// Two key pairs sharing an ID: the public key of one, the signature of the other.
TEST(TokenEcdsaAnswer, SignatureOfAnotherKeyFailsTheRequest) {
    fake::Module module;
    ossl::Key carried = ossl::NewEcKey("prime256v1");
    ossl::Key signing = ossl::NewEcKey("prime256v1");
    PutEcKeyPair(module, carried.get(), signing.get());
    CryptoUtils crypto;
    std::string error, csr;
    EXPECT_EQ(crypto.CreateCertRequest(1, "CN=fake", reinterpret_cast<const unsigned char*>("i"), 1,
                                       "pin", error, csr, 0),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, kNotOnePair);
    EXPECT_EQ(csr, "");
}

// Several keys of a class under the ID asked for: which one is meant cannot be told, so the
// request names that as the cause instead of being made with whichever the token lists first.
TEST(CertificateRequests, KeysSharingTheIdAreNamedAsTheCause) {
    const struct {
        std::vector<CK_OBJECT_HANDLE> privateKeys, publicKeys;
        const char* error;
    } cases[] = {
        {{1, 2}, {3}, "More than one private key found with the supplied ID."},
        {{1}, {3, 4}, "More than one public key found with the supplied ID."},
        {{1, 2}, {3, 4}, "More than one private key found with the supplied ID."},
    };
    ossl::Key key = ossl::NewEcKey("prime256v1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        fake::Module module;
        PutEcKeyPair(module, key.get(), key.get());
        module.state().foundByClass = {{CKO_PRIVATE_KEY, c.privateKeys},
                                       {CKO_PUBLIC_KEY, c.publicKeys}};
        CryptoUtils crypto;
        std::string error, csr;
        EXPECT_EQ(crypto.CreateCertRequest(1, "CN=fake",
                                           reinterpret_cast<const unsigned char*>("i"), 1, "pin",
                                           error, csr, 0),
                  CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(csr, "");
        EXPECT_EQ(module.count("SignInit"), 0);
        EXPECT_EQ(module.count("Finalize"), 1);
    }
}

TEST(EcPublicKey, MalformedParamsAndPointsAreRefused) {
    ossl::Key key = ossl::NewEcKey("prime256v1");
    const fake::Bytes p256 = ossl::CurveOid("prime256v1");
    fake::Bytes longer = p256;
    longer[1] = static_cast<unsigned char>(longer[1] + 1);  // claims a byte more than there is
    fake::Bytes shorter = p256;
    shorter.push_back(0x00);                                // a byte after the OID
    const struct {
        const char* what;
        fake::Bytes params;
        bool goodPoint;
        CK_RV rv;
    } cases[] = {
        {"named curve", p256, true, CKR_OK},
        {"length past the end", longer, true, CKR_FUNCTION_FAILED},
        {"trailing byte", shorter, true, CKR_FUNCTION_FAILED},
        {"not an OID", {0x13, 0x0C, 'e', 'd', 'w', 'a', 'r', 'd', 's', '2', '5', '5', '1', '9'},
         true, CKR_FUNCTION_FAILED},
        {"tag only", {0x06}, true, CKR_FUNCTION_FAILED},
        {"X25519", {0x06, 0x03, 0x2B, 0x65, 0x6E}, true, CKR_FUNCTION_FAILED},
        {"point off the curve", p256, false, CKR_FUNCTION_FAILED},
    };
    for (const auto& c : cases) {
        fake::Module module;
        PutEcPublicKey(module.state(), key.get(), "prime256v1");
        module.state().attributes[CKA_EC_PARAMS] = c.params;
        if (!c.goodPoint)
            module.state().attributes[CKA_EC_POINT].back() ^= 0x01;
        CryptoUtils crypto;
        std::string error;
        mbedtls_pk_context pk;
        mbedtls_pk_init(&pk);
        EXPECT_EQ(crypto.LoadPublicKey(error, 1, 2, &pk), c.rv) << c.what;
        if (c.rv != CKR_OK) {
            EXPECT_EQ(error, "Failed to load public key.") << c.what;
        }
        mbedtls_pk_free(&pk);
    }
}

// "CN" alone, or nothing, would make a request with an empty subject: refused before the
// token is asked for anything, and before a daemon key is made.
TEST(CertificateRequests, ASubjectThatNamesNoAttributeIsRefused) {
    fake::Module module;
    CryptoUtils crypto;
    const unsigned char id[] = {'k'};
    for (const char* subject : {"", "CN", "CN,O"}) {
        SCOPED_TRACE(subject);
        std::string error, csr = "stale", key;
        EXPECT_EQ(crypto.CreateCertRequest(1, subject, id, 1, "pin", error, csr, 0),
                  CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, "The certificate subject names no attribute (such as CN=name).");
        EXPECT_EQ(csr, "");
        EXPECT_FALSE(crypto.CreateDaemonCertRequest(subject, csr, key));
        EXPECT_EQ(csr + key, "");
    }
    EXPECT_TRUE(module.state().calls.empty());
}

std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

const char* const kPrintable = "only these characters: A-Z a-z 0-9 space ' ( ) + , - . / : = ?";

std::string Holds(const std::string& type, const std::string& what) {
    return "The value of " + type + " in the certificate subject may hold " + what;
}

std::string HasCharacters(const std::string& type, size_t has, size_t most) {
    return "The value of " + type + " in the certificate subject has " + std::to_string(has) +
           " characters; " + type + " may have at most " + std::to_string(most) + ".";
}

// Each row: a subject a request cannot carry, and the reason given; refused before the token
// is asked for anything, and before a daemon key is made.
TEST(CertificateRequests, ASubjectWithAWrongPartIsRefusedSayingWhich) {
    const std::string longest(255, 'a');
    const struct {
        std::string subject;
        std::string error;
    } cases[] = {
        {"CN=", "The certificate subject gives CN an empty value."},
        {"CN=,O=", "The certificate subject gives CN an empty value."},
        {"CN=a,O=", "The certificate subject gives O an empty value."},
        {"CN=a,GN=" + longest + "\\,",  // the escaped comma is the 256th byte
         "The value of GN in the certificate subject has 256 bytes; a subject value may have at "
         "most 255."},
        {"CN=a,L=" + Repeat("\xc3\xb6", 128),  // within L's 128 characters, not within 255 bytes
         "The value of L in the certificate subject has 256 bytes; a subject value may have at "
         "most 255."},
        // X.509's upper bounds, in characters.
        {"CN=" + std::string(300, 'a'), HasCharacters("CN", 300, 64)},
        {"commonName=" + Repeat("\xc3\xa9", 65), HasCharacters("commonName", 65, 64)},
        {"CN=a,O=" + std::string(65, 'o'), HasCharacters("O", 65, 64)},
        {"CN=a,OU=" + std::string(65, 'u'), HasCharacters("OU", 65, 64)},
        {"CN=a,title=" + std::string(65, 't'), HasCharacters("title", 65, 64)},
        {"CN=a,serialNumber=" + std::string(65, '1'), HasCharacters("serialNumber", 65, 64)},
        {"CN=a,L=" + std::string(129, 'l'), HasCharacters("L", 129, 128)},
        {"CN=a,ST=" + std::string(129, 's'), HasCharacters("ST", 129, 128)},
        {"CN=a,pseudonym=" + std::string(129, 'p'), HasCharacters("pseudonym", 129, 128)},
        {"CN=a,emailAddress=" + std::string(129, 'e'), HasCharacters("emailAddress", 129, 128)},
        {"CN=a,C=USA", "The value of C in the certificate subject must have exactly 2 characters."},
        {"CN=a,C=U", "The value of C in the certificate subject must have exactly 2 characters."},
        // What the string type mbed TLS writes a value in can hold.
        {"CN=a,emailAddress=j\xc3\xbcrgen@example.org",
         Holds("emailAddress", "only ASCII characters.")},
        {"CN=a,R=j\xc3\xbcrgen@example.org", Holds("R", "only ASCII characters.")},
        {"CN=a,DC=ex\xc3\xa4mple", Holds("DC", "only ASCII characters.")},
        {"CN=a,C=\xc3\x84\xc3\x96", Holds("C", kPrintable)},
        {"CN=a,serialNumber=\xc3\xa9\x31", Holds("serialNumber", kPrintable)},
        {"CN=a,dnQualifier=a_b", Holds("dnQualifier", kPrintable)},
        {"CN=a,postalCode=1234!", Holds("postalCode", kPrintable)},
        // Bytes that are no UTF-8 text.
        {"CN=caf\xc3", "The value of CN in the certificate subject is not valid UTF-8."},
        {"CN=a,L=\xff", "The value of L in the certificate subject is not valid UTF-8."},
        {"CN=a,,O=b", "The certificate subject has an empty part (two commas in a row, or one "
                      "at its end)."},
        {"CN=a,", "The certificate subject has an empty part (two commas in a row, or one at "
                  "its end)."},
        {"CN=a,O", "The certificate subject part \"O\" is not of the form type=value."},
        {"CN=a,XX=b", "The certificate subject names an unknown attribute type, \"XX\"."},
        {"CN=a\\b", "In the value of CN in the certificate subject, a \"\\\" does not escape "
                    "a comma."},
        {std::string("CN=a\0b", 5), "The certificate subject contains a NUL character."},
    };
    fake::Module module;
    CryptoUtils crypto;
    const unsigned char id[] = {'k'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(CryptoUtils::SubjectProblem(c.subject), c.error);
        std::string error, csr = "stale", key;
        EXPECT_EQ(crypto.CreateCertRequest(1, c.subject, id, 1, "pin", error, csr, 0),
                  CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(csr, "");
        EXPECT_FALSE(crypto.CreateDaemonCertRequest(c.subject, csr, key));
        EXPECT_EQ(csr + key, "");
    }
    EXPECT_TRUE(module.state().calls.empty());
}

// The subject of a request as OpenSSL reads it: "type=value" per attribute, in order, with the
// string type of each value.
std::vector<std::string> SubjectEntries(X509_REQ* request) {
    std::vector<std::string> entries;
    const X509_NAME* name = X509_REQ_get_subject_name(request);
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        entries.push_back(
            std::string(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)))) + "=" +
            std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                        static_cast<size_t>(ASN1_STRING_length(value))) +
            " (" + ASN1_tag2str(ASN1_STRING_type(value)) + ")");
    }
    return entries;
}

// Every attribute given reaches the request, in the order given: repeated types, escaped
// commas, blanks after a comma and the longest value included.
TEST(CertificateRequests, EveryAttributeOfTheSubjectIsKeptInOrder) {
    const std::string longest(255, 'v');
    const std::string cn = Repeat("\xc3\xa9", 64), o(64, 'o'), ou(64, 'u'), l(128, 'l'),
                      st(128, 's'), title(64, 't'), pseudonym(128, 'p'), email(128, 'e');
    const struct {
        std::string subject;
        std::vector<std::string> entries;
    } cases[] = {
        {"CN=a,CN=b", {"CN=a (UTF8STRING)", "CN=b (UTF8STRING)"}},
        {"OU=x,CN=host,OU=y, C=DE,emailAddress=a@b.example,OU=z",
         {"OU=x (UTF8STRING)", "CN=host (UTF8STRING)", "OU=y (UTF8STRING)",
          "C=DE (PRINTABLESTRING)", "emailAddress=a@b.example (IA5STRING)",
          "OU=z (UTF8STRING)"}},
        {"O=a\\,b,GN=" + longest, {"O=a,b (UTF8STRING)", "GN=" + longest + " (UTF8STRING)"}},
        // Every value at its upper bound; every character a PrintableString holds.
        {"CN=" + cn + ",O=" + o + ",OU=" + ou + ",L=" + l + ",ST=" + st + ",title=" + title +
             ",pseudonym=" + pseudonym + ",emailAddress=" + email +
             ",serialNumber=AZaz09 '()+\\,-./:=?,DC=example",
         {"CN=" + cn + " (UTF8STRING)", "O=" + o + " (UTF8STRING)", "OU=" + ou + " (UTF8STRING)",
          "L=" + l + " (UTF8STRING)", "ST=" + st + " (UTF8STRING)",
          "title=" + title + " (UTF8STRING)", "pseudonym=" + pseudonym + " (UTF8STRING)",
          "emailAddress=" + email + " (IA5STRING)",
          "serialNumber=AZaz09 '()+,-./:=? (PRINTABLESTRING)", "DC=example (IA5STRING)"}},
    };
    ossl::Key key = ossl::NewEcKey("prime256v1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        fake::Module module;
        PutEcKeyPair(module, key.get(), key.get());
        CryptoUtils crypto;
        std::string error, csr;
        ASSERT_EQ(crypto.CreateCertRequest(1, c.subject,
                                           reinterpret_cast<const unsigned char*>("i"), 1, "pin",
                                           error, csr, 0),
                  CKR_OK)
            << error;
        ossl::Request request = ossl::ReadRequestPem(csr);
        ASSERT_TRUE(request);
        EXPECT_EQ(SubjectEntries(request.get()), c.entries);
    }
    // The daemon's request reads its subject the same way.
    CryptoUtils crypto;
    std::string csr, daemonKey;
    ASSERT_TRUE(crypto.CreateDaemonCertRequest(cases[0].subject, csr, daemonKey));
    ossl::Request request = ossl::ReadRequestPem(csr);
    ASSERT_TRUE(request);
    EXPECT_EQ(SubjectEntries(request.get()), cases[0].entries);
}

}  // namespace
