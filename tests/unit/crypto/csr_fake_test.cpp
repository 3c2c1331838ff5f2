// Certificate requests with a fake module: the token's ECDSA answer and malformed public
// keys, where the exact bytes matter.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "cryptoutils.h"
#include "fake_module.h"
#include "openssl_util.h"

namespace {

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
    EXPECT_EQ(module.count("Finalize"), 1);
    EXPECT_EQ(module.count("CloseSession"), 1);
}

INSTANTIATE_TEST_SUITE_P(Curves, TokenEcdsaRequests,
                         testing::Values(EcCase{"prime256v1", true}, EcCase{"secp224k1", false},
                                         EcCase{"secp521r1", false}),
                         [](const testing::TestParamInfo<EcCase>& info) {
                             return std::string(info.param.curve);
                         });

TEST(TokenEcdsaAnswer, WrongLengthFailsTheRequest) {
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
    PutEcPublicKey(module.state(), carried.get(), "prime256v1");
    module.state().found = {1};
    module.state().sign = [&](const fake::Bytes& hash) {
        return TokenEcdsa(signing.get(), hash, false);
    };
    CryptoUtils crypto;
    std::string error, csr;
    EXPECT_EQ(crypto.CreateCertRequest(1, "CN=fake", reinterpret_cast<const unsigned char*>("i"), 1,
                                       "pin", error, csr, 0),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to sign the CSR.");
    EXPECT_EQ(csr, "");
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

}  // namespace
