// SignFile through libp11's engine against the simulated device; every signature is checked
// independently with `openssl cms -verify`.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "certificates.h"
#include "cryptoutils.h"
#include "device_admin.h"
#include "sim_device.h"
#include "test_pki.h"

using namespace cmstest;
using qorvtest::DeviceSpec;
using qorvtest::SimDevice;

// libp11's engine leaks its method tables (suppressed in tests/lsan.supp by the OpenSSL
// functions that allocate them); the suppressions need whole stacks through libcrypto.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace {

const std::string kResources = QORV_RESOURCES_DIR;
const std::string kPin = "userpass1";
// An ID with a blank and bytes that are not text: the engine URIs must carry it encoded.
const std::vector<unsigned char> kId = {'k', 'e', 'y', ' ', '1', 0x01, 0xAB};

class SignFileTest : public ::testing::Test {
protected:
    void SetUp() override { Start({DeviceSpec{"QV00000000000001"}}); }

    void Start(std::vector<DeviceSpec> devices) {
        sim.reset();
        sim = std::make_unique<SimDevice>(std::move(devices));
        caCert = MakeCert({{{"CN", "Signing CA"}}, "", true}, caKey.get());
        WritePem(caFile, {caCert.get()});
    }

    // Puts a certificate issued by the test CA for `key` and the key itself on the device
    // under kId; keeps both as PEM files for the reference tool.
    void Provision(const std::string& serial, EVP_PKEY* key, const std::string& commonName) {
        Cert cert = MakeCert({{{"CN", commonName}}}, key, caCert.get(), caKey.get());
        WritePem(certPem, {cert.get()});
        WriteKeyPem(keyPem, key);
        ASSERT_TRUE(WriteToToken(kResources + "/libqorv.so", sim->slotOf(serial), kPin,
                                 std::string(kId.begin(), kId.end()), "signer", cert.get(), key,
                                 dir.Path()))
            << ReadFile(dir / "tool.log");
    }

    bool LoadEngine(const std::string& engineFile = kResources + "/pkcs11.dll") {
        std::string ignored;
        return utils.LoadEngine(ignored, engineFile, kResources + "/libqorv.so") != nullptr;
    }

    // Signs as the signing dialog does: the engine is loaded for every signature, and the
    // mode flags follow the file's extension.
    CK_RV Sign(const std::string& input, const std::string& output, bool detached,
               const std::string& pin = kPin, const std::string& serial = "QV00000000000001",
               const CancelCheck& cancelled = nullptr) {
        const bool text = std::filesystem::path(input).extension() == ".txt";
        EXPECT_TRUE(LoadEngine());
        error.clear();
        return utils.SignFile(error, pin, sim->slotOf(serial), kId.data(), kId.size(), input,
                              output, !text, detached, text, cancelled);
    }

    // Signs as the signing dialog does: with the certificate chosen, and the token's
    // information that the device list read.
    CK_RV SignWith(X509* certificate, const std::string& input, const std::string& output,
                   bool detached) {
        const CK_SLOT_ID slot = sim->slotOf("QV00000000000001");
        CK_TOKEN_INFO token;
        EXPECT_EQ(DeviceAdmin(&log).ReadTokenInfo(slot, token), CKR_OK);
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        const std::vector<unsigned char> value(der, der + std::max(length, 0));
        OPENSSL_free(der);
        EXPECT_TRUE(LoadEngine());
        error.clear();
        return utils.SignFile(error, kPin, slot, token, kId.data(), kId.size(), value, input,
                              output, detached);
    }

    // Puts `cert` alone on the device under kId.
    void ProvisionCertificate(X509* cert, const std::string& label) {
        ASSERT_TRUE(cmstest::WriteToToken(kResources + "/libqorv.so",
                                          sim->slotOf("QV00000000000001"), kPin,
                                          std::string(kId.begin(), kId.end()), label,
                                          cert, nullptr, dir.Path()))
            << ReadFile(dir / "tool.log");
    }

    // How many objects of `type` (pkcs11-tool's: cert, privkey) the device holds under kId,
    // as an outside reader lists them.
    size_t OnToken(const std::string& type) {
        const std::string listing = dir / "listing.txt";
        EXPECT_TRUE(Shell(Pkcs11Tool() + " --login --pin " + kPin + " --list-objects --type " +
                              type + " --id " + cmstest::HexId(std::string(kId.begin(), kId.end())),
                          listing));
        const std::string text = ReadFile(listing);
        size_t count = 0;
        for (size_t at = text.find("Object;"); at != std::string::npos;
             at = text.find("Object;", at + 1))
            ++count;
        return count;
    }

    // The subjects of the certificates that the signature carries, as OpenSSL reads them.
    std::string CarriedSubjects(const std::string& signature) {
        const std::string out = dir / "certs.txt";
        EXPECT_TRUE(Shell("openssl pkcs7 -inform DER -print_certs -noout -in " + Quote(signature),
                          out));
        std::string subjects;
        std::istringstream lines(ReadFile(out));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("subject=", 0) == 0)
                subjects += line + "\n";
        return subjects;
    }

    std::string Pkcs11Tool() const {
        return "pkcs11-tool --module " + Quote(kResources + "/libqorv.so") + " --slot " +
               std::to_string(sim->slotOf("QV00000000000001"));
    }

    bool OpensslVerifies(const std::string& signature, const std::string& data, bool detached) {
        return cmstest::OpensslVerifies(signature, data, detached, caFile, dir.Path());
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(files.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;    // keys, certificates and tool output
    TempDir files;  // the files signed and their signatures
    std::string caFile = dir / "ca.pem";
    std::string certPem = dir / "signer.pem";
    std::string keyPem = dir / "signer.key";
    Key caKey = MakeKey();
    Cert caCert;
    std::unique_ptr<SimDevice> sim;
    RecordingLog log;
    CryptoUtils utils{&log};
    std::string error;
};

class SignFileKeys : public SignFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SignFileKeys, SignaturesVerifyWithOpensslAndVerifyFile) {
    Key key = std::string(GetParam()) == "RSA" ? MakeRsaKey(2048) : MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    WriteFile(files / "report.txt", TextContent());
    WriteFile(files / "image.bin", BinaryContent());
    std::string large;  // read and written in many pieces
    while (large.size() < (1 << 20))
        large += BinaryContent();
    WriteFile(files / "large.bin", large);
    std::vector<std::string> expected = {"image.bin", "large.bin", "report.txt"};

    for (const char* name : {"report.txt", "image.bin", "large.bin"}) {
        for (bool detached : {true, false}) {
            SCOPED_TRACE(std::string(name) + (detached ? " detached" : " enveloping"));
            const std::string data = files / name;
            const std::string signature = data + (detached ? ".p7s" : ".p7m");
            const std::string reference = data + (detached ? ".ref.p7s" : ".ref.p7m");
            ASSERT_EQ(Sign(data, signature, detached), CKR_OK) << error;
            EXPECT_TRUE(OpensslVerifies(signature, data, detached)) << ReadFile(dir / "openssl.log");

            // The reference tool's signature with the same key, checked by VerifyFile.
            ASSERT_TRUE(Shell("openssl cms -sign -binary -outform DER -in " + Quote(data) +
                                " -signer " + Quote(certPem) + " -inkey " + Quote(keyPem) +
                                (detached ? "" : " -nodetach") + " -out " + Quote(reference),
                            dir / "openssl.log"));
            const bool binary = std::string(name) != "report.txt";
            for (const std::string& file : {signature, reference}) {
                std::vector<CertificateInfo> signers;
                std::string verifyError;
                EXPECT_EQ(utils.VerifyFile(verifyError, caFile, file, data, signers, binary, false),
                          CKR_OK)
                    << file << ": " << verifyError;
                ASSERT_EQ(signers.size(), 1u);
                EXPECT_EQ(signers[0].subject.commonName, NameValues{"Device Signer"});
            }
            expected.push_back(std::filesystem::path(signature).filename().string());
            expected.push_back(std::filesystem::path(reference).filename().string());
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected) << "only the signatures are left beside the files";
}

INSTANTIATE_TEST_SUITE_P(, SignFileKeys, ::testing::Values("RSA", "EC"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(SignFileTest, EachOfTwoDevicesSignsWithItsOwnKey) {
    Start({DeviceSpec{"QV00000000000001"}, DeviceSpec{"QV00000000000002", "HSM2"}});
    Key first = MakeKey();
    Key second = MakeKey();
    Provision("QV00000000000001", first.get(), "First Device");
    Provision("QV00000000000002", second.get(), "Second Device");
    WriteFile(files / "data.bin", BinaryContent());

    for (const auto& [serial, signer] : {std::pair<std::string, std::string>{"QV00000000000002", "Second Device"},
                                         {"QV00000000000001", "First Device"}}) {
        SCOPED_TRACE(serial);
        const std::string signature = files / (serial + ".p7s");
        ASSERT_EQ(Sign(files / "data.bin", signature, true, kPin, serial), CKR_OK) << error;
        EXPECT_TRUE(OpensslVerifies(signature, files / "data.bin", true));
        std::vector<CertificateInfo> signers;
        std::string verifyError;
        ASSERT_EQ(utils.VerifyFile(verifyError, caFile, signature, files / "data.bin", signers,
                                   true, false),
                  CKR_OK);
        EXPECT_EQ(signers.at(0).subject.commonName, NameValues{signer});
    }
}

// Certificates that share an ID: the one chosen signs, with its own key, and is the one the
// signature carries; one of another key is refused, and so is the ID alone, which cannot
// tell them apart. Nothing is written for a refusal. An RSA key on the token shows its public
// part, which tells the other certificate's before anything is signed; an EC key shows none,
// and the engine takes a point of either certificate: the signature tells.
TEST_P(SignFileKeys, TheChosenCertificateSignsAmongThoseOfItsId) {
    const bool rsa = std::string(GetParam()) == "RSA";
    Key key = rsa ? MakeRsaKey(2048) : MakeKey();
    Key otherKey = rsa ? MakeRsaKey(2048) : MakeKey();
    Cert first = MakeCert({{{"CN", "First"}}}, key.get(), caCert.get(), caKey.get());
    Cert second = MakeCert({{{"CN", "Second"}}}, key.get(), caCert.get(), caKey.get());
    Cert other = MakeCert({{{"CN", "Other"}}}, otherKey.get(), caCert.get(), caKey.get());
    ASSERT_TRUE(WriteToToken(kResources + "/libqorv.so", sim->slotOf("QV00000000000001"), kPin,
                             std::string(kId.begin(), kId.end()), "signer", first.get(),
                             key.get(), dir.Path()))
        << ReadFile(dir / "tool.log");
    ProvisionCertificate(second.get(), "signer");
    ProvisionCertificate(other.get(), "othercert");
    ASSERT_EQ(OnToken("cert"), 3u);
    ASSERT_EQ(OnToken("privkey"), 1u);
    const std::string data = files / "data.bin";
    WriteFile(data, BinaryContent());

    for (bool detached : {true, false}) {
        SCOPED_TRACE(detached ? "detached" : "enveloping");
        const std::string signature = data + (detached ? ".p7s" : ".p7m");
        for (const auto& [cert, subject] : {std::pair{first.get(), "subject=CN = First\n"},
                                            std::pair{second.get(), "subject=CN = Second\n"}}) {
            ASSERT_EQ(SignWith(cert, data, signature, detached), CKR_OK) << error;
            EXPECT_TRUE(OpensslVerifies(signature, data, detached));
            EXPECT_EQ(CarriedSubjects(signature), subject);
            std::filesystem::remove(signature);
        }
        EXPECT_EQ(SignWith(other.get(), data, signature, detached), CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, rsa ? "Failed to add signer. The private key with the supplied ID is not "
                               "the key of the chosen certificate."
                             : "Failed to sign file. The signature was not made with the key of "
                               "the chosen certificate.");
        EXPECT_EQ(Sign(data, signature, detached), CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, "More than one certificate found with the supplied ID.");
        EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"});
    }
}

// Private keys that share an ID cannot be told apart by it: the signing is refused before
// the engine signs or anything is written, whichever certificate was chosen.
TEST_F(SignFileTest, TwoPrivateKeysUnderOneIdAreRefused) {
    Key key = MakeKey();
    Key otherKey = MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    ASSERT_TRUE(WriteToToken(kResources + "/libqorv.so", sim->slotOf("QV00000000000001"), kPin,
                             std::string(kId.begin(), kId.end()), "signer", nullptr,
                             otherKey.get(), dir.Path()))
        << ReadFile(dir / "tool.log");
    ASSERT_EQ(OnToken("privkey"), 2u);
    const std::string data = files / "data.bin";
    WriteFile(data, BinaryContent());
    Cert cert = MakeCert({{{"CN", "Device Signer"}}}, key.get(), caCert.get(), caKey.get());
    sim->control("calls clear");
    for (bool detached : {true, false}) {
        SCOPED_TRACE(detached ? "detached" : "enveloping");
        const std::string signature = data + (detached ? ".p7s" : ".p7m");
        EXPECT_EQ(SignWith(cert.get(), data, signature, detached), CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, "More than one private key found with the supplied ID.");
        EXPECT_EQ(Sign(data, signature, detached), CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, "More than one private key found with the supplied ID.");
    }
    EXPECT_EQ(sim->calls("C_SignInit"), 0u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"});
}

TEST_F(SignFileTest, RefusesToSignOntoTheSourceFile) {
    Key key = MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    const std::string source = files / "data.bin";
    WriteFile(source, BinaryContent());
    ASSERT_EQ(link(source.c_str(), (files / "hard.bin").c_str()), 0);
    ASSERT_EQ(symlink(source.c_str(), (files / "soft.bin").c_str()), 0);

    for (const std::string& destination :
         {source, files.Path() + "/./data.bin", files / "hard.bin", files / "soft.bin"}) {
        EXPECT_EQ(Sign(source, destination, false), CKR_FUNCTION_FAILED) << destination;
        EXPECT_EQ(error, "Source and destination are the same file.");
        EXPECT_EQ(ReadFile(source), BinaryContent());
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"data.bin", "hard.bin", "soft.bin"}));
}

TEST_F(SignFileTest, FailureLeavesAnEarlierSignatureAlone) {
    Key key = MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    WriteFile(files / "data.bin", BinaryContent());
    const struct {
        std::string pin, input, injection, error;
        CK_RV rv;
    } cases[] = {
        {"wrongpass1", files / "data.bin", "", "Qorv Login failed.", CKR_PIN_INCORRECT},
        {kPin, files / "missing.bin", "", "Failed to open input file.", CKR_FUNCTION_FAILED},
        // The token refuses to sign once the file has been read (an enveloping signature's
        // content already written out).
        {kPin, files / "data.bin", "C_Sign 0x5 0", "Failed to sign file.", CKR_FUNCTION_FAILED},
    };
    for (bool detached : {true, false}) {
        const std::string signature = files / (detached ? "data.bin.p7s" : "data.bin.p7m");
        WriteFile(signature, "earlier signature");
        for (const auto& c : cases) {
            SCOPED_TRACE((detached ? "detached, " : "enveloping, ") + c.error);
            if (!c.injection.empty())
                sim->control("inject " + c.injection);
            EXPECT_EQ(Sign(c.input, signature, detached, c.pin), c.rv);
            sim->control("inject clear");
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(ReadFile(signature), "earlier signature");
        }
        // The engine recovers: the right PIN signs again.
        EXPECT_EQ(Sign(files / "data.bin", signature, detached), CKR_OK) << error;
        EXPECT_TRUE(OpensslVerifies(signature, files / "data.bin", detached));
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"data.bin", "data.bin.p7m", "data.bin.p7s"}));
}

// OpenSSL signs and verifies an empty file both ways; so does the program.
TEST_F(SignFileTest, AnEmptyFileIsSignedBothWays) {
    Key key = MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    const std::string data = files / "empty.bin";
    WriteFile(data, "");
    for (bool detached : {true, false}) {
        SCOPED_TRACE(detached ? "detached" : "enveloping");
        const std::string signature = data + (detached ? ".p7s" : ".p7m");
        ASSERT_EQ(Sign(data, signature, detached), CKR_OK) << error;
        EXPECT_TRUE(OpensslVerifies(signature, data, detached)) << ReadFile(dir / "openssl.log");
        std::vector<CertificateInfo> signers;
        std::string verifyError;
        EXPECT_EQ(utils.VerifyFile(verifyError, caFile, signature, data, signers, true, false),
                  CKR_OK)
            << verifyError;
    }
}

// What is signed is the whole file as it was when the signing began: a file that changes
// meanwhile, a cancelled signing and what is not a regular file leave no signature, and an
// earlier one stays as it was.
TEST_F(SignFileTest, OnlyAWholeUnchangedRegularFileIsSigned) {
    Key key = MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    const std::string data = files / "data.bin";
    const std::string fifo = files / "fifo.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Asked before each piece is read: the change comes after the first piece.
    const auto afterFirstPiece = [](std::function<bool()> change) {
        return [change, calls = 0]() mutable { return ++calls == 2 ? change() : false; };
    };
    const struct {
        const char* name;
        std::string input;
        CancelCheck cancelled;
        CK_RV rv;
        const char* error;
    } cases[] = {
        {"shrinks", data,
         afterFirstPiece([&data] { return truncate(data.c_str(), 1024) != 0; }),
         CKR_FUNCTION_FAILED, "The file to sign changed while it was read."},
        {"grows", data,
         afterFirstPiece([&data] {
             std::ofstream(data, std::ios::app) << "more";
             return false;
         }),
         CKR_FUNCTION_FAILED, "The file to sign changed while it was read."},
        // Where it was read already: what is signed is no longer the file.
        {"rewritten in place", data,
         afterFirstPiece([&data] {
             RewriteInPlace(data, "rewritten");
             return false;
         }),
         CKR_FUNCTION_FAILED, "The file to sign changed while it was read."},
        {"cancelled", data, afterFirstPiece([] { return true; }), CKR_FUNCTION_CANCELED,
         "The signing was cancelled."},
        {"a FIFO that no one writes to", fifo, nullptr, CKR_FUNCTION_FAILED,
         "The file to sign is not a regular file."},
        {"a device", "/dev/zero", nullptr, CKR_FUNCTION_FAILED,
         "The file to sign is not a regular file."},
    };
    for (bool detached : {true, false}) {
        const std::string signature = files / (detached ? "out.p7s" : "out.p7m");
        WriteFile(signature, "earlier signature");
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(detached ? "detached, " : "enveloping, ") + c.name);
            WriteFile(data, std::string(1 << 20, 'x'));
            AgeFile(data);
            EXPECT_EQ(Sign(c.input, signature, detached, kPin, "QV00000000000001", c.cancelled),
                      c.rv);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(ReadFile(signature), "earlier signature");
        }
    }
    EXPECT_EQ(Entries(), (std::vector<std::string>{"data.bin", "fifo.bin", "out.p7m", "out.p7s"}));
}

// An enveloping signature is made only when it can be verified: the largest file taken
// verifies, and the signature file of that size too; one byte more is refused, before
// anything is signed, with the advice to sign it detached, and so is a file within the limit
// whose very large certificate would take its signature past the cap. The object's cap
// lowered, the same code runs on a small file; at the real cap, the refusal comes before the
// file is read.
TEST_F(SignFileTest, EnvelopingSignaturesAreOnlyMadeWhenVerificationTakesThem) {
    Start({DeviceSpec{"QV00000000000001"}, DeviceSpec{"QV00000000000002", "HSM2"}});
    const uint64_t cap = 2 << 20;
    Key key = MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    // A certificate of half the cap, too large for pkcs11-tool: the program's import writes it.
    Cert large = MakeCert({{{"CN", "Device Signer"}}, std::string(cap / 2, 'a') + ".example"},
                          key.get(), caCert.get(), caKey.get());
    WritePem(dir / "large.pem", {large.get()});
    const CK_SLOT_ID second = sim->slotOf("QV00000000000002");
    ASSERT_TRUE(WriteToToken(kResources + "/libqorv.so", second, kPin,
                             std::string(kId.begin(), kId.end()), "signer", nullptr, key.get(),
                             dir.Path()))
        << ReadFile(dir / "tool.log");
    ASSERT_EQ(utils.ImportCertificate(error, second, "signer", kId.data(), kId.size(),
                                      dir / "large.pem"),
              CKR_OK)
        << error;
    const std::string data = files / "data.bin";
    const std::string signature = files / "data.bin.p7m";
    const auto verify = [this, &data, &signature] {
        std::vector<CertificateInfo> signers;
        std::string verifyError;
        const CK_RV rv =
            utils.VerifyFile(verifyError, caFile, signature, data, signers, true, false);
        return rv == CKR_OK ? "verified" : verifyError;
    };
    utils.maxSignatureFileSize = cap;
    const uint64_t largest = MaxEnvelopedFileSize(utils.maxSignatureFileSize);
    std::string content;
    while (content.size() < largest)
        content += BinaryContent();
    content.resize(largest);
    WriteFile(data, content);
    ASSERT_EQ(Sign(data, signature, false), CKR_OK) << error;
    EXPECT_EQ(verify(), "verified");
    EXPECT_TRUE(OpensslVerifies(signature, data, false));
    // Verification reads a signature file of up to the cap, whatever follows the signature.
    std::filesystem::resize_file(signature, utils.maxSignatureFileSize);
    EXPECT_EQ(verify(), "verified");
    std::filesystem::resize_file(signature, utils.maxSignatureFileSize + 1);
    EXPECT_EQ(verify(), "The signature file is too large to be verified (over 2 MiB): sign large "
                        "files with a detached signature.");

    WriteFile(signature, "earlier signature");
    WriteFile(data, content + "!");
    EXPECT_EQ(Sign(data, signature, false), CKR_FUNCTION_FAILED);
    const std::string tooLarge =
        "The file to sign is too large for an enveloping signature: the signature holds the "
        "file and its own parts (the signer's certificate, the signed attributes, headers) and "
        "may have at most 2 MiB, which leaves at most 1 MiB for the file, less with a very large "
        "certificate. Sign large files with a detached signature.";
    EXPECT_EQ(error, tooLarge);
    EXPECT_TRUE(ReadFile(signature) == "earlier signature");
    EXPECT_EQ(Sign(data, files / "data.bin.p7s", true), CKR_OK) << error;

    // A file within the limit whose certificate takes more than the room left for it: the
    // signature would pass the cap, and nothing is written.
    WriteFile(data, content);
    EXPECT_EQ(Sign(data, signature, false, kPin, "QV00000000000002"), CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, tooLarge);
    EXPECT_TRUE(ReadFile(signature) == "earlier signature");

    utils.maxSignatureFileSize = kMaxSignatureFileSize;
    int pieces = 0;  // a signing that began would stop at the first
    WriteLargeFile(data, MaxEnvelopedFileSize() + 1);
    EXPECT_EQ(Sign(data, signature, false, kPin, "QV00000000000001", [&pieces] {
                  ++pieces;
                  return true;
              }),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error,
              "The file to sign is too large for an enveloping signature: the signature holds the "
              "file and its own parts (the signer's certificate, the signed attributes, headers) "
              "and may have at most 512 MiB, which leaves at most 511 MiB for the file, less with "
              "a very large certificate. Sign large files with a detached signature.");
    EXPECT_EQ(pieces, 0);
    EXPECT_TRUE(ReadFile(signature) == "earlier signature");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"data.bin", "data.bin.p7m", "data.bin.p7s"}));
}

// A signature that cannot be written (a file size limit here, as a full disk would) ends the
// signing at the first write that fails, with its reason: no file is left, and the rest of
// the file to sign is not read.
TEST_F(SignFileTest, AFailedWriteEndsTheSigningWithItsReason) {
    Key key = MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    const std::string data = files / "data.bin";
    WriteFile(data, std::string(4 << 20, 'x'));  // 64 pieces
    int pieces = 0;
    const CancelCheck counted = [&pieces] {
        ++pieces;
        return false;
    };
    ASSERT_TRUE(LoadEngine());
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = 256 << 10;
    const sighandler_t previous = signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const CK_RV rv = utils.SignFile(error, kPin, sim->slotOf("QV00000000000001"), kId.data(),
                                    kId.size(), data, files / "data.bin.p7m", true, false, false,
                                    counted);
    limit.rlim_cur = unlimited;
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(rv, CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to write the signature: File too large.");
    EXPECT_LE(pieces, 8);
    EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"});
}

// Every destination name that the file system takes is signed into, however long.
TEST_F(SignFileTest, ADestinationOfTheLongestNameIsSigned) {
    Key key = MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    const std::string data = files / "data.bin";
    WriteFile(data, BinaryContent());
    for (bool detached : {true, false}) {
        SCOPED_TRACE(detached ? "detached" : "enveloping");
        const std::string signature =
            files / (std::string(NAME_MAX - 4, 'n') + (detached ? ".p7s" : ".p7m"));
        ASSERT_EQ(Sign(data, signature, detached), CKR_OK) << error;
        EXPECT_TRUE(OpensslVerifies(signature, data, detached)) << ReadFile(dir / "openssl.log");
    }
    EXPECT_EQ(Entries().size(), 3u);
}

// A signature file that cannot be made ends the signing with the reason; nothing is left.
TEST_F(SignFileTest, ASignatureFileThatCannotBeMadeIsRefusedWithItsReason) {
    Key key = MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    const std::string data = files / "data.bin";
    WriteFile(data, BinaryContent());
    const struct {
        std::string destination;
        const char* reason;
    } cases[] = {
        {files / "missing/data.bin.p7s", "No such file or directory"},
        {data + "/data.bin.p7s", "Not a directory"},  // a file where a folder should be
        {files / (std::string(NAME_MAX - 3, 'n') + ".p7s"), "File name too long"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sign(data, c.destination, true), CKR_FUNCTION_FAILED) << c.destination;
        EXPECT_EQ(error, std::string("Failed to open output file: ") + c.reason + ".");
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"data.bin"});
}

// What a signing killed while it wrote left in the folder goes with the next signing into
// it; a temporary file that another signing may still be writing stays.
TEST_F(SignFileTest, ASigningRemovesWhatAKilledOneLeftInTheFolder) {
    Key key = MakeKey();
    Provision("QV00000000000001", key.get(), "Device Signer");
    const std::string data = files / "data.bin";
    WriteFile(data, BinaryContent());
    const std::string killed = files / ".qorv-manager-write.k1LLed";
    const std::string fresh = files / ".qorv-manager-write.fResh1";
    const std::string held = files / ".qorv-manager-write.h0lds1";
    for (const std::string& temporary : {killed, fresh, held})
        WriteFile(temporary, "part of a signature");
    AgeFile(killed);
    AgeFile(held);
    const int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    ASSERT_EQ(Sign(data, data + ".p7s", true), CKR_OK) << error;
    close(holder);
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{".qorv-manager-write.fResh1", ".qorv-manager-write.h0lds1",
                                        "data.bin", "data.bin.p7s"}));
}

TEST_F(SignFileTest, UnknownIdHasNoCertificate) {
    WriteFile(files / "data.bin", BinaryContent());
    EXPECT_EQ(Sign(files / "data.bin", files / "data.bin.p7s", true), CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to load certificate from device.");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"data.bin"}));
}

TEST_F(SignFileTest, SlotWithoutTokenIsRefused) {
    WriteFile(files / "data.bin", BinaryContent());
    ASSERT_TRUE(LoadEngine());
    EXPECT_EQ(utils.SignFile(error, kPin, 4242, kId.data(), kId.size(), files / "data.bin",
                             files / "data.bin.p7s", true, true, false),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to read token information.");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"data.bin"}));
}

TEST_F(SignFileTest, MissingEngineFileLeavesNoEngine) {
    WriteFile(files / "data.bin", BinaryContent());
    EXPECT_FALSE(LoadEngine(files / "missing.dll"));
    EXPECT_EQ(utils.engine, nullptr);
    EXPECT_EQ(utils.SignFile(error, kPin, sim->slotOf("QV00000000000001"), kId.data(), kId.size(),
                             files / "data.bin", files / "data.bin.p7s", true, true, false),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to load crypto engine.");
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{40, "Failed to load pkcs11 engine."},
                                               {40, "Engine not loaded."}}));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"data.bin"}));
}

}  // namespace
