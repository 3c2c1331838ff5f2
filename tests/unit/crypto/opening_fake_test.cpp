// How each token operation takes hold of the token, and what it says and leaves when the
// module, the session or the login refuses: a fake module refuses one step at a time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cryptoutils.h"
#include "fake_module.h"
#include "openssl_util.h"
#include "recording_log.h"
#include "test_pki.h"

namespace {

using Lines = std::vector<std::string>;

// One token operation under test, with what it must leave when Initialize is refused; OpenSession
// and Login refusals are checked against shared values.
struct Operation {
    const char* name;
    // Gets a fresh CryptoUtils and the error text to fill, and returns the operation's CK_RV.
    std::function<CK_RV(CryptoUtils&, std::string&)> run;
    const char* initialiseError;  // `error` after a failed initialisation ("old": untouched)
    // Warnings logged when Initialize is refused; only the two import operations log one.
    Lines initialiseWarnings;
    bool logsIn;  // false: a session with no one logged in
};

// What an operation returned, said, logged as a warning and called with `function` refused.
struct Outcome {
    // What the operation returned, unchanged from the module's refusal when that is passed
    // through.
    CK_RV rv;
    std::string error;
    Lines warnings;
    // Names of the fake module's functions in the order they were called.
    Lines calls;
};

// Each run builds a new module, log and CryptoUtils, so no call record or refusal carries over to
// the next run.
Outcome RunRefusing(const Operation& op, const char* function, CK_RV refusal) {
    fake::Module module;
    // Only `function` returns `refusal`; every other function keeps the fake's normal result.
    module.state().results[function] = refusal;
    RecordingLog log;
    CryptoUtils crypto(&log);
    // error starts as "old" so an operation that leaves it untouched can be told apart from one
    // that clears it.
    Outcome out{CKR_OK, "old", {}, {}};
    out.rv = op.run(crypto, out.error);
    // Only lines at Warning level or above are kept, so informational logging does not affect the
    // comparison.
    for (const auto& line : log.lines)
        if (line.first >= varkel::ILogTarget::Warning)
            out.warnings.push_back(line.second);
    out.calls = module.state().calls;
    return out;
}

TEST(TokenOperations, RefusedInitialiseSessionOrLogin) {
    cmstest::TempDir dir;
    ossl::Key certKey = ossl::NewEcKey("prime256v1");
    ossl::Cert cert = ossl::SelfSignedCert(certKey.get(), "imported");
    ossl::WriteFile(dir / "cert.pem", ossl::CertPem(cert.get()));
    ossl::Key rsa = ossl::NewRsaKey(1024);
    const std::string keyPem = ossl::PrivateKeyPem(rsa.get());
    // Two bytes with no terminator; sizeof id passes length 2 to the operations that take a raw
    // ID.
    const unsigned char id[] = {'I', 'D'};

    const Operation operations[] = {
        {"RSA pair",
         [](CryptoUtils& c, std::string& e) {
             std::string pem;
             return c.GenerateRSAKeyPair(e, 1, "pin", "l", "ID", 2048, true, false, pem);
         },
         "Failed to generate key pair", {}, true},
        {"EC pair",
         [](CryptoUtils& c, std::string& e) {
             return c.GenerateECKeyPair(e, 1, "pin", "l", "ID", 0, 256, true, true, false);
         },
         "old", {}, true},
        {"AES key",
         [](CryptoUtils& c, std::string& e) {
             CK_OBJECT_HANDLE key;
             return c.GenerateSymmetricKey(e, 1, &key, "pin", "l", "ID", 256, true, false);
         },
         "Failed to generate key.", {}, true},
        {"request",
         [&id](CryptoUtils& c, std::string& e) {
             std::string pem;
             return c.CreateCertRequest(1, "CN=x", id, sizeof id, "pin", e, pem, 0);
         },
         "old", {}, true},
        {"certificate import",
         [&](CryptoUtils& c, std::string& e) {
             return c.ImportCertificate(e, 1, "l", id, sizeof id, dir / "cert.pem");
         },
         "Failed to initialize.", {"Initialize failed 32"}, false},
        {"key import",
         [&keyPem](CryptoUtils& c, std::string& e) {
             return c.ImportRSAPrivateKey(e, "", "pin", 1, "l", "ID", keyPem.c_str());
         },
         "Failed to initialize library.", {"Initialize failed 32"}, true},
    };

    // Each operation is refused at Initialize, then OpenSession, then Login, in the order it
    // reaches them.
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        Outcome out = RunRefusing(op, "Initialize", CKR_DEVICE_REMOVED);
        EXPECT_EQ(out.rv, CKR_DEVICE_REMOVED);
        EXPECT_EQ(out.error, op.initialiseError);
        EXPECT_EQ(out.warnings, op.initialiseWarnings);
        // A refused Initialize ends the call list there, with no Finalize.
        EXPECT_EQ(out.calls, Lines{"Initialize"});

        out = RunRefusing(op, "OpenSession", CKR_SESSION_COUNT);
        EXPECT_EQ(out.rv, CKR_SESSION_COUNT);
        EXPECT_EQ(out.error, "Failed to open session.");
        EXPECT_EQ(out.warnings, op.logsIn ? Lines{"OpenSession failed: 0xb1"} : Lines{});
        // Once initialised, a refused session still leads to Finalize.
        EXPECT_EQ(out.calls, (Lines{"Initialize", "OpenSession", "Finalize"}));

        out = RunRefusing(op, "Login", CKR_PIN_INCORRECT);
        // Operations with logsIn must close the session and finalise after the refused login.
        if (op.logsIn) {
            EXPECT_EQ(out.rv, CKR_PIN_INCORRECT);
            EXPECT_EQ(out.error, "Qorv Login failed.");
            EXPECT_EQ(out.warnings, Lines{"Login failed: 0xa0"});
            EXPECT_EQ(out.calls, (Lines{"Initialize", "OpenSession", "Login", "CloseSession",
                                        "Finalize"}));
        } else {
            // Certificate import opens no login, so a refused Login never fires and it goes on to
            // create the object; the error text is printed if it fails.
            EXPECT_EQ(out.rv, CKR_OK) << out.error;
            EXPECT_EQ(out.calls, (Lines{"Initialize", "OpenSession", "CreateObject",
                                        "CloseSession", "Finalize"}));
        }
    }
}

}  // namespace
