// VerifyFile and the certificate records, with certificates and signatures made at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include "certificates.h"
#include "cryptoutils.h"
#include "tneutil/utf8.h"
#include "test_pki.h"

using namespace cmstest;

namespace {

enum class Signer { Leaf, NoCommonName, SelfSigned, Expired, NotYetValid, UnknownCa };
// DerDetachedTextMode is signed as `openssl cms -sign` does without -binary: the content's
// line ends are digested as CRLF.
enum class Format {
    DerDetached, DerDetachedTextMode, DerEnveloping, SmimeDetached, SmimeEnveloping
};

// Text with a bare line feed: a text-mode check would digest it with CRLF instead.
const std::string kContent = "Quarterly report\nline two\r\n";

class VerifyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        caCert = MakeCert({{{"CN", "Test CA"}}, "", true}, caKey.get());
        WritePem(bundle, {caCert.get()});
        WriteFile(dataFile, kContent);
    }

    Cert SignerCert(Signer signer) {
        switch (signer) {
        case Signer::Leaf:
            return Issued({{"CN", "Alice Signer"}, {"O", "Qorv Test"}});
        case Signer::NoCommonName:
            return Issued({{"O", "Nameless Ltd"}, {"C", "DE"}});
        case Signer::SelfSigned:
            return MakeCert({{{"CN", "Self Signer"}}}, signerKey.get());
        case Signer::Expired:
            return Issued({{"CN", "Old Signer"}}, -30, -1);
        case Signer::NotYetValid:
            return Issued({{"CN", "Future Signer"}}, 2, 30);
        case Signer::UnknownCa: {
            Key otherKey = MakeKey();
            Cert other = MakeCert({{{"CN", "Other CA"}}, "", true}, otherKey.get());
            return MakeCert({{{"CN", "Stray Signer"}}}, signerKey.get(), other.get(),
                            otherKey.get());
        }
        }
        return nullptr;
    }
    Cert Issued(std::vector<std::pair<std::string, std::string>> subject, long from = -1,
                long to = 365) {
        CertSpec spec{std::move(subject)};
        spec.validFromDays = from;
        spec.validToDays = to;
        spec.serial = 0x1234ABCD;
        return MakeCert(spec, signerKey.get(), caCert.get(), caKey.get());
    }

    // Signs the data file as `openssl cms -sign` would, in the given format. S/MIME is
    // streamed: the structure is finished while the message is written.
    void Sign(Signer signer, Format format) { SignAs(SignerCert(signer).get(), format); }
    void SignAs(X509* cert, Format format) {
        const bool detached = format == Format::DerDetached ||
                              format == Format::DerDetachedTextMode ||
                              format == Format::SmimeDetached;
        const bool smime = format == Format::SmimeDetached || format == Format::SmimeEnveloping;
        const unsigned mode = smime ? CMS_STREAM
                              : format == Format::DerDetachedTextMode ? 0u
                                                                      : CMS_BINARY;
        const unsigned flags = (detached ? CMS_DETACHED : 0) | mode;
        BIO* in = BIO_new_file(dataFile.c_str(), "rb");
        BIO* out = BIO_new_file(signatureFile.c_str(), "wb");
        CMS_ContentInfo* cms = CMS_sign(cert, signerKey.get(), nullptr, in, flags);
        const int written = cms == nullptr ? 0
                            : smime ? SMIME_write_CMS(out, cms, in, static_cast<int>(flags))
                                    : i2d_CMS_bio(out, cms);
        CMS_ContentInfo_free(cms);
        BIO_free(out);
        BIO_free(in);
        ASSERT_EQ(written, 1);
    }

    // Verifies; `error` as the box shows it, without the marks around the names in it.
    CK_RV Verify(bool allowSelfSigned = false, bool binary = true) {
        const CK_RV rv = utils.VerifyFile(error, bundle, signatureFile, dataFile, signers, binary,
                                          allowSelfSigned);
        error = tneutil::Unmarked(wxString::FromUTF8(error)).utf8_string();
        return rv;
    }

    TempDir dir;
    std::string bundle = dir / "bundle.pem";
    std::string dataFile = dir / "report.txt";
    std::string signatureFile = dir / "report.txt.p7s";
    Key caKey = MakeKey();
    Cert caCert;
    Key signerKey = MakeKey();
    RecordingLog log;
    CryptoUtils utils{&log};
    std::string error;
    // A record left from an earlier call: every verification starts the list afresh.
    std::vector<CertificateInfo> signers{CertificateInfo{}};
};

struct VerifyCase {
    const char* name;
    Signer signer;
    Format format;
    bool allowSelfSigned;
    bool binary;
    CK_RV rv;
    const char* error;
    const char* signerName;
};

void PrintTo(const VerifyCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Rejected(const std::string& subject, const std::string& issuer,
                     const std::string& reason) {
    return "\nCertificate verification failed: \nSubject: " + subject + "\nIssuer: " + issuer +
           "\n" + reason;
}

class VerifyFileCases : public VerifyFileTest,
                        public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyFileCases, VerdictErrorAndSignerRecord) {
    const VerifyCase& c = GetParam();
    Sign(c.signer, c.format);

    EXPECT_EQ(Verify(c.allowSelfSigned, c.binary), c.rv);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_EQ(signers[0].subject.commonName,
              *c.signerName ? NameValues{c.signerName} : NameValues{});
    EXPECT_TRUE(log.Has(std::string("Signer:") + c.signerName));
    // A rejected certificate is logged, and an accepted self-signed one too.
    EXPECT_EQ(log.Has("Certificate verification failed."),
              std::string(c.error).find("Certificate verification failed") != std::string::npos ||
                  c.signer == Signer::SelfSigned);
}

const std::string kSelfSigned = Rejected("Self Signer", "Self Signer", "Self signed certificate.");

INSTANTIATE_TEST_SUITE_P(
    , VerifyFileCases,
    ::testing::Values(
        VerifyCase{"DerDetached", Signer::Leaf, Format::DerDetached, false, true, 0, "", "Alice Signer"},
        VerifyCase{"DerDetachedOfTextFile", Signer::Leaf, Format::DerDetached, false, false, 0, "", "Alice Signer"},
        VerifyCase{"TextModeOfTextFile", Signer::Leaf, Format::DerDetachedTextMode, false, false, 0, "", "Alice Signer"},
        VerifyCase{"TextModeOfBinaryFile", Signer::Leaf, Format::DerDetachedTextMode, false, true, 6, "Invalid signature.", "Alice Signer"},
        VerifyCase{"DerEnveloping", Signer::Leaf, Format::DerEnveloping, false, true, 0, "", "Alice Signer"},
        VerifyCase{"SmimeDetached", Signer::Leaf, Format::SmimeDetached, false, true, 0, "", "Alice Signer"},
        VerifyCase{"SmimeEnveloping", Signer::Leaf, Format::SmimeEnveloping, false, false, 0, "", "Alice Signer"},
        VerifyCase{"NoCommonName", Signer::NoCommonName, Format::DerDetached, false, true, 0, "", ""},
        VerifyCase{"SelfSignedAllowed", Signer::SelfSigned, Format::DerEnveloping, true, true, 0, "", "Self Signer"},
        VerifyCase{"SelfSignedRefused", Signer::SelfSigned, Format::DerEnveloping, false, true, 6, kSelfSigned.c_str(), "Self Signer"}),
    [](const auto& info) { return std::string(info.param.name); });

// A certificate's time as the failure text gives it.
std::string UtcTime(const struct tm& time) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S UTC", &time);
    return text;
}

// Each row: a signer certificate that leads to no trusted one, and the reason OpenSSL found,
// after the path the failure names; accepting self-signed certificates changes none of them.
TEST_F(VerifyFileTest, ARejectedSignerSaysWhy) {
    const struct {
        Signer signer;
        const char* subject;
        const char* issuer;
        std::function<std::string(const CertificateInfo&)> reason;
    } cases[] = {
        {Signer::Expired, "Old Signer", "Test CA",
         [](const CertificateInfo& c) { return "The certificate expired on " + UtcTime(c.notAfter.value()) + "."; }},
        {Signer::NotYetValid, "Future Signer", "Test CA",
         [](const CertificateInfo& c) {
             return "The certificate is not valid before " + UtcTime(c.notBefore.value()) + ".";
         }},
        {Signer::UnknownCa, "Stray Signer", "Other CA",
         [](const CertificateInfo&) {
             return std::string("The certificate's issuer is not among the trusted certificates.");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        Sign(c.signer, Format::DerDetached);
        for (const bool allowSelfSigned : {false, true}) {
            error.clear();
            EXPECT_EQ(Verify(allowSelfSigned), CKR_FUNCTION_FAILED);
            ASSERT_EQ(signers.size(), 1u);
            const std::string reason = c.reason(signers[0]);
            EXPECT_EQ(error, Rejected(c.subject, c.issuer, "Verification path not valid.\n" + reason));
            EXPECT_TRUE(log.Has(reason));
        }
    }
}

struct OpenSslForm {
    const char* name;
    const char* options;  // of `openssl cms -sign`
    bool textModeDetached;  // verifiable against a text file only
    bool lineFeeds;         // the message's CRLF line ends turned into LF, as a mail tool may
};

void PrintTo(const OpenSslForm& f, std::ostream* out) {
    *out << f.name;
}

class OpenSslSignatures : public VerifyFileTest,
                          public ::testing::WithParamInterface<OpenSslForm> {};

// What the openssl command line writes, verified as a file of any type and as a text file.
TEST_P(OpenSslSignatures, Verify) {
    const OpenSslForm& f = GetParam();
    Cert cert = SignerCert(Signer::Leaf);
    WritePem(dir / "signer.pem", {cert.get()});
    WriteKeyPem(dir / "signer.key", signerKey.get());
    ASSERT_TRUE(Shell("openssl cms -sign -in " + Quote(dataFile) + " -signer " +
                      Quote(dir / "signer.pem") + " -inkey " + Quote(dir / "signer.key") + " " +
                      f.options + " -out " + Quote(signatureFile)));
    if (f.lineFeeds) {
        std::string message = ReadFile(signatureFile);
        for (size_t at = message.find("\r\n"); at != std::string::npos; at = message.find("\r\n", at))
            message.erase(at, 1);
        WriteFile(signatureFile, message);
    }
    for (const bool binary : {false, true}) {
        error.clear();
        const CK_RV expected = binary && f.textModeDetached ? CKR_FUNCTION_FAILED : CKR_OK;
        EXPECT_EQ(Verify(false, binary), expected) << "binary " << binary << ": " << error;
        ASSERT_EQ(signers.size(), 1u);
        EXPECT_EQ(signers[0].subject.commonName, NameValues{"Alice Signer"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    , OpenSslSignatures,
    ::testing::Values(
        OpenSslForm{"DerDetachedBinary", "-outform DER -binary", false, false},
        OpenSslForm{"DerDetachedText", "-outform DER", true, false},
        OpenSslForm{"DerEnvelopingBinary", "-outform DER -nodetach -binary", false, false},
        OpenSslForm{"DerEnvelopingText", "-outform DER -nodetach", false, false},
        OpenSslForm{"PemDetachedBinary", "-outform PEM -binary", false, false},
        OpenSslForm{"PemDetachedText", "-outform PEM", true, false},
        OpenSslForm{"PemEnvelopingBinary", "-outform PEM -nodetach -binary", false, false},
        OpenSslForm{"PemEnvelopingText", "-outform PEM -nodetach", false, false},
        OpenSslForm{"SmimeMultipartBinary", "-binary", false, false},
        OpenSslForm{"SmimeMultipartText", "", false, false},
        OpenSslForm{"SmimeMultipartTextWithHeader", "-text", false, false},
        OpenSslForm{"SmimeMultipartTextWithLineFeeds", "", false, true},
        OpenSslForm{"SmimeOpaqueBinary", "-nodetach -binary", false, false},
        OpenSslForm{"SmimeOpaqueText", "-nodetach", false, false},
        OpenSslForm{"SmimeOpaqueTextWithHeader", "-nodetach -text", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A signature made without its signer's certificate cannot be checked, and says why.
TEST_F(VerifyFileTest, ASignatureWithoutItsSignersCertificateSaysSo) {
    Cert cert = SignerCert(Signer::Leaf);
    WritePem(dir / "signer.pem", {cert.get()});
    WriteKeyPem(dir / "signer.key", signerKey.get());
    ASSERT_TRUE(Shell("openssl cms -sign -nocerts -binary -outform DER -in " + Quote(dataFile) +
                      " -signer " + Quote(dir / "signer.pem") + " -inkey " +
                      Quote(dir / "signer.key") + " -out " + Quote(signatureFile)));
    EXPECT_EQ(Verify(), CKR_FUNCTION_FAILED);
    EXPECT_EQ(error,
              "Invalid signature. The signature file does not hold the signer's certificate.");
    EXPECT_TRUE(signers.empty());
}

TEST_F(VerifyFileTest, SelfSignedRefusalIsLogged) {
    Sign(Signer::SelfSigned, Format::DerEnveloping);
    EXPECT_EQ(Verify(), CKR_FUNCTION_FAILED);
    const std::vector<LogLine> expected = {{30, "Certificate verification failed."},
                                           {30, "Subject: Self Signer"},
                                           {30, "Issuer: Self Signer"},
                                           {30, "Self signed certificate."}};
    EXPECT_NE(std::search(log.lines.begin(), log.lines.end(), expected.begin(), expected.end()),
              log.lines.end());
}

// Every common name of a rejected certificate is named, each on its line of the failure text
// and the log: a name with a line break cannot add a line that reads as the text's own, two
// names cannot read as one, and the text `\x00` cannot read as a NUL.
TEST_F(VerifyFileTest, ARejectedCertificatesNamesStayOnTheirLines) {
    const struct {
        const char* what;
        Names subject;
        std::string shown;                // after "Subject:" and "Issuer:" in the failure text
        std::vector<std::string> logged;  // the log's records of the subject and the issuer
    } cases[] = {
        {"a line break", {{"CN", "Mallory\nIssuer: Trusted CA"}},
         " Mallory\\x0AIssuer: Trusted CA",
         {"Subject: Mallory\\x0AIssuer: Trusted CA", "Issuer: Mallory\\x0AIssuer: Trusted CA"}},
        {"the text \\x00", {{"CN", "Qorv Demo\\x00"}}, " Qorv Demo\\\\x00",
         {"Subject: Qorv Demo\\\\x00", "Issuer: Qorv Demo\\\\x00"}},
        {"two common names", {{"CN", "Qorv Demo"}, {"CN", "Evil Corp"}},
         "\n    Qorv Demo\n    Evil Corp",
         {"Subject:", "    Qorv Demo", "    Evil Corp", "Issuer:", "    Qorv Demo",
          "    Evil Corp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Cert cert = MakeCert({c.subject}, signerKey.get());
        SignAs(cert.get(), Format::DerEnveloping);
        error.clear();
        log.lines.clear();
        EXPECT_EQ(Verify(), CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, "\nCertificate verification failed: \nSubject:" + c.shown + "\nIssuer:" +
                             c.shown + "\nSelf signed certificate.");
        std::vector<LogLine> expected;
        for (const std::string& text : c.logged)
            expected.push_back({30, text});
        EXPECT_NE(std::search(log.lines.begin(), log.lines.end(), expected.begin(), expected.end()),
                  log.lines.end());
    }
}

// A signer certificate with two common names is reported with both, in their order, never as
// the first alone.
TEST_F(VerifyFileTest, EveryCommonNameOfASignerIsReported) {
    Cert cert = Issued({{"CN", "Qorv Demo"}, {"CN", "Evil Corp"}});
    SignAs(cert.get(), Format::DerDetached);
    EXPECT_EQ(Verify(), CKR_OK) << error;
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_EQ(signers[0].subject.commonName, (NameValues{"Qorv Demo", "Evil Corp"}));
    EXPECT_EQ(signers[0].issuer.commonName, NameValues{"Test CA"});
    const std::vector<LogLine> expected = {
        {30, "Signer:"}, {30, "    Qorv Demo"}, {30, "    Evil Corp"}};
    EXPECT_NE(std::search(log.lines.begin(), log.lines.end(), expected.begin(), expected.end()),
              log.lines.end());
}

TEST_F(VerifyFileTest, TamperedContentFails) {
    for (Format format : {Format::DerDetached, Format::SmimeDetached}) {
        Sign(Signer::Leaf, format);
        WriteFile(dataFile, "Quarterly report\nline 2\r\n");
        if (format == Format::SmimeDetached) {
            std::string message = ReadFile(signatureFile);
            message.replace(message.find("line two"), 8, "line 2!!");
            WriteFile(signatureFile, message);
        }
        error.clear();
        EXPECT_EQ(Verify(), CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, "Invalid signature.");
        EXPECT_EQ(signers.size(), 1u);
        WriteFile(dataFile, kContent);
    }
}

// Base64 in lines of 64 characters, as an S/MIME message carries its signature.
std::string Base64Lines(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    text.resize(static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(text.data()),
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()))));
    for (size_t at = 64; at < text.size(); at += 65)
        text.insert(at, "\n");
    return text;
}

// A multipart message whose signature lists a digest that OpenSSL does not know is refused,
// and the leak checker sees nothing of its signed part left behind.
TEST_F(VerifyFileTest, UnknownDigestInAMultipartMessageFails) {
    Sign(Signer::Leaf, Format::SmimeDetached);
    std::string message = ReadFile(signatureFile);
    BIO* in = BIO_new_mem_buf(message.data(), static_cast<int>(message.size()));
    CMS_ContentInfo* cms = SMIME_read_CMS(in, nullptr);
    unsigned char* bytes = nullptr;
    const int length = cms != nullptr ? i2d_CMS_ContentInfo(cms, &bytes) : 0;
    const std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(std::max(length, 0)));
    OPENSSL_free(bytes);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    const size_t signature = message.find(Base64Lines(der));
    const std::string sha256 = "\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01";
    ASSERT_NE(signature, std::string::npos);
    ASSERT_NE(der.find(sha256), std::string::npos);
    std::string unknown = der;
    unknown[der.find(sha256) + sha256.size() - 1] = 0x7F;  // the first: the signed data's list
    message.replace(signature, Base64Lines(der).size(), Base64Lines(unknown));
    WriteFile(signatureFile, message);

    EXPECT_EQ(Verify(), CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Invalid signature.");
}

TEST_F(VerifyFileTest, UnusableInputsGiveTheirMessages) {
    Sign(Signer::Leaf, Format::DerDetached);
    WriteFile(dir / "garbage.p7s", "this is no signature\n");
    const struct {
        std::string bundle, signature, data, error;
    } cases[] = {
        {dir / "none.pem", signatureFile, dataFile, "Failed to load CA certificates."},
        {dataFile, signatureFile, dataFile, "Failed to load CA certificates."},  // no certificate in it
        {bundle, dir / "none.p7s", dataFile, "Failed to open signature file."},
        {bundle, dir / "garbage.p7s", dataFile, "Invalid signature file."},
        {bundle, signatureFile, dir / "none.txt",
         "Detached signature found but could not open detached file data."},
    };
    for (const auto& c : cases) {
        std::string caseError;
        std::vector<CertificateInfo> caseSigners{CertificateInfo{}};
        EXPECT_EQ(utils.VerifyFile(caseError, c.bundle, c.signature, c.data, caseSigners, true,
                                   false),
                  CKR_FUNCTION_FAILED);
        EXPECT_EQ(caseError, c.error);
        EXPECT_TRUE(caseSigners.empty()) << c.error;
    }
}

// Nothing waits on a FIFO or reads a huge file: each file that is not a regular file of a
// size that can be read is refused with its own message, and no signer is reported.
TEST_F(VerifyFileTest, FilesThatCannotBeReadAreRefusedBeforeAnythingWaits) {
    Sign(Signer::Leaf, Format::DerDetached);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir / "huge.p7m";
    WriteFile(huge, "");
    std::filesystem::resize_file(huge, kMaxSignatureFileSize + 1);
    const struct {
        std::string bundle, signature, data, error;
    } cases[] = {
        {fifo, signatureFile, dataFile, "The CA bundle is not a regular file."},
        {huge, signatureFile, dataFile, "The CA bundle is too large."},
        {bundle, fifo, dataFile, "The signature file is not a regular file."},
        {bundle, huge, dataFile,
         "The signature file is too large to be verified (over 512 MiB): sign large files with "
         "a detached signature."},
        {bundle, signatureFile, fifo, "The signed file is not a regular file."},
        {bundle, signatureFile, "/dev/zero", "The signed file is not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::string caseError;
        std::vector<CertificateInfo> caseSigners;
        EXPECT_EQ(utils.VerifyFile(caseError, c.bundle, c.signature, c.data, caseSigners, true,
                                   false),
                  CKR_FUNCTION_FAILED);
        EXPECT_EQ(caseError, c.error);
    }
}

// A signed file is read as a stream: one that changes while it is read does not verify, nor
// does a signature that changes, and the verification stops once cancelled.
TEST_F(VerifyFileTest, TheSignedFileIsReadWholeAsItWasOrNotAtAll) {
    std::string lines;  // in many pieces, with line ends a text-mode check converts
    while (lines.size() < (1 << 20))
        lines += "a line of the signed text\n";
    const auto shrink = [this] { return truncate(dataFile.c_str(), 1024) != 0; };
    const struct {
        const char* name;
        Format format;
        bool binary;
        int at;  // the piece before which `change` comes
        std::function<bool()> change;
        CK_RV rv;
        const char* error;
    } cases[] = {
        {"shrinks", Format::DerDetached, true, 2, shrink, CKR_FUNCTION_FAILED,
         "The signed file changed while it was read."},
        // The second check, in text mode, takes a failed read for the end of the file.
        {"shrinks while checked in text mode", Format::DerDetachedTextMode, false, 20, shrink,
         CKR_FUNCTION_FAILED, "The signed file changed while it was read."},
        {"cancelled", Format::DerDetached, true, 2, [] { return true; }, CKR_FUNCTION_CANCELED,
         "The verification was cancelled."},
        // Where it was read already (after the signature's one piece and the file's first):
        // what was verified is no longer the file.
        {"rewritten in place", Format::DerDetached, true, 3,
         [this] {
             RewriteInPlace(dataFile, "rewritten");
             return false;
         },
         CKR_FUNCTION_FAILED, "The signed file changed while it was read."},
        {"signature rewritten in place", Format::DerEnveloping, true, 2,
         [this] {
             RewriteInPlace(signatureFile, std::string(1, '\0'));
             return false;
         },
         CKR_FUNCTION_FAILED, "The signature file changed while it was read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dataFile, lines);
        Sign(Signer::Leaf, c.format);
        AgeFile(dataFile);
        AgeFile(signatureFile);
        ASSERT_EQ(Verify(false, c.binary), CKR_OK) << error;
        error.clear();
        int calls = 0;
        const CancelCheck changing = [&] { return ++calls == c.at ? c.change() : false; };
        EXPECT_EQ(utils.VerifyFile(error, bundle, signatureFile, dataFile, signers, c.binary,
                                   false, changing),
                  c.rv);
        EXPECT_EQ(error, c.error);
        EXPECT_GE(calls, c.at);
    }
}

// What earlier work left in OpenSSL's error queue (a library that failed to load) is never
// logged as a reason of this verification.
TEST_F(VerifyFileTest, TheLoggedReasonsAreThisVerificationsOwn) {
    Sign(Signer::Leaf, Format::DerDetached);
    BIO_free(BIO_new_file("/nonexistent/libstale-module.so", "rb"));
    ASSERT_NE(ERR_peek_error(), 0u);
    EXPECT_EQ(utils.VerifyFile(error, dir / "none.pem", signatureFile, dataFile, signers, true,
                               false),
              CKR_FUNCTION_FAILED);
    EXPECT_EQ(error, "Failed to load CA certificates.");
    ASSERT_FALSE(log.lines.empty());
    const std::string& reasons = log.lines.back().text;
    EXPECT_NE(reasons.find("none.pem"), std::string::npos) << reasons;
    EXPECT_EQ(reasons.find("libstale-module.so"), std::string::npos) << reasons;
}

TEST(CertificateInfoTest, ElevenStringsAndTimes) {
    Key issuerKey = MakeKey();
    Cert issuer = MakeCert({{{"CN", "Issuing CA"}, {"C", "AT"}, {"L", "Wien"}, {"O", "Issuer Org"},
                             {"emailAddress", "ca@example.org"}},
                            "", true},
                           issuerKey.get());
    Key key = MakeKey();
    CertSpec spec{{{"O", "Subject Org"}, {"CN", "Bob"}, {"C", "DE"}, {"L", "Berlin"},
                   {"mail", "bob@example.com"}, {"emailAddress", "other@example.com"},
                   {"CN", "second name"}}};
    Cert cert = MakeCert(spec, key.get(), issuer.get(), issuerKey.get());
    ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), "20240229123456Z");
    ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), "20491231235959Z");

    const CertificateInfo info = CryptoUtils::GetCertificateInfo(cert.get());
    const auto fields = [](const CertNameInfo& name) {
        return std::vector<NameValues>{name.commonName, name.country, name.locality,
                                       name.organisation, name.mail};
    };
    // Every value of a field, in the name's order.
    EXPECT_EQ(fields(info.subject),
              (std::vector<NameValues>{{"Bob", "second name"}, {"DE"}, {"Berlin"}, {"Subject Org"},
                                       {"bob@example.com"}}));
    // Without a mail entry, the e-mail address attribute stands in.
    EXPECT_EQ(fields(info.issuer),
              (std::vector<NameValues>{{"Issuing CA"}, {"AT"}, {"Wien"}, {"Issuer Org"},
                                       {"ca@example.org"}}));
    EXPECT_EQ(info.serial, "01");
    ASSERT_TRUE(info.notBefore && info.notAfter);
    EXPECT_EQ((std::vector<int>{info.notBefore->tm_year, info.notBefore->tm_mon, info.notBefore->tm_mday,
                                info.notBefore->tm_hour, info.notBefore->tm_min, info.notBefore->tm_sec}),
              (std::vector<int>{124, 1, 29, 12, 34, 56}));
    EXPECT_EQ((std::vector<int>{info.notAfter->tm_year, info.notAfter->tm_mon, info.notAfter->tm_mday}),
              (std::vector<int>{149, 11, 31}));
}

// A validity time that is no time (a damaged or forged certificate) is read as none, not as a
// date, and leaves nothing in OpenSSL's error queue for the caller's work.
TEST(CertificateInfoTest, AnUnreadableTimeIsNone) {
    Key key = MakeKey();
    Cert cert = MakeCert({{{"CN", "Bob"}}}, key.get());
    ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), "20240229123456Z");
    const std::string notATime = "20241399999999Z";
    ASSERT_EQ(ASN1_STRING_set(X509_getm_notAfter(cert.get()), notATime.data(),
                              static_cast<int>(notATime.size())),
              1);
    ERR_clear_error();
    const CertificateInfo info = CryptoUtils::GetCertificateInfo(cert.get());
    EXPECT_TRUE(info.notBefore.has_value());
    EXPECT_FALSE(info.notAfter.has_value());
    EXPECT_EQ(ERR_peek_error(), 0u);
}

// Each name entry is read by its string type into UTF-8, every character kept: a NUL cannot
// cut a name short, and a name in UTF-16 or Latin-1 is not lost.
TEST(CertificateInfoTest, NameEntriesAreReadByTheirStringType) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        int type;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF8String with a NUL", V_ASN1_UTF8STRING, "Qorv Demo\0 (forged by evil)"s,
         "Qorv Demo\0 (forged by evil)"s},
        {"BMPString", V_ASN1_BMPSTRING, "\0B\0m\0p\0 \0S\0i\0g\0n\0e\0r"s, "Bmp Signer"},
        {"BMPString past ASCII", V_ASN1_BMPSTRING, "\0J\0\xfc\0r\x20\xac"s,
         "J\xc3\xbcr\xe2\x82\xac"},
        {"UniversalString", V_ASN1_UNIVERSALSTRING, "\0\0\0U\0\x01\xf6\x00"s, "U\xf0\x9f\x98\x80"},
        {"T61String", V_ASN1_T61STRING, "M\xfcller", "M\xc3\xbcller"},
        {"IA5String", V_ASN1_IA5STRING, "plain", "plain"},
        // A type OpenSSL has no text reading of: its bytes as they are.
        {"BIT STRING", V_ASN1_BIT_STRING, "Bit\xe9s", "Bit\xe9s"},
    };
    Key key = MakeKey();
    for (const auto& c : cases) {
        CertSpec spec{Names{}};
        spec.rawSubject = {{"CN", c.type, c.bytes}, {"O", c.type, c.bytes}};
        Cert cert = MakeCert(spec, key.get());
        ERR_clear_error();
        const CertificateInfo info = CryptoUtils::GetCertificateInfo(cert.get());
        EXPECT_EQ(info.subject.commonName, NameValues{c.text}) << c.what;
        EXPECT_EQ(info.subject.organisation, NameValues{c.text}) << c.what;
        EXPECT_EQ(info.issuer.commonName, NameValues{c.text}) << c.what;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.what << ": a name read leaves no error behind";
    }
}

// The first entry of a name's field, read as every entry is; nothing without one.
TEST(CertificateInfoTest, NameEntryIsTheFieldsFirst) {
    using namespace std::string_literals;
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
    const auto add = [&](const char* field, int type, const std::string& bytes) {
        ASSERT_EQ(X509_NAME_add_entry_by_txt(name.get(), field, type,
                                             reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<int>(bytes.size()), -1, 0),
                  1);
    };
    add("O", V_ASN1_UTF8STRING, "Org");
    add("CN", V_ASN1_BMPSTRING, "\0J\0\xfc\0r"s);
    add("CN", V_ASN1_UTF8STRING, "Second");
    const struct {
        int nid;
        const char* text;
    } cases[] = {{NID_commonName, "J\xc3\xbcr"}, {NID_organizationName, "Org"}, {NID_countryName, ""}};
    for (const auto& c : cases) {
        std::string out;
        GetNameEntry(out, name.get(), c.nid);
        EXPECT_EQ(out, c.text) << c.nid;
    }
}

TEST(CertificateInfoTest, SerialInHex) {
    const struct {
        const char* decimal;
        const char* hex;
    } cases[] = {{"0", "0"},
                 {"10", "0A"},
                 {"305441741", "1234ABCD"},
                 {"-255", "-FF"},
                 {"1461501637330902918203684832716283019655932542975",
                  "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}};
    Key key = MakeKey();
    for (const auto& c : cases) {
        Cert cert = MakeCert({{{"CN", "x"}}}, key.get());
        BIGNUM* number = nullptr;
        ASSERT_GT(BN_dec2bn(&number, c.decimal), 0);
        ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(number, nullptr);
        X509_set_serialNumber(cert.get(), serial);
        EXPECT_EQ(CryptoUtils::GetCertificateInfo(cert.get()).serial, c.hex) << c.decimal;
        ASN1_INTEGER_free(serial);
        BN_free(number);
    }
}

}  // namespace
