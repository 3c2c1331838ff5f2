// The verification dialog and its two openers, with signatures that `openssl cms` makes
// from certificates made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <openssl/x509.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/filepicker.h>

#include "dialog_script.h"
#include "main_window_helpers.h"
#include "shown_box.h"
#include "test_env.h"
#include "test_pki.h"
#include "verifyfiledlg.h"
#include "worker_helpers.h"

namespace {

using cmstest::Quote;
using cmstest::Shell;
using qorvtest::ChoosePath;
using qorvtest::Tick;
using qorvtest::MessageBoxRecord;

// Runs the program in another time zone, one with a daylight-saving gap.
class TimeZone {
public:
    // Saves whether TZ was set at all, and its value, so the destructor can restore exactly that
    // state; tzset makes the C library re-read TZ, so later local-time conversions use the new
    // zone at once.
    explicit TimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        // Keeps "unset" apart from "set to an empty string", which the destructor treats
        // differently.
        m_had = old != nullptr;
        m_old = m_had ? old : "";
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts back the saved TZ, or removes it if there was none, then calls tzset again so later
    // tests see the old zone.
    ~TimeZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    std::string m_old;
};

class VerificationTest : public testing::Test {
protected:
    void SetUp() override {
        // The CA certificate is rebuilt for every test from caKey, which as a member is already
        // initialised before SetUp runs; it is then written as the bundle file and the content
        // file is written beside it.
        caCert = cmstest::MakeCert({{{"CN", "Signing CA"}}, "", true}, caKey.get());
        cmstest::WritePem(caFile, {caCert.get()});
        cmstest::WriteFile(data, "the signed content\n");
    }

    // A signer certificate of the test CA (or self-signed) with its key, as PEM files.
    struct Signer {
        std::string cert, key;
    };
    // Makes a fresh key per signer; rawSubject carries name entries with an explicit ASN.1 string
    // type and raw bytes, for names the plain subject list cannot express.
    Signer MakeSigner(const std::string& name, cmstest::Names subject, bool selfSigned = false,
                      long serial = 1, std::vector<cmstest::RawName> rawSubject = {}) {
        cmstest::Key key = cmstest::MakeKey();
        cmstest::CertSpec spec(std::move(subject));
        spec.serial = serial;
        spec.rawSubject = std::move(rawSubject);
        cmstest::Cert cert = selfSigned ? cmstest::MakeCert(spec, key.get())
                                        : cmstest::MakeCert(spec, key.get(), caCert.get(),
                                                            caKey.get());
        // Changing the validity dates alters the signed part of the certificate, so it must be
        // signed again with the CA key afterwards. The certificate would not verify otherwise.
        if (name == "fixed") {
            // Fixed validity; the start, read as Central European time, would fall in the
            // hour skipped for summer time.
            ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), "20250330023000Z");
            ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), "20361231235959Z");
            X509_sign(cert.get(), caKey.get(), EVP_sha256());
        }
        // Files are named after `name`, so two signers made with the same name in one test
        // overwrite each other's files.
        Signer s{dir / (name + ".pem"), dir / (name + ".key")};
        cmstest::WritePem(s.cert, {cert.get()});
        cmstest::WriteKeyPem(s.key, key.get());
        return s;
    }

    // Adds one -signer/-inkey pair per signer in vector order, so the signature lists its signers
    // in that order. Without -nodetach openssl leaves the content out, giving a detached
    // signature.
    std::string SignWith(const std::vector<Signer>& signers, bool detached,
                         const std::string& name) {
        std::string command = "openssl cms -sign -binary -outform DER -in " + Quote(data);
        for (const Signer& s : signers)
            command += " -signer " + Quote(s.cert) + " -inkey " + Quote(s.key);
        const std::string out = dir / name;
        command += (detached ? "" : " -nodetach") + std::string(" -out ") + Quote(out);
        // openssl's output goes to a log that is printed only on failure; EXPECT rather than
        // ASSERT lets the path be returned either way.
        EXPECT_TRUE(Shell(command, dir / "openssl.log")) << cmstest::ReadFile(dir / "openssl.log");
        return out;
    }

    // Presses Verify with the test CA as the chosen bundle; the boxes it showed.
    std::vector<MessageBoxRecord> Verify(CVerifyfileDlg& d, int boxes = 1) {
        Tick(d.m_customCACheck, true);
        d.m_caBundlePicker->SetPath(wxString::FromUTF8(caFile));
        qorvtest::DialogScript script;
        for (int i = 0; i < boxes; ++i)
            script.ExpectMessageBox();
        qorvtest::Press(d, CVerifyfileDlg::ID_VERIFY);
        return script.boxes();
    }

    // Member order matters: dir is declared before the paths built from it and caKey before SetUp
    // uses it, and env comes before dialog, so the dialog is made inside the test environment.
    qorvtest::TestEnv env;
    cmstest::TempDir dir;
    std::string caFile = dir / "ca.pem";
    std::string data = dir / "contract.pdf";
    cmstest::Key caKey = cmstest::MakeKey();
    cmstest::Cert caCert;
    CVerifyfileDlg dialog{nullptr, 10000, "Verify file"};
};

// A name ending in .p7s, in either case, is taken as detached and the signed file is that name
// without the extension; any other name clears the signed-file picker and disables it.
TEST_F(VerificationTest, TheSignatureFileSaysWhetherItIsDetached) {
    const struct {
        std::string signature;
        bool detached;
        std::string signedFile;
    } cases[] = {
        {dir / "contract.pdf.p7s", true, dir / "contract.pdf"},
        {dir / "x.P7S", true, dir / "x"},
        {dir / "contract.pdf.p7m", false, ""},
        {dir / "noextension", false, ""},
    };
    // With no signature chosen there is nothing to verify.
    EXPECT_FALSE(dialog.m_verifyButton->IsEnabled());
    for (const auto& c : cases) {
        ChoosePath(dialog.m_signaturePicker, c.signature);
        EXPECT_TRUE(dialog.m_verifyButton->IsEnabled()) << c.signature;
        EXPECT_EQ(dialog.m_detachedCheck->GetValue(), c.detached) << c.signature;
        EXPECT_EQ(dialog.m_signedFilePicker->GetPath().utf8_string(), c.signedFile);
        EXPECT_EQ(dialog.m_signedFilePicker->IsEnabled(), c.detached) << c.signature;
    }
}

// A detached signature of a large file is verified off the window: while the verification
// reads the file, the window's events are handled under the progress dialog, whose Cancel
// stops it with nothing to tell.
TEST_F(VerificationTest, VerificationRunsOffTheWindowAndCancelStopsIt) {
    const std::string signature =
        SignWith({MakeSigner("signer", {{"CN", "Signer"}})}, true, "contract.pdf.p7s");
    // 4 GiB, that is 4 << 30 bytes, so the verification is still reading when the progress dialog
    // is shown.
    cmstest::WriteLargeFile(data, uint64_t(4) << 30);
    ChoosePath(dialog.m_signaturePicker, signature);
    bool offeredCancel = false;
    // Registered before Verify presses the button, so the callback runs during that press's job
    // with its progress dialog.
    qorvtest::WhileTheNextJobRuns(dialog, [&](wxGenericProgressDialog* progress) {
        ASSERT_NE(progress, nullptr);
        offeredCancel = progress->FindWindow(wxID_CANCEL) != nullptr;
        qorvtest::Press(*progress, wxID_CANCEL);
    });
    // Zero boxes expected: a cancelled verification shows neither a report nor an error.
    EXPECT_TRUE(Verify(dialog, 0).empty());
    EXPECT_TRUE(offeredCancel);
}

TEST_F(VerificationTest, TheReportListsEverySignerWithItsValidityInUtc) {
    // Berlin is an hour or two from UTC. Any conversion through local time would shift the dates
    // shown, and the fixed start falls in the skipped hour.
    const TimeZone berlin("Europe/Berlin");
    // Serial 0x1234ABCD must appear as the hex digits "1234ABCD".
    const Signer anna = MakeSigner("fixed", {{"CN", "Anna Signer"}, {"mail", "anna@example.org"}},
                                   false, 0x1234ABCD);
    // With only O in the subject there is no common name, so the report shows the placeholder.
    const Signer unnamed = MakeSigner("unnamed", {{"O", "Example Org"}}, false, 2);
    ChoosePath(dialog.m_signaturePicker, SignWith({anna, unnamed}, true, "contract.pdf.p7s"));
    const std::vector<MessageBoxRecord> boxes = Verify(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Signature Verified");
    const std::string report = boxes[0].message.utf8_string();
    const std::string header =
        "Successfully verified the signed file.\nThe file was signed by:\n\n";
    EXPECT_EQ(report.substr(0, header.size()), header);
    // One block per signer, in the order the signature lists them.
    EXPECT_NE(report.find("Signer Common Name: Anna Signer\n"
                          "e-mail: anna@example.org\n"
                          "Certificate Issuer: Signing CA\n"
                          "Valid Not After: 2036-12-31T23:59:59 UTC\n"
                          "Valid Not Before: 2025-03-30T02:30:00 UTC\n"
                          "Serial: 1234ABCD\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Signer Common Name: [no certificate CN]\n"
                          "Certificate Issuer: Signing CA\n"
                          "Valid Not After: "),
              std::string::npos)
        << report;
    // The unnamed signer's dates are not fixed, so only the end of its date line and its serial
    // are checked; serial 2 shows as "02".
    EXPECT_NE(report.find(" UTC\nSerial: 02\n"), std::string::npos) << report;
    // 3 header lines, 6 lines for Anna, and 5 for the unnamed signer, who has no e-mail line, make
    // 14 newlines. Any extra line fails the count.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3 + 6 + 5) << report;
}

// A signer's name is shown whole, whatever string type it is written in, and once escaped: a
// NUL in it shows as an escape, the text of an escape as that text with its backslash shown,
// and a second common name on a line of its own, so that none can make the name read as
// another's.
TEST_F(VerificationTest, SignerNamesAreShownWhole) {
    using namespace std::string_literals;
    // A UTF8String common name with a NUL byte inside it; the report must show the NUL as the text
    // \x00 and keep the text after it.
    const Signer forged = MakeSigner("forged", {}, false, 3,
                                     {{"CN", V_ASN1_UTF8STRING, "Qorv Demo\0 (forged by evil)"s}});
    // A BMPString stores each character in two bytes, here a zero byte then the ASCII byte, and
    // the report must decode it to plain text.
    const Signer bmp = MakeSigner("bmp", {}, false, 4,
                                  {{"CN", V_ASN1_BMPSTRING, "\0B\0m\0p\0 \0S\0i\0g\0n\0e\0r"s}});
    // The literal text \x00 is shown with its backslash doubled, so it cannot be mistaken for the
    // escaped NUL of the forged signer.
    const Signer text = MakeSigner("text", {{"CN", "Qorv Demo\\x00 (forged by evil)"}}, false, 5);
    // Two CN entries are listed on indented lines under the label rather than joined on one line.
    const Signer twoNames =
        MakeSigner("two", {{"CN", "Qorv Demo"}, {"CN", "Evil Corp"}}, false, 6);
    ChoosePath(dialog.m_signaturePicker,
               SignWith({forged, bmp, text, twoNames}, true, "contract.pdf.p7s"));
    const std::vector<MessageBoxRecord> boxes = Verify(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    const std::string report = boxes[0].message.utf8_string();
    EXPECT_NE(report.find("Signer Common Name: Qorv Demo\\x00 (forged by evil)\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Signer Common Name: Bmp Signer\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Signer Common Name: Qorv Demo\\\\x00 (forged by evil)\n"),
              std::string::npos)
        << report;
    EXPECT_NE(
        report.find("Signer Common Name:\n    Qorv Demo\n    Evil Corp\nCertificate Issuer: "),
        std::string::npos)
        << report;
}

TEST_F(VerificationTest, RefusalsBeforeAnyVerification) {
    const Signer signer = MakeSigner("signer", {{"CN", "Signer"}});
    const std::string signature = SignWith({signer}, true, "contract.pdf.p7s");
    ChoosePath(dialog.m_signaturePicker, signature);

    // The custom-CA box is ticked with no bundle chosen, so the press is refused before any
    // verification.
    Tick(dialog.m_customCACheck, true);
    qorvtest::DialogScript noBundle;
    noBundle.ExpectMessageBox();
    qorvtest::Press(dialog, CVerifyfileDlg::ID_VERIFY);
    ASSERT_EQ(noBundle.boxes().size(), 1u);
    EXPECT_EQ(noBundle.boxes()[0].message, "CA bundle file is invalid.");

    // A signed file that does not exist is refused with the same message as an empty one, once a
    // valid bundle is set by Verify.
    dialog.m_signedFilePicker->SetPath(wxString::FromUTF8(dir / "missing.pdf"));
    const std::vector<MessageBoxRecord> boxes = Verify(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "A detached signature requires the signed file to be specified.");
}

// A signer whose name is a letter and 3,000 combining accents, which would stack over the
// lines around it: the box, measured as shown, has the accents escaped and cut, and keeps the
// program's own lines, the reason of a refusal and the serial of a report.
TEST_F(VerificationTest, ALongSignerNameLeavesTheProgramsLinesShown) {
    // One letter followed by 3000 copies of the two UTF-8 bytes of a combining accent, 6001 bytes
    // in all.
    std::string name = "A";
    for (int n = 0; n < 3000; ++n)
        name += "\xcc\x81";  // U+0301
    const Signer self =
        MakeSigner("self", {}, true, 1, {{"CN", V_ASN1_UTF8STRING, name}});
    ChoosePath(dialog.m_signaturePicker, SignWith({self}, false, "contract.pdf.p7m"));
    Tick(dialog.m_customCACheck, true);
    dialog.m_caBundlePicker->SetPath(wxString::FromUTF8(caFile));
    // The usable area of the first display, which the box frame and each of its buttons must stay
    // within.
    const wxRect screen = wxDisplay(0u).GetClientArea();
    // Runs the refusal first, with self-signed signers not accepted, then the report with them
    // accepted, against the same signature.
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted ? "a report" : "a refusal");
        Tick(dialog.m_selfSignedCheck, accepted);
        const qorvtest::ShownBox shown = qorvtest::ShownFor(
            [this] { qorvtest::Press(dialog, CVerifyfileDlg::ID_VERIFY); });
        EXPECT_TRUE(screen.Contains(shown.frame)) << "the box runs off the screen";
        for (const wxRect& button : shown.buttons)
            EXPECT_TRUE(screen.Contains(button)) << "a button is off the screen";
        // The default serial 1 shows as "01" in the report; the refusal keeps its reason.
        EXPECT_TRUE(shown.message.Contains(accepted ? "\nSerial: 01\n" : "\nSelf signed certificate."))
            << shown.message;
        EXPECT_TRUE(shown.message.Contains("A\\u0301\\u0301")) << shown.message;
        EXPECT_FALSE(shown.message.Contains(wxUniChar(0x0301))) << "an accent is not escaped";
    }
}

// The signer is self-signed, so the test CA bundle cannot vouch for it.
TEST_F(VerificationTest, SelfSignedSignersPassOnlyWhenAccepted) {
    const Signer self = MakeSigner("self", {{"CN", "Self Signer"}}, true);
    ChoosePath(dialog.m_signaturePicker, SignWith({self}, false, "contract.pdf.p7m"));
    std::vector<MessageBoxRecord> boxes = Verify(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_TRUE(boxes[0].message.StartsWith("Failed to verify: \n")) << boxes[0].message;
    EXPECT_TRUE(boxes[0].message.Contains("Self signed certificate.")) << boxes[0].message;

    // The same signature and bundle pass once self-signed signers are accepted.
    Tick(dialog.m_selfSignedCheck, true);
    boxes = Verify(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Signature Verified");
}

TEST_F(VerificationTest, AnEnvelopingSignatureIsComparedWithTheFileNamedAsSigned) {
    const Signer signer = MakeSigner("signer", {{"CN", "Signer"}});
    const std::string signature = SignWith({signer}, false, "contract.pdf.p7m");
    cmstest::WriteFile(dir / "other.pdf", "another content\n");
    ChoosePath(dialog.m_signaturePicker, signature);
    // Marking an enveloping signature as detached makes the dialog compare its embedded content
    // with the chosen file.
    Tick(dialog.m_detachedCheck, true);

    dialog.m_signedFilePicker->SetPath(wxString::FromUTF8(dir / "other.pdf"));
    std::vector<MessageBoxRecord> boxes = Verify(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].message,
              "This is not a detached signature: the signature file holds the signed content "
              "itself, and that content is not the signed file.");

    // The signed content equals `data`, so the comparison now succeeds and the report says so at
    // its end.
    dialog.m_signedFilePicker->SetPath(wxString::FromUTF8(data));
    boxes = Verify(dialog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Signature Verified");
    EXPECT_TRUE(boxes[0].message.EndsWith(
        "\nThe signature file holds the signed content itself; it equals the signed file."));
}

TEST_F(VerificationTest, TheFileEventOpensTheDialogOnThatSignature) {
    const Signer signer = MakeSigner("signer", {{"CN", "Signer"}});
    const std::string signature = SignWith({signer}, true, "contract.pdf.p7s");
    qorvtest::OpenedWindow opened;
    qorvtest::DialogScript script;
    // Registered before the event, so the checks run while the dialog it opens is shown.
    script.Run<CVerifyfileDlg>([&](CVerifyfileDlg& d) {
        EXPECT_EQ(d.GetTitle(), "Verify file");
        EXPECT_EQ(d.m_signaturePicker->GetPath().utf8_string(), signature);
        EXPECT_TRUE(d.m_detachedCheck->GetValue());
        EXPECT_EQ(d.m_signedFilePicker->GetPath().utf8_string(), data);
        EXPECT_TRUE(d.m_verifyButton->IsEnabled());
        const std::vector<MessageBoxRecord> boxes = Verify(d);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Signature Verified");
    });
    wxCommandEvent event(wxEVT_BUTTON, CMainWindow::ID_FILE_EVENT);
    // The "/./" in the path must not reach the dialog: the picker is expected to hold the plain
    // path, from which the signed file is derived.
    event.SetString(wxString::FromUTF8(dir.Path() + "/./contract.pdf.p7s"));
    opened.window->GetEventHandler()->ProcessEvent(event);
}

TEST_F(VerificationTest, TheMenuOpensTheDialogEmpty) {
    qorvtest::OpenedWindow opened;
    qorvtest::DialogScript script;
    // The menu passes no file, so nothing is chosen and the pickers that depend on a choice stay
    // disabled.
    script.Run<CVerifyfileDlg>([](CVerifyfileDlg& d) {
        EXPECT_EQ(d.m_signaturePicker->GetPath(), "");
        EXPECT_FALSE(d.m_verifyButton->IsEnabled());
        EXPECT_FALSE(d.m_caBundlePicker->IsEnabled());
        EXPECT_FALSE(d.m_signedFilePicker->IsEnabled());
        // Close must end the modal loop, or the command would not return.
        qorvtest::Press(d, wxID_CLOSE);
        EXPECT_FALSE(d.IsModal());
    });
    opened.Command(wxEVT_MENU, CMainWindow::ID_VERIFY_FILE);
}

}  // namespace
