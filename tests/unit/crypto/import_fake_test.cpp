// Key import: reading the key file, the templates and a half-finished import (with a fake
// module where a token is needed).
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "cryptoutils.h"
#include "fake_module.h"
#include "openssl_util.h"
#include "qorv.h"
#include "recording_log.h"
#include "test_pki.h"
#include "token_util.h"

namespace {

// Single-byte CK_BBOOL values as Record stores them.
const fake::Bytes kTrue{CK_TRUE}, kFalse{CK_FALSE};

TEST(KeyImport, TemplatesHoldTheKeyAsSensitive) {
    fake::Module module;
    ossl::Key key = ossl::NewRsaKey(1024);
    CryptoUtils crypto;
    std::string error;
    ASSERT_EQ(crypto.ImportRSAPrivateKey(error, "", "pin", 1, "label", "ID",
                                         ossl::PrivateKeyPem(key.get()).c_str()),
              CKR_OK)
        << error;
    // The import creates the private key before the public key, so their templates are at
    // positions 0 and 1.
    const fake::Template& priv = module.state().templates.at(0);
    const fake::Template& pub = module.state().templates.at(1);
    EXPECT_EQ(priv.size(), 16u);
    EXPECT_EQ(pub.size(), 8u);
    EXPECT_EQ(priv.at(CKA_MODULUS), ossl::Modulus(key.get()));
    EXPECT_EQ(pub.at(CKA_MODULUS), ossl::Modulus(key.get()));
    // 65537 in big-endian bytes.
    EXPECT_EQ(pub.at(CKA_PUBLIC_EXPONENT), (fake::Bytes{1, 0, 1}));
    EXPECT_EQ(priv.at(CKA_SENSITIVE), kTrue);
    EXPECT_EQ(priv.at(CKA_EXTRACTABLE), kFalse);
    EXPECT_EQ(priv.at(CKA_PRIVATE), kTrue);
    EXPECT_EQ(pub.at(CKA_PRIVATE), kFalse);
    EXPECT_EQ(fake::Module::ulong(priv, CKA_CLASS), CKO_PRIVATE_KEY);
    EXPECT_EQ(fake::Module::ulong(pub, CKA_CLASS), CKO_PUBLIC_KEY);
}

TEST(KeyImport, NoPrivateKeyIsLeftWithoutItsPublicKey) {
    fake::Module module;
    // The first CreateObject (the private key) succeeds and the second (the public key) fails, so
    // the import must clean up after half of the key pair was stored.
    module.state().next["CreateObject"] = {CKR_OK, CKR_DEVICE_MEMORY};
    ossl::Key key = ossl::NewRsaKey(1024);
    RecordingLog log;
    CryptoUtils crypto(&log);
    std::string error;
    EXPECT_EQ(crypto.ImportRSAPrivateKey(error, "", "pin", 1, "label", "ID",
                                         ossl::PrivateKeyPem(key.get()).c_str()),
              CKR_DEVICE_MEMORY);
    EXPECT_EQ(error, "Failed to create public key.");
    EXPECT_TRUE(log.contains(40, "C_CreateObject failed 31"));
    // The private key that was already created is destroyed, and the session and library are each
    // closed once.
    EXPECT_EQ(module.count("DestroyObject"), 1);
    EXPECT_EQ(module.count("CloseSession"), 1);
    EXPECT_EQ(module.count("Finalize"), 1);
}

// A key under an ID that a key on the token already has is refused before anything is
// stored: the ID would name two key pairs.
TEST(KeyImport, AnIdThatAKeyAlreadyHasIsRefused) {
    // Each case sets up the token, then gives the expected return value and error text. A Module
    // built fresh inside the loop starts each case with empty counts.
    const struct {
        const char* what;
        std::function<void(fake::State&)> token;
        CK_RV rv;
        const char* error;
    } cases[] = {
        {"private key", [](fake::State& s) { s.foundByClass[CKO_PRIVATE_KEY] = {9}; },
         CKR_FUNCTION_FAILED, "A private key with the ID \"ID\" is already on the token."},
        {"public key", [](fake::State& s) { s.foundByClass[CKO_PUBLIC_KEY] = {9}; },
         CKR_FUNCTION_FAILED, "A public key with the ID \"ID\" is already on the token."},
        {"failed search", [](fake::State& s) { s.results["FindObjectsInit"] = CKR_DEVICE_ERROR; },
         CKR_DEVICE_ERROR, "Failed to look for keys with this ID."},
    };
    const std::string pem = ossl::PrivateKeyPem(ossl::NewRsaKey(1024).get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Module module;
        c.token(module.state());
        CryptoUtils crypto;
        std::string error;
        EXPECT_EQ(crypto.ImportRSAPrivateKey(error, "", "pin", 1, "label", "ID", pem.c_str()),
                  c.rv);
        EXPECT_EQ(error, c.error);
        ASSERT_FALSE(module.state().searches.empty());
        // The ID is compared as its two bytes, with no terminator.
        EXPECT_EQ(module.state().searches[0].at(CKA_ID), (fake::Bytes{'I', 'D'}));
        EXPECT_EQ(module.count("CreateObject"), 0);
        EXPECT_EQ(module.count("Finalize"), 1);
    }
}

TEST(KeyImport, NotAKeyNeverReachesTheToken) {
    fake::Module module;
    RecordingLog log;
    CryptoUtils crypto(&log);
    std::string error;
    ossl::Key ec = ossl::NewEcKey("prime256v1");
    EXPECT_EQ(crypto.ImportRSAPrivateKey(error, "", "pin", 1, "l", "i", "not a key"),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to read key from file.");
    EXPECT_EQ(crypto.ImportRSAPrivateKey(error, "", "pin", 1, "l", "i",
                                         ossl::PrivateKeyPem(ec.get()).c_str()),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Only RSA private keys can be imported.");
    // No call at all, not even Initialize: both inputs are refused while the key is being read.
    EXPECT_TRUE(module.state().calls.empty());
}

// What earlier work left in OpenSSL's error queue (a library that failed to load) is never
// logged as the reason a key file could not be read.
TEST(KeyImport, TheLoggedReasonIsThisFilesOwn) {
    fake::Module module;
    RecordingLog log;
    CryptoUtils crypto(&log);
    ossl::Key key = ossl::NewRsaKey(1024);
    const std::string pem = ossl::Pkcs8AesPem(key.get(), "right");
    // Opening a missing file leaves an entry in OpenSSL's error queue, and the ASSERT confirms it
    // is there before the import runs.
    BIO_free(BIO_new_file("/nonexistent/libstale-module.so", "rb"));
    ASSERT_NE(ERR_peek_error(), 0u);
    std::string error;
    EXPECT_EQ(crypto.ImportRSAPrivateKey(error, "wrong", "pin", 1, "l", "i", pem.c_str()),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to read key from file. The password of the key file is wrong.");
    // Searches the text part of each recorded log line for the given words.
    const auto logged = [&log](const char* text) {
        return std::any_of(log.lines.begin(), log.lines.end(), [text](const auto& line) {
            return line.second.find(text) != std::string::npos;
        });
    };
    EXPECT_TRUE(logged("bad decrypt"));
    EXPECT_FALSE(logged("libstale-module.so"));
    EXPECT_FALSE(logged("No such file"));
}

// The read step of an import needs no module: the numbers come straight from the file.
TEST(KeyImport, ReadingTheKeyFileNeedsNoToken) {
    // No fake::Module exists in this test, so the read must succeed without any function list.
    ASSERT_EQ(g_pFunctionList, nullptr);
    ossl::Key key = ossl::NewRsaKey(1024);
    const std::string pem = ossl::Pkcs8AesPem(key.get(), "secret");
    CryptoUtils crypto;
    std::string error;
    RsaNumbers numbers;
    ASSERT_EQ(crypto.ReadRSAPrivateKey(error, "secret",
                                       reinterpret_cast<const unsigned char*>(pem.data()),
                                       pem.size(), numbers),
              CKR_OK)
        << error;
    EXPECT_EQ(fake::Bytes(numbers.n.data(), numbers.n.data() + numbers.n.size()),
              ossl::Modulus(key.get()));
    EXPECT_EQ(fake::Bytes(numbers.e.data(), numbers.e.data() + numbers.e.size()),
              (fake::Bytes{1, 0, 1}));
    EXPECT_EQ(crypto.ReadRSAPrivateKey(error, "wrong",
                                       reinterpret_cast<const unsigned char*>(pem.data()),
                                       pem.size(), numbers),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to read key from file. The password of the key file is wrong.");
}

// The ID is bytes with a length, not a terminated text: the log line must not read past it.
TEST(CertificateImport, UnreadableFileLogsTheIdWithinItsLength) {
    fake::Module module;
    RecordingLog log;
    CryptoUtils crypto(&log);
    // Five bytes with no terminator after them; the expected log line ends with "cert7" exactly.
    const std::vector<unsigned char> id = {'c', 'e', 'r', 't', '7'};
    std::string error;
    EXPECT_EQ(crypto.ImportCertificate(error, 1, "label", id.data(), id.size(),
                                       "/nonexistent/cert.pem"),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to read PEM file.");
    EXPECT_TRUE(log.contains(30, "Importing certificate from /nonexistent/cert.pem to id cert7"));
    // The file read fails before any token call.
    EXPECT_TRUE(module.state().calls.empty());
}

// A key or certificate file is read whole only when it is a regular file below the cap: a
// FIFO never blocks the import and a huge file is refused before any of it is read.
TEST(Import, FilesThatCannotBeReadWholeNeverReachTheToken) {
    cmstest::TempDir dir;
    // A FIFO, which would block a reader that opens it and waits for a writer.
    ASSERT_EQ(mkfifo((dir / "fifo.pem").c_str(), 0600), 0);
    cmstest::WriteFile(dir / "empty.pem", "");
    cmstest::WriteFile(dir / "huge.pem", "");
    // resize_file sets the file's size to 64 GiB without writing its contents.
    std::filesystem::resize_file(dir / "huge.pem", uint64_t(64) << 30);
    // One byte over the cap.
    cmstest::WriteFile(dir / "over.pem", std::string(kMaxCredentialFileSize + 1, '-'));
    const struct {
        const char* file;
        const char* problem;
    } cases[] = {
        {"fifo.pem", " is not a regular file."},
        {"", " is not a regular file."},  // the directory
        {"huge.pem", " is too large."},
        {"over.pem", " is too large."},
        {"empty.pem", " is empty."},
    };
    // A single Module is shared by all cases, so the check at the end covers every import attempt
    // in the loop.
    fake::Module module;
    CryptoUtils crypto;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir / c.file;
        std::string error;
        // Each path is tried both as a key file and as a certificate file, and each error names
        // which kind of file it was.
        EXPECT_EQ(crypto.ImportPrivateKey(error, "", "pin", 1, "l", "i", path),
                  CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, std::string("The key file") + c.problem);
        const unsigned char id[] = {'i'};
        EXPECT_EQ(crypto.ImportCertificate(error, 1, "l", id, 1, path), CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, std::string("The certificate file") + c.problem);
    }
    EXPECT_TRUE(module.state().calls.empty());
}

}  // namespace
