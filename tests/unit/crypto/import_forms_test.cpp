// Key files in every form the openssl command line writes, plain and encrypted with the
// ciphers it offers, made in the test and imported with a fake module in place of the device.
#include <gtest/gtest.h>

#include <openssl/core_names.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "cryptoutils.h"
#include "fake_module.h"
#include "openssl_util.h"
#include "recording_log.h"
#include "test_pki.h"

namespace {

using cmstest::Quote;
using cmstest::Shell;

// Not ASCII: PKCS#12 encryption reads a password as UTF-8 and turns it into UTF-16.
const std::string kPassword = "P\xC3\xA4sswort 1";

// The eight numbers of an RSA key: the template attribute and OpenSSL's name for each.
const struct {
    CK_ATTRIBUTE_TYPE type;
    const char* name;
} kNumbers[] = {{CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N},
                {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
                {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D},
                {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
                {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},
                {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
                {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2},
                {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};

// True when the private-key template holds exactly the numbers of `key`.
bool HoldsKey(const fake::Template& t, EVP_PKEY* key) {
    return std::all_of(std::begin(kNumbers), std::end(kNumbers), [&](const auto& n) {
        return t.count(n.type) != 0 && t.at(n.type) == ossl::RsaNumber(key, n.name);
    });
}

// Runs an openssl command line with {in}, {out} and {pw} filled in, and {legacy} as the
// options that load OpenSSL's legacy ciphers.
bool OpenSsl(std::string command, const std::string& in, const std::string& out) {
    const std::pair<std::string, std::string> fills[] = {
        {"{in}", Quote(in)},
        {"{out}", Quote(out)},
        {"{pw}", Quote("pass:" + kPassword)},
        {"{legacy}", "-provider legacy -provider default"}};
    for (const auto& [mark, text] : fills)
        for (size_t at = command.find(mark); at != std::string::npos; at = command.find(mark))
            command.replace(at, mark.size(), text);
    return Shell("openssl " + command);
}

struct KeyForm {
    std::string name;
    std::string command;  // openssl arguments that write {out} from the PEM key {in}
};

void PrintTo(const KeyForm& f, std::ostream* os) {
    *os << f.name;
}

// One good key, and the same with a flipped bit in its first CRT exponent.
class KeyForms : public testing::TestWithParam<KeyForm> {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<cmstest::TempDir>();
        ASSERT_TRUE(OpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out {out}", "",
                            Path("good.pem")));
        key = ossl::ReadPrivateKeyPem(cmstest::ReadFile(Path("good.pem")));
        ASSERT_NE(key, nullptr);
        cmstest::WriteFile(Path("damaged.pem"),
                           ossl::DamagedRsaKeyPem(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1));
    }
    static void TearDownTestSuite() {
        key.reset();
        dir.reset();
    }
    static std::string Path(const std::string& name) { return *dir / name; }

    // Writes the form of the source key and imports it; the error text is in `error`.
    CK_RV Import(const char* source, const std::string& password) {
        const std::string file = Path(GetParam().name + "-" + source);
        EXPECT_TRUE(OpenSsl(GetParam().command, Path(source), file)) << GetParam().command;
        error.clear();
        return crypto.ImportPrivateKey(error, password, "pin", 1, "label", "ID", file);
    }

    static std::unique_ptr<cmstest::TempDir> dir;
    static ossl::Key key;
    fake::Module module;
    RecordingLog log;
    CryptoUtils crypto{&log};
    std::string error;
};

std::unique_ptr<cmstest::TempDir> KeyForms::dir;
ossl::Key KeyForms::key;

TEST_P(KeyForms, TheKeyReachesTheTokenWhole) {
    ASSERT_EQ(Import("good.pem", kPassword), CKR_OK) << error;
    EXPECT_EQ(error, "");
    ASSERT_EQ(module.state().templates.size(), 2u);
    EXPECT_TRUE(HoldsKey(module.state().templates[0], key.get()));
}

TEST_P(KeyForms, ADamagedKeyIsRefusedBeforeTheToken) {
    EXPECT_EQ(Import("damaged.pem", kPassword), CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "The key in the file is damaged.");
    EXPECT_TRUE(module.state().calls.empty());
}

class EncryptedKeyForms : public KeyForms {};

TEST_P(EncryptedKeyForms, AWrongOrMissingPasswordIsNamed) {
    EXPECT_EQ(Import("good.pem", "Passwort 1"), CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to read key from file. The password of the key file is wrong.");
    EXPECT_EQ(Import("good.pem", ""), CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to read key from file. The key file is encrypted and no password "
                     "was given.");
    EXPECT_TRUE(module.state().calls.empty());
}

// Legacy encrypted PEM with each cipher, and encrypted PKCS#8 in PEM and DER with each scheme.
std::vector<KeyForm> EncryptedForms() {
    std::vector<KeyForm> forms;
    for (const char* cipher : {"aes128", "aes192", "aes256", "des3", "camellia256", "aria256"})
        forms.push_back({std::string("pkcs1_pem_") + cipher,
                         std::string("rsa -traditional -") + cipher +
                             " -passout {pw} -in {in} -out {out}"});
    const std::pair<const char*, const char*> schemes[] = {
        {"default", ""},  // PBES2 with AES-256-CBC and HMAC-SHA-256
        {"aes128", "-v2 aes128"},
        {"des3", "-v2 des3"},
        {"camellia256", "-v2 camellia256"},
        {"aria256", "-v2 aria256"},
        {"hmac_sha1", "-v2 aes256 -v2prf hmacWithSHA1"},
        {"pbe_sha1_3des", "-v1 PBE-SHA1-3DES"},
        {"scrypt", "-scrypt"}};
    for (const auto& [name, options] : schemes)
        for (const char* format : {"pem", "der"})
            forms.push_back({std::string("pkcs8_") + format + "_" + name,
                             std::string("pkcs8 -topk8 ") + options +
                                 " -passout {pw} -in {in} -outform " + format + " -out {out}"});
    return forms;
}

// Plain PKCS#1 and PKCS#8 in PEM and DER, then the encrypted forms.
std::vector<KeyForm> AllForms() {
    std::vector<KeyForm> forms = {
        {"pkcs1_pem", "rsa -traditional -in {in} -out {out}"},
        {"pkcs1_der", "rsa -traditional -in {in} -outform DER -out {out}"},
        {"pkcs8_pem", "pkcs8 -topk8 -nocrypt -in {in} -out {out}"},
        {"pkcs8_der", "pkcs8 -topk8 -nocrypt -in {in} -outform DER -out {out}"}};
    const std::vector<KeyForm> encrypted = EncryptedForms();
    forms.insert(forms.end(), encrypted.begin(), encrypted.end());
    return forms;
}

std::string FormName(const testing::TestParamInfo<KeyForm>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(, KeyForms, testing::ValuesIn(AllForms()), FormName);
INSTANTIATE_TEST_SUITE_P(, EncryptedKeyForms, testing::ValuesIn(EncryptedForms()), FormName);

// A key file as the openssl command line writes it ({in} the plain key, {out} the file), then
// changed by `edit` when there is one.
struct EditedForm {
    const char* name;
    const char* command;
    std::function<void(std::string& file)> edit;
};

// Replaces the first `from` in `file` with `to`.
std::function<void(std::string&)> Replace(std::string from, std::string to) {
    return [from, to](std::string& file) {
        const size_t at = file.find(from);
        ASSERT_NE(at, std::string::npos);
        file.replace(at, from.size(), to);
    };
}

// Each row: a key file encrypted with a cipher or scheme that neither mbed TLS nor OpenSSL
// (without its legacy provider) reads, PEM and DER apart where the libraries answer them
// apart. It is named as such, with its password or without, before the token is touched.
TEST(UnreadableEncryptions, AreNamedAsSuch) {
    cmstest::TempDir dir;
    const std::string source = dir / "key.pem";
    ASSERT_TRUE(OpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out {out}", "",
                        source));
    const std::string aes256Oid = "\x06\x09\x60\x86\x48\x01\x65\x03\x04\x01\x2a";
    std::string unknownOid = aes256Oid;
    unknownOid.back() = 0x7f;
    const EditedForm forms[] = {
        {"pkcs1_pem_blowfish", "rsa {legacy} -traditional -bf -passout {pw} -in {in} -out {out}", nullptr},
        {"pkcs1_pem_unknown_cipher", "rsa -traditional -aes256 -passout {pw} -in {in} -out {out}",
         Replace("DEK-Info: AES-256-CBC", "DEK-Info: XYZ-256-CBC")},
        {"pkcs8_pem_blowfish", "pkcs8 {legacy} -topk8 -v2 bf-cbc -passout {pw} -in {in} -out {out}",
         nullptr},
        {"pkcs8_der_blowfish",
         "pkcs8 {legacy} -topk8 -v2 bf-cbc -passout {pw} -in {in} -outform DER -out {out}", nullptr},
        {"pkcs8_der_unknown_cipher",
         "pkcs8 -topk8 -v2 aes256 -passout {pw} -in {in} -outform DER -out {out}",
         Replace(aes256Oid, unknownOid)},
    };
    for (const EditedForm& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string file = dir / form.name;
        ASSERT_TRUE(OpenSsl(form.command, source, file)) << form.command;
        std::string content = cmstest::ReadFile(file);
        if (form.edit)
            form.edit(content);
        cmstest::WriteFile(file, content);
        for (const std::string& password : {kPassword, std::string()}) {
            fake::Module module;
            CryptoUtils crypto;
            std::string error;
            EXPECT_EQ(crypto.ImportPrivateKey(error, password, "pin", 1, "l", "i", file),
                      CKR_FUNCTION_FAILED);
            EXPECT_EQ(error, "Failed to read key from file. The key file is encrypted in a way "
                             "this program cannot read.")
                << "password \"" << password << "\"";
            EXPECT_TRUE(module.state().calls.empty());
        }
    }
}

// Single-bit flips of key files: each is refused before any token call or, where the flip
// missed the key's numbers, gives the token exactly the original key. (Every other form reaches
// the same check, as the damaged key of KeyForms shows.)
TEST(DamagedKeyFiles, NoBitFlipReachesTheTokenAsAnotherKey) {
    cmstest::TempDir dir;
    const std::string source = dir / "key.pem";
    ASSERT_TRUE(OpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out {out}", "",
                        source));
    const ossl::Key key = ossl::ReadPrivateKeyPem(cmstest::ReadFile(source));
    const struct {
        const char* name;
        const char* command;
    } forms[] = {
        {"pkcs1.der", "rsa -traditional -in {in} -outform DER -out {out}"},
        {"pkcs8.der", "pkcs8 -topk8 -nocrypt -in {in} -outform DER -out {out}"},
    };
    for (const auto& form : forms) {
        const std::string file = dir / form.name;
        ASSERT_TRUE(OpenSsl(form.command, source, file));
        const std::string good = cmstest::ReadFile(file);
        int refused = 0;
        for (size_t bit = 0; bit < 8 * good.size(); ++bit) {
            std::string flipped = good;
            flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
            cmstest::WriteFile(file, flipped);
            fake::Module module;
            CryptoUtils crypto;
            std::string error;
            if (crypto.ImportPrivateKey(error, kPassword, "pin", 1, "l", "i", file) != CKR_OK) {
                ++refused;
                ASSERT_TRUE(module.state().calls.empty()) << form.name << " bit " << bit;
            } else {
                ASSERT_TRUE(HoldsKey(module.state().templates.at(0), key.get()))
                    << form.name << " bit " << bit;
            }
        }
        EXPECT_GT(refused, static_cast<int>(4 * good.size())) << form.name;
    }
}

}  // namespace
