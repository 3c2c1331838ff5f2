// Imports, objects and TOTP codes on the simulated device.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "device_fixture.h"
#include "openssl_util.h"

namespace {

using Import = DeviceTest;

TEST_F(Import, PemAndDerCertificates) {
    ossl::Key key = ossl::NewRsaKey(2048);
    ossl::Cert cert = ossl::SelfSignedCert(key.get(), "imported");
    const ossl::Bytes der = ossl::CertDer(cert.get());
    ossl::WriteFile(Path("cert.pem"), ossl::CertPem(cert.get()));
    ossl::WriteFile(Path("cert.der"), std::string(der.begin(), der.end()));
    // Both files hold the same certificate; using the file name as the id keeps the two imports
    // apart and lets each one be found on its own.
    for (const char* file : {"cert.pem", "cert.der"}) {
        std::string error;
        const std::string id = file;
        EXPECT_EQ(crypto.ImportCertificate(error, slot, "cert label",
                                           reinterpret_cast<const unsigned char*>(id.data()),
                                           id.size(), Path(file)),
                  CKR_OK)
            << error;
        // A new user session for each file, opened after the import so that it sees the new
        // object.
        OpenToken token(crypto, slot, pin);
        const auto found = token.FindById(CKO_CERTIFICATE, id);
        ASSERT_EQ(found.size(), 1u) << file;
        // CKA_VALUE holds DER in both cases, so the PEM import must end up with the same bytes as
        // the DER one.
        EXPECT_EQ(token.Attribute(found[0], CKA_VALUE), der) << file;
        ObjectRow row;
        EXPECT_EQ(crypto.ReadObjectRow(token.handle(), found[0], ObjectRow::kId | ObjectRow::kLabel,
                                       row),
                  CKR_OK);
        EXPECT_EQ(row.label, "cert label");
        EXPECT_EQ(row.id, id);
    }
    // The import logs at level 30 with the source path and the id.
    EXPECT_TRUE(log.contains(30, "Importing certificate from " + Path("cert.der") +
                                     " to id cert.der"));
}

TEST_F(Import, UnreadableCertificate) {
    // The PEM header is present but the body is not base64, so reading the file itself fails.
    ossl::WriteFile(Path("junk.pem"), "-----BEGIN CERTIFICATE-----\nnot base64\n");
    std::string error;
    EXPECT_EQ(crypto.ImportCertificate(error, slot, "l", reinterpret_cast<const unsigned char*>("i"),
                                       1, Path("junk.pem")),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to read PEM file.");
}

// One key file format for the parameterised test: name labels the instance, write produces the
// file's content from a key, and password opens it, empty when the file is not encrypted.
struct KeyFile {
    const char* name;
    std::string (*write)(EVP_PKEY*);
    const char* password;
};

// Lets gtest print a parameter by its name instead of as raw bytes.
void PrintTo(const KeyFile& f, std::ostream* os) {
    *os << f.name;
}

class KeyFiles : public DeviceTest, public testing::WithParamInterface<KeyFile> {};

TEST_P(KeyFiles, ImportAsAPairWithTheSameId) {
    const KeyFile& f = GetParam();
    ossl::Key key = ossl::NewRsaKey(2048);
    ossl::WriteFile(Path("key.pem"), f.write(key.get()));
    std::string error;
    // The key file's password comes first, then the token's user pin.
    ASSERT_EQ(crypto.ImportPrivateKey(error, f.password, pin, slot, "imported", "IK", Path("key.pem")),
              CKR_OK)
        << error;
    EXPECT_EQ(error, "") << "a success leaves the caller's text alone";
    OpenToken token(crypto, slot, pin);
    const auto pub = token.FindById(CKO_PUBLIC_KEY, "IK");
    const auto priv = token.FindById(CKO_PRIVATE_KEY, "IK");
    ASSERT_EQ(pub.size(), 1u);
    ASSERT_EQ(priv.size(), 1u);
    EXPECT_EQ(token.Attribute(pub[0], CKA_MODULUS), ossl::Modulus(key.get()));
    // The imported private half stays on the token: sensitive, and not extractable.
    EXPECT_EQ(token.Attribute(priv[0], CKA_SENSITIVE), std::vector<unsigned char>{CK_TRUE});
    EXPECT_EQ(token.Attribute(priv[0], CKA_EXTRACTABLE), std::vector<unsigned char>{CK_FALSE});
    // The imported key signs what its public half verifies: a request proves it.
    std::string csr;
    // The id is passed as two raw bytes, the length of IK, the same id the import used.
    ASSERT_EQ(crypto.CreateCertRequest(slot, "CN=imported", reinterpret_cast<const unsigned char*>("IK"),
                                       2, pin, error, csr, 0),
              CKR_OK)
        << error;
}

// The last argument makes KeyFile::name the suffix of each test name, for example pkcs8_aes.
INSTANTIATE_TEST_SUITE_P(
    Formats, KeyFiles,
    testing::Values(
        KeyFile{"plain", [](EVP_PKEY* k) { return ossl::PrivateKeyPem(k); }, ""},
        KeyFile{"traditional", [](EVP_PKEY* k) { return ossl::TraditionalEncryptedPem(k, "pw1"); },
                "pw1"},
        KeyFile{"pkcs8_3des", [](EVP_PKEY* k) { return ossl::Pkcs8TripleDesPem(k, "pw2"); }, "pw2"},
        KeyFile{"pkcs8_aes", [](EVP_PKEY* k) { return ossl::Pkcs8AesPem(k, "pw3"); }, "pw3"},
        KeyFile{"pkcs8_aes_der", [](EVP_PKEY* k) { return ossl::Pkcs8AesDer(k, "pw4"); }, "pw4"}),
    [](const testing::TestParamInfo<KeyFile>& info) { return std::string(info.param.name); });

TEST_F(Import, KeyFileFailures) {
    // 1024 bits is enough for keys whose imports are meant to fail.
    ossl::Key rsa = ossl::NewRsaKey(1024);
    ossl::Key ec = ossl::NewEcKey("prime256v1");
    ossl::WriteFile(Path("trad.pem"), ossl::TraditionalEncryptedPem(rsa.get(), "right"));
    ossl::WriteFile(Path("aes.pem"), ossl::Pkcs8AesPem(rsa.get(), "right"));
    ossl::WriteFile(Path("ec.pem"), ossl::PrivateKeyPem(ec.get()));
    ossl::WriteFile(Path("ec-aes.pem"), ossl::Pkcs8AesPem(ec.get(), "right"));
    ossl::WriteFile(Path("damaged.pem"), ossl::DamagedRsaKeyPem(rsa.get(), OSSL_PKEY_PARAM_RSA_D));
    // Each row fails at a different point: a wrong password, a missing password, a missing file, a
    // non-RSA key whether encrypted or not, and a damaged RSA key; every one answers
    // CKR_FUNCTION_FAILED with its own text.
    const struct {
        const char* file;
        const char* password;
        const char* error;
    } cases[] = {
        {"trad.pem", "wrong",
         "Failed to read key from file. The password of the key file is wrong."},
        {"aes.pem", "wrong", "Failed to read key from file. The password of the key file is wrong."},
        {"aes.pem", "",
         "Failed to read key from file. The key file is encrypted and no password was given."},
        {"missing.pem", "", "Failed to read key from file."},
        {"ec.pem", "", "Only RSA private keys can be imported."},
        {"ec-aes.pem", "right", "Only RSA private keys can be imported."},
        {"damaged.pem", "", "The key in the file is damaged."},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(crypto.ImportPrivateKey(error, c.password, pin, slot, "bad", "BAD", Path(c.file)),
                  CKR_FUNCTION_FAILED)
            << c.file;
        EXPECT_EQ(error, c.error) << c.file;
    }
    // Afterwards neither half of any failed import is left under the id BAD.
    OpenToken token(crypto, slot, pin);
    EXPECT_TRUE(token.FindById(CKO_PRIVATE_KEY, "BAD").empty());
    EXPECT_TRUE(token.FindById(CKO_PUBLIC_KEY, "BAD").empty());
}

using Objects = DeviceTest;

TEST_F(Objects, FindRelabelAndReidentify) {
    std::string error;
    CK_OBJECT_HANDLE key = 0;
    // A 256-bit secret key labelled first with id ID1 and an EC pair with id ID2, so the class
    // searches below expect one match each.
    ASSERT_EQ(crypto.GenerateSymmetricKey(error, slot, &key, pin, "first", "ID1", 256, true, false),
              CKR_OK);
    ASSERT_EQ(crypto.GenerateECKeyPair(error, slot, pin, "pair", "ID2", 0, 256, true, true, false),
              CKR_OK);
    OpenToken token(crypto, slot, pin);
    CK_OBJECT_HANDLE handles[8];
    // count goes in as the room in handles and comes back as the number of matches, so it is reset
    // to 8 before the next search.
    CK_ULONG count = 8;
    ASSERT_EQ(crypto.FindObjectsByLabel(token.session(), CKO_SECRET_KEY, handles, &count, "first"),
              CKR_OK);
    ASSERT_EQ(count, 1u);
    const CK_OBJECT_HANDLE secret = handles[0];
    count = 8;
    ASSERT_EQ(crypto.FindObjectsByClass(token.session(), CKO_PRIVATE_KEY, handles, &count), CKR_OK);
    ASSERT_EQ(count, 1u);
    std::string name;
    EXPECT_EQ(crypto.GetKeyTypeName(&crypto, error, token.session(), handles[0], name), CKR_OK);
    EXPECT_EQ(name, "EC");

    EXPECT_EQ(crypto.SetObjectLabel(token.session(), secret, "renamed"), CKR_OK);
    // The new id contains 0xFF, so ids are handled as raw bytes; the expected string is given its
    // length of 3 explicitly.
    EXPECT_EQ(crypto.SetObjectId(token.session(), secret, {0x01, 0x02, 0xFF}), CKR_OK);
    ObjectRow row;
    EXPECT_EQ(crypto.ReadObjectRow(token.handle(), secret, ObjectRow::kId | ObjectRow::kLabel, row),
              CKR_OK);
    EXPECT_EQ(row.label, "renamed");
    EXPECT_EQ(row.id, std::string("\x01\x02\xFF", 3));
    EXPECT_EQ(token.FindById(CKO_SECRET_KEY, std::string("\x01\x02\xFF", 3)),
              std::vector<CK_OBJECT_HANDLE>{secret});
    // Once replaced, the old id finds nothing.
    EXPECT_TRUE(token.FindById(CKO_SECRET_KEY, "ID1").empty());
}

// RFC 6238, SHA-1, 8 digits, with its 20-byte secret.
TEST_F(Objects, TotpRfc6238Vectors) {
    OpenToken token(crypto, slot, pin);
    // The 20-byte ASCII secret that the vectors below are computed with.
    const std::string secret = "12345678901234567890";
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(crypto.CreateSecretKeyObject(token.session(), "totp", "T1",
                                           std::vector<unsigned char>(secret.begin(), secret.end()),
                                           CKK_GENERIC_SECRET, true, &key),
              CKR_OK);
    const struct {
        uint64_t time;
        const char* code;
    } vectors[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
                   {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"}};
    for (const auto& v : vectors) {
        std::string code;
        // The counter is the time in 30-second steps: 59 / 30 is 1, and 1111111109 / 30 is
        // 37037036.
        EXPECT_EQ(crypto.CalculateTOTP(token.session(), CKM_SHA_1_HMAC, key, 8, v.time / 30, code),
                  CKR_OK);
        EXPECT_EQ(code, v.code) << v.time;
    }
}

// The usual enrolment: a 16-character Base32 secret of 10 bytes.
TEST_F(Objects, TotpWithATenByteSecret) {
    unsigned char secret[32];
    // 16 Base32 characters carry 5 bits each, 80 bits or 10 bytes; the decoder accepts the
    // lowercase letters and skips the spaces, since it reports 10.
    ASSERT_EQ(Base32Decode(reinterpret_cast<const unsigned char*>("gezd gnbv gy3t qojq"), secret,
                           sizeof secret),
              10);
    const std::vector<unsigned char> value(secret, secret + 10);
    OpenToken token(crypto, slot, pin);
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(crypto.CreateSecretKeyObject(token.session(), "short", "T2", value,
                                           CKK_GENERIC_SECRET, false, &key),
              CKR_OK);
    // A fixed counter, so the expected code can be computed here independently of the token.
    const uint64_t counter = 56666666;
    std::string code;
    ASSERT_EQ(crypto.CalculateTOTP(token.session(), CKM_SHA_1_HMAC, key, 6, counter, code), CKR_OK);
    ossl::Bytes message(8);
    // The counter is written big-endian: message[7] takes the lowest byte and message[0] the
    // highest.
    for (int i = 0; i < 8; ++i)
        message[7 - i] = static_cast<unsigned char>(counter >> (8 * i));
    const ossl::Bytes mac = ossl::HmacSha1(value, message);
    // HMAC-SHA1 gives 20 bytes; the low four bits of the last one pick an offset from 0 to 15, so
    // the four bytes read end at index 18 at most.
    const unsigned offset = mac[19] & 0x0F;
    // The top bit of the first byte is masked off, leaving a 31-bit number.
    const uint32_t truncated = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) |
                               (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3];
    char expected[8];
    // Six digits keep the remainder by 1000000, zero-padded, so 4321 becomes 004321; expected has
    // room for the six digits and the terminator.
    snprintf(expected, sizeof expected, "%06u", truncated % 1000000);
    EXPECT_EQ(code, expected);
}

}  // namespace
