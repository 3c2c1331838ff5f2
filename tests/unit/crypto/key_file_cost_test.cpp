// Key files whose key derivation would hold the program: refused before anything is derived,
// naming what they ask for and the bound; every other encrypted PKCS#8 file is derived from
// once, whatever the password, and a key file is examined before its import without any.
#include <gtest/gtest.h>

#include <string>

#include <openssl/pem.h>

#include "cryptoutils.h"
#include "fake_module.h"
#include "key_file_encryption.h"
#include "openssl_util.h"
#include "test_pki.h"

namespace {

// The largest 32-bit int, used as an iteration count far beyond the 10000000 bound named in the
// messages.
constexpr int kIntMax = 2147483647;

// Wraps DER in PEM armour under the PKCS#8 encrypted-key label, so each refusal can be checked on
// both encodings of the same bytes.
std::string Pem(const std::string& der) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio(bio, PEM_STRING_PKCS8, "", reinterpret_cast<const unsigned char*>(der.data()),
                  static_cast<long>(der.size()));
    char* text = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the text is copied into pem before
    // BIO_free releases it.
    const long length = BIO_get_mem_data(bio, &text);
    std::string pem(text, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

// Reads only the lock verdict keyfile::Examine gives for bytes in memory; no file, password or
// module takes part, so the bounds can be probed directly.
keyfile::Lock LockOf(const std::string& file) {
    return keyfile::Examine(reinterpret_cast<const unsigned char*>(file.data()), file.size()).lock;
}

// Each test gets a fresh temporary directory, fake module, CryptoUtils and error string; members
// are built in declaration order, so crypto is made after the module and destroyed before it.
class KeyFileCost : public testing::Test {
protected:
    // Writes content into the test's temporary directory and returns the full path, which
    // ImportPrivateKey and ExamineKeyFile take.
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = dir / name;
        cmstest::WriteFile(path, content);
        return path;
    }

    cmstest::TempDir dir;
    fake::Module module;
    CryptoUtils crypto;
    std::string error;
};

TEST_F(KeyFileCost, ACostlyDerivationIsRefusedBeforeAnyIsMade) {
    // Shared by the three cases that ask for kIntMax iterations, whether PBKDF2 or the PKCS#12
    // scheme, DER or PEM.
    const std::string kIterations = "Failed to read key from file. The key file asks for 2147483647 "
                                    "iterations of its key derivation, more than the 10000000 this "
                                    "program allows.";
    // pbkdf2_one_above shows the bound is exclusive. scrypt_work: 16384*8*64 = 8388608, twice the
    // 4194304 work bound. scrypt_memory: N=2^20, r=8, p=1 needs 128*8*(1048576+1+2) = 1073744896
    // bytes; its N*r*p, 8388608, is also over the work bound, yet the message names memory, so
    // that is the refusal reported.
    const struct {
        const char* name;
        std::string file;
        std::string message;
    } cases[] = {
        {"pbkdf2_der", ossl::Pkcs8Pbkdf2Der(kIntMax), kIterations},
        {"pbkdf2_pem", Pem(ossl::Pkcs8Pbkdf2Der(kIntMax)), kIterations},
        {"pbkdf2_one_above", ossl::Pkcs8Pbkdf2Der(10'000'001),
         "Failed to read key from file. The key file asks for 10000001 iterations of its key "
         "derivation, more than the 10000000 this program allows."},
        {"pkcs12_3des", ossl::Pkcs8TripleDesDer(kIntMax), kIterations},
        {"scrypt_work", ossl::Pkcs8ScryptDer(16384, 8, 64),
         "Failed to read key from file. The key file asks for a key derivation of cost 8388608 "
         "(N*r*p), more than the 4194304 this program allows."},
        {"scrypt_memory", ossl::Pkcs8ScryptDer(uint64_t(1) << 20, 8, 1),
         "Failed to read key from file. The key file asks for 1073744896 bytes of memory for its "
         "key derivation, more than the 33554432 OpenSSL allows."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.file);
        // Derivations() is a running count, so the test compares with its value before the calls
        // rather than with zero.
        const unsigned long before = keyfile::Derivations();
        // Any password would do: the refusal comes from the file's parameters before the password
        // is used.
        EXPECT_EQ(crypto.ImportPrivateKey(error, "password", "pin", 1, "l", "i", path),
                  CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, c.message);
        bool encrypted = false;
        // Examining the same file must give the same message, so the file is refused before the
        // import form as well.
        EXPECT_EQ(crypto.ExamineKeyFile(error, path, encrypted), CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, c.message);
        // Neither call derived anything.
        EXPECT_EQ(keyfile::Derivations(), before);
        // The refusal comes before any call reaches the module.
        EXPECT_TRUE(module.state().calls.empty());
    }
}

// The bounds themselves are allowed.
TEST_F(KeyFileCost, TheBoundsAreAllowed) {
    // Each bound itself passes: exactly 10000000 iterations for PBKDF2 and for the PKCS#12 scheme,
    // and N*r*p = 16384*8*32 = 4194304 for scrypt.
    EXPECT_EQ(LockOf(ossl::Pkcs8Pbkdf2Der(10'000'000)), keyfile::Lock::Readable);
    EXPECT_EQ(LockOf(ossl::Pkcs8TripleDesDer(10'000'000)), keyfile::Lock::Readable);
    EXPECT_EQ(LockOf(ossl::Pkcs8ScryptDer(16384, 8, 32)), keyfile::Lock::Readable);  // 2^22
    // 128*r*(N+p+2) bytes: just under 32 MiB, then just over.
    EXPECT_EQ(LockOf(ossl::Pkcs8ScryptDer(16384, 15, 1)), keyfile::Lock::Readable);
    // With r=15, 128*15*(16384+1+2) = 31463040 bytes, under 33554432; with r=16 it is 33560576,
    // just over, while N*r*p = 262144 stays far under the work bound, so memory alone refuses this
    // one.
    EXPECT_EQ(LockOf(ossl::Pkcs8ScryptDer(16384, 16, 1)), keyfile::Lock::TooCostly);
}

// A good, a wrong and a missing password each cost one derivation; the reason of a failure
// is read from the file's structure.
TEST_F(KeyFileCost, APasswordCostsOneDerivation) {
    // One fresh key, encrypted three ways with the same password.
    const ossl::Key key = ossl::NewRsaKey(1024);
    const struct {
        const char* name;
        std::string file;
    } files[] = {
        {"pbes2_pem", ossl::Pkcs8AesPem(key.get(), "filepass")},
        {"pbes2_der", ossl::Pkcs8AesDer(key.get(), "filepass")},
        {"pkcs12_pem", ossl::Pkcs8TripleDesPem(key.get(), "filepass")},
    };
    // Each file is imported with the right password, a wrong one and none; only the right one
    // succeeds.
    const struct {
        const char* password;
        CK_RV rv;
        const char* error;
    } tries[] = {
        {"filepass", CKR_OK, ""},
        {"wrongpass", CKR_FUNCTION_FAILED,
         "Failed to read key from file. The password of the key file is wrong."},
        {"", CKR_FUNCTION_FAILED,
         "Failed to read key from file. The key file is encrypted and no password was given."},
    };
    for (const auto& f : files) {
        const std::string path = Write(f.name, f.file);
        for (const auto& t : tries) {
            SCOPED_TRACE(std::string(f.name) + " \"" + t.password + "\"");
            // Cleared each round because a success must leave error empty, not holding the
            // previous failure's text.
            error.clear();
            const unsigned long before = keyfile::Derivations();
            EXPECT_EQ(crypto.ImportPrivateKey(error, t.password, "pin", 1, "l", "i", path), t.rv);
            EXPECT_EQ(error, t.error);
            // The counter rises by exactly one per import, even for the empty password, so no try
            // derives twice.
            EXPECT_EQ(keyfile::Derivations(), before + 1);
        }
    }
}

// Before the form: a plain file's kind is known, an encrypted one waits for its password.
TEST_F(KeyFileCost, AKeyFileIsExaminedWithoutDerivingOrAToken) {
    const ossl::Key rsa = ossl::NewRsaKey(1024), ec = ossl::NewEcKey("prime256v1");
    // A plain key's type is read at once, so the EC key is refused; an encrypted file only reports
    // that it is encrypted and passes whatever its key, its type being unknown without the
    // password. Bytes that are no key get the general text.
    const struct {
        const char* name;
        std::string file;
        CK_RV rv;
        bool encrypted;
        const char* error;
    } cases[] = {
        {"plain_rsa", ossl::PrivateKeyPem(rsa.get()), CKR_OK, false, ""},
        {"plain_ec", ossl::PrivateKeyPem(ec.get()), CKR_FUNCTION_FAILED, false,
         "Only RSA private keys can be imported."},
        {"encrypted_rsa", ossl::Pkcs8AesPem(rsa.get(), "filepass"), CKR_OK, true, ""},
        {"encrypted_ec", ossl::Pkcs8AesPem(ec.get(), "filepass"), CKR_OK, true, ""},
        {"traditional", ossl::TraditionalEncryptedPem(rsa.get(), "filepass"), CKR_OK, true, ""},
        {"not_a_key", "hello", CKR_FUNCTION_FAILED, false, "Failed to read key from file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.file);
        const unsigned long before = keyfile::Derivations();
        error.clear();
        // Starts as the opposite of the expected value, so the check below proves ExamineKeyFile
        // wrote it.
        bool encrypted = !c.encrypted;
        EXPECT_EQ(crypto.ExamineKeyFile(error, path, encrypted), c.rv);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(encrypted, c.encrypted);
        // Examining never derives, not even for the encrypted files.
        EXPECT_EQ(keyfile::Derivations(), before);
    }
    // Checked once after the loop: no case in the table reached the module.
    EXPECT_TRUE(module.state().calls.empty());
}

// A cancelled import reads its key and stops before the token.
TEST_F(KeyFileCost, ACancelledImportLeavesTheTokenAlone) {
    const ossl::Key rsa = ossl::NewRsaKey(1024);
    const std::string path = Write("key.pem", ossl::PrivateKeyPem(rsa.get()));
    // The last argument is a cancel check that always answers true; the plain key is still read,
    // and the import returns CKR_FUNCTION_CANCELED.
    EXPECT_EQ(crypto.ImportPrivateKey(error, "", "pin", 1, "l", "i", path, [] { return true; }),
              CKR_FUNCTION_CANCELED);
    // The token gets no call at all.
    EXPECT_TRUE(module.state().calls.empty());
}

}  // namespace
