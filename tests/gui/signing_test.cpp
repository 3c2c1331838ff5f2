// The sign-file command and its dialog, end to end: the certificates listed from the
// simulated token, the signature made through libp11's engine, and every signature checked
// with `openssl cms`, which in turn signs files that the verification dialog must accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <utility>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/frame.h>
#include <wx/stdpaths.h>

#include "cryptoki_bracket.h"
#include "cryptoutils.h"
#include "dialog_script.h"
#include "main_window_helpers.h"
#include "qorv.h"
#include "signfiledlg.h"
#include "sim_device.h"
#include "swapped_functions.h"
#include "test_env.h"
#include "test_pki.h"
#include "verifyfiledlg.h"
#include "worker_helpers.h"

namespace {

using cmstest::BinaryContent;
using cmstest::Quote;
using cmstest::Shell;
using cmstest::TextContent;
using qorvtest::ChoosePath;
using qorvtest::Tick;
using qorvtest::DeviceSpec;
using qorvtest::MessageBoxRecord;
using qorvtest::SimDevice;

// The serial the simulated device is created with; sim.slotOf maps it back to the slot that
// provisioning writes to.
const char kSerial[] = "QV00000000000001";
// The user password that WriteToToken logs in with and that the first password prompt of a test is
// answered with.
const char kPin[] = "userpass1";
// Both libqorv.so, which provisioning loads, and pkcs11.dll, which the engine test links to, are
// looked up under this directory.
const std::string kResources = QORV_RESOURCES_DIR;

// Each test gets a fresh simulated device holding one token, an opened main window, and two
// temporary directories. Provision fills the token, and OpenSigning or Sign drive the sign-file
// command. OpensslVerifies and VerifyInDialog then judge the result against the same CA file.
class SigningTest : public testing::Test {
protected:
    void SetUp() override {
        // caKey is a member declared and initialised before SetUp runs, so it already holds a key
        // here. Its certificate in caFile is the trust bundle for both openssl and the
        // verification dialog.
        caCert = cmstest::MakeCert({{{"CN", "Signing CA"}}, "", true}, caKey.get());
        cmstest::WritePem(caFile, {caCert.get()});
    }

    // Puts a certificate issued by the test CA for `key`, and the key, on the token under
    // `id` and `label`; keeps both as PEM files for the reference tool.
    void Provision(EVP_PKEY* key, const std::string& commonName, const std::string& id,
                   const std::string& label) {
        // Every call overwrites certPem and keyPem, so the reference tool always signs with the
        // certificate and key provisioned last.
        cmstest::Cert cert =
            cmstest::MakeCert({{{"CN", commonName}}}, key, caCert.get(), caKey.get());
        cmstest::WritePem(certPem, {cert.get()});
        cmstest::WriteKeyPem(keyPem, key);
        // A failed ASSERT in a void helper returns only from Provision, not from the test; the
        // tool's log is printed to show why the write failed.
        ASSERT_TRUE(cmstest::WriteToToken(kResources + "/libqorv.so", sim.slotOf(kSerial), kPin,
                                          id, label, cert.get(), key, dir.Path()))
            << cmstest::ReadFile(dir / "tool.log");
    }

    // Runs the sign-file command; `act` works in the dialog as the user would.
    void OpenSigning(std::function<void(CSignfileDlg&)> act) {
        // The expectations are registered before the command runs, because the prompt and the
        // dialog both appear while Command is still executing.
        qorvtest::DialogScript script;
        // A prompt is expected only while the program does not yet hold the password. Tests that
        // see a password refused reset passwordKnown to false, so the next opening expects the
        // prompt again.
        if (!passwordKnown)
            script.ExpectPassword(kPin);
        // act is run against the sign dialog once the command shows it.
        script.Run<CSignfileDlg>(std::move(act));
        opened.Command(wxEVT_MENU, CMainWindow::ID_SIGN_FILE);
        // Set only after the command returns, whether or not act succeeded.
        passwordKnown = true;
    }

    // Signs `source` in the dialog (the destination proposed, unless given) and returns the
    // boxes that Sign showed, answered with `answers`.
    std::vector<MessageBoxRecord> Sign(const std::string& source, bool detached,
                                       const std::string& destination = "",
                                       std::vector<int> answers = {wxID_OK}) {
        // Filled inside act, because the boxes exist only while the dialog is open.
        std::vector<MessageBoxRecord> boxes;
        OpenSigning([&](CSignfileDlg& d) {
            ChoosePath(d.m_sourcePicker, source);
            Tick(d.m_detachedCheck, detached);
            // With no destination given, the field keeps the one the dialog proposed from the
            // source: .p7s when detached, .p7m when enveloping.
            if (!destination.empty())
                d.m_destinationPicker->SetPath(wxString::FromUTF8(destination));
            // A nested script answers the boxes that the Sign press shows, in the order of
            // `answers`. For example, {wxID_YES, wxID_OK} first confirms an overwrite and then
            // dismisses the error.
            qorvtest::DialogScript signing;
            for (int answer : answers)
                signing.ExpectMessageBox(answer);
            qorvtest::Press(d, CSignfileDlg::ID_SIGN);
            // Copied before `signing` goes out of scope at the end of the lambda.
            boxes = signing.boxes();
        });
        return boxes;
    }

    bool OpensslVerifies(const std::string& signature, const std::string& data, bool detached) {
        // Passes the test CA as the trust anchor. The working directory is dir, where openssl.log
        // is left for the failure messages.
        return cmstest::OpensslVerifies(signature, data, detached, caFile, dir.Path());
    }

    // The verification dialog's verdict on a signature, with the test CA as the bundle.
    MessageBoxRecord VerifyInDialog(const std::string& signature, const std::string& data) {
        // The dialog is built directly over the opened window instead of through a menu command,
        // so no password or device is involved.
        CVerifyfileDlg dialog(opened.window, 10000, "Verify file");
        ChoosePath(dialog.m_signaturePicker, signature);
        // Only a detached signature needs the data as a separate file. The check is read as the
        // dialog left it after the signature was chosen.
        if (dialog.m_detachedCheck->GetValue())
            dialog.m_signedFilePicker->SetPath(wxString::FromUTF8(data));
        // The custom CA check is ticked so that the dialog uses caFile instead of a system bundle.
        Tick(dialog.m_customCACheck, true);
        dialog.m_caBundlePicker->SetPath(wxString::FromUTF8(caFile));
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        qorvtest::Press(dialog, CVerifyfileDlg::ID_VERIFY);
        // An empty record when no box appeared, so the caller's EXPECT on caption fails instead of
        // indexing an empty vector.
        return script.boxes().empty() ? MessageBoxRecord() : script.boxes()[0];
    }

    qorvtest::TestEnv env;
    // A single device with serial kSerial, so the dialog's device is always this token.
    SimDevice sim{{DeviceSpec{kSerial}}};
    qorvtest::OpenedWindow opened;
    bool passwordKnown = false;
    // Declared before caFile, certPem and keyPem, whose initialisers use it; members are
    // initialised in declaration order.
    cmstest::TempDir dir;    // keys, certificates and tool output
    cmstest::TempDir files;  // the files signed and their signatures
    std::string caFile = dir / "ca.pem";
    std::string certPem = dir / "signer.pem";
    std::string keyPem = dir / "signer.key";
    cmstest::Key caKey = cmstest::MakeKey();
    // Empty until SetUp fills it.
    cmstest::Cert caCert;
};

// Two files times two modes give four signatures. Each is checked by openssl, the source must stay
// unchanged, and each signature plus an openssl reference signature is verified in the dialog:
// eight verdicts.
TEST_F(SigningTest, TextAndBinaryFilesSignedBothWaysVerifyWithOpensslAndInTheDialog) {
    cmstest::Key key = cmstest::MakeRsaKey(2048);
    Provision(key.get(), "Device Signer", "signer", "Signer certificate");
    cmstest::WriteFile(files / "notes.txt", TextContent());
    cmstest::WriteFile(files / "image.bin", BinaryContent());
    for (const char* name : {"notes.txt", "image.bin"}) {
        for (const bool detached : {true, false}) {
            SCOPED_TRACE(std::string(name) + (detached ? " detached" : " enveloping"));
            const std::string data = files / name;
            // The names the dialog proposes, since Sign passes no destination. Every iteration
            // gets a new name, so no overwrite prompt adds a second box.
            const std::string signature = data + (detached ? ".p7s" : ".p7m");
            const std::vector<MessageBoxRecord> boxes = Sign(data, detached);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].message, "Successfully signed the file.");
            EXPECT_EQ(boxes[0].caption, "Success");
            EXPECT_TRUE(OpensslVerifies(signature, data, detached))
                << cmstest::ReadFile(dir / "openssl.log");
            // Signing must not alter the file it reads.
            EXPECT_EQ(cmstest::ReadFile(data), name == std::string("notes.txt") ? TextContent()
                                                                              : BinaryContent());

            // The reference tool's signature with the same key, and ours, in the dialog.
            const std::string reference = data + ".ref" + (detached ? ".p7s" : ".p7m");
            // -binary keeps the bytes as they are instead of canonicalising text line endings, so
            // both files are signed as stored. -nodetach embeds the content for the enveloping
            // case.
            ASSERT_TRUE(Shell("openssl cms -sign -binary -outform DER -in " + Quote(data) +
                                  " -signer " + Quote(certPem) + " -inkey " + Quote(keyPem) +
                                  (detached ? "" : " -nodetach") + " -out " + Quote(reference),
                              dir / "openssl.log"));
            // The dialog must accept both our signature and one from the reference tool, made with
            // the same key and certificate.
            for (const std::string& file : {signature, reference}) {
                const MessageBoxRecord verdict = VerifyInDialog(file, data);
                EXPECT_EQ(verdict.caption, "Signature Verified") << file << verdict.message;
                EXPECT_TRUE(verdict.message.Contains("Signer Common Name: Device Signer")) << file;
            }
        }
    }
}

TEST_F(SigningTest, TheDialogOpensOnTheFirstCertificateAndProposesTheDestination) {
    cmstest::Key key = cmstest::MakeKey();
    // A non-ASCII UTF-8 label checks that the list shows it decoded, not as raw bytes.
    Provision(key.get(), "Device Signer", "signer", "Signatur J\xc3\xbcrgen");
    cmstest::WriteFile(files / "a.pdf", "pdf");
    OpenSigning([&](CSignfileDlg& d) {
        // By the time act runs, the certificate listing has already closed its session and
        // released its hold on the module.
        EXPECT_EQ(sim.counter("sessions"), 0) << "the listing's session is closed";
        EXPECT_EQ(CryptokiBracket::holders(), 0u) << "and the module let go";
        ASSERT_EQ(d.m_certificateCtrl->GetCount(), 1u);
        EXPECT_EQ(d.m_certificateCtrl->GetString(0), wxString::FromUTF8("Signatur J\xc3\xbcrgen"));
        EXPECT_EQ(d.m_certificateCtrl->GetSelection(), 0);
        EXPECT_TRUE(d.m_sourcePicker->IsEnabled());
        EXPECT_TRUE(d.m_destinationPicker->IsEnabled());
        // Sign stays disabled until a source is chosen.
        EXPECT_FALSE(d.m_signButton->IsEnabled());
        EXPECT_TRUE(d.m_detachedCheck->GetValue());

        ChoosePath(d.m_sourcePicker, files / "a.pdf");
        // The proposal follows the source, then follows the detached check: a.pdf becomes
        // a.pdf.p7s, and after unticking, a.pdf.p7m.
        EXPECT_EQ(d.m_destinationPicker->GetPath().utf8_string(), files / "a.pdf.p7s");
        EXPECT_TRUE(d.m_signButton->IsEnabled());
        Tick(d.m_detachedCheck, false);
        EXPECT_EQ(d.m_destinationPicker->GetPath().utf8_string(), files / "a.pdf.p7m");

        // With the destination cleared, Sign shows only a prompt and does not start signing.
        d.m_destinationPicker->SetPath("");  // the user emptied the field
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        qorvtest::Press(d, CSignfileDlg::ID_SIGN);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message, "Please choose the destination file.");
    });
}

TEST_F(SigningTest, TheSourceIsNeverOverwritten) {
    cmstest::Key key = cmstest::MakeKey();
    Provision(key.get(), "Device Signer", "signer", "Signer");
    const std::string source = files / "data.bin";
    cmstest::WriteFile(source, BinaryContent());
    // Source and destination are the same file. Yes answers the overwrite prompt, and OK answers
    // the error that follows.
    const std::vector<MessageBoxRecord> boxes =
        Sign(source, true, source, {wxID_YES, wxID_OK});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Overwrite file");
    EXPECT_EQ(boxes[1].message, "Failed to sign: \nSource and destination are the same file.\n");
    // Even after the overwrite was confirmed, the source keeps its bytes.
    EXPECT_EQ(cmstest::ReadFile(source), BinaryContent());

    // An existing destination is kept when the user says No.
    cmstest::WriteFile(files / "data.bin.p7s", "earlier signature");
    // No destination is given, so the proposal data.bin.p7s already exists. No answers the
    // overwrite prompt, so it is the only box shown.
    EXPECT_EQ(Sign(source, true, "", {wxID_NO}).size(), 1u);
    EXPECT_EQ(cmstest::ReadFile(files / "data.bin.p7s"), "earlier signature");
}

// Nothing waits on a FIFO that no one writes to: both dialogs refuse what is not a regular
// file.
TEST_F(SigningTest, FilesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    cmstest::Key key = cmstest::MakeKey();
    Provision(key.get(), "Device Signer", "signer", "Signer");
    const std::string fifo = files / "pipe.p7s";
    // Opening a FIFO for reading blocks until a writer appears, so the test would hang if the
    // dialogs opened it before checking its type.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<MessageBoxRecord> boxes = Sign(fifo, true, files / "out.p7s");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Failed to sign: \nThe file to sign is not a regular file.\n");
    // The refusal comes before the destination is created.
    EXPECT_FALSE(std::filesystem::exists(files / "out.p7s"));

    const std::string data = files / "data.bin";
    cmstest::WriteFile(data, BinaryContent());
    // A real detached signature, data.bin.p7s, for the two verification checks that follow.
    ASSERT_EQ(Sign(data, true).size(), 1u);
    // The FIFO is given first as the signature and then as the signed file, and each gets its own
    // message.
    EXPECT_EQ(VerifyInDialog(fifo, data).message,
              "Failed to verify: \nThe signature file is not a regular file.\n");
    EXPECT_EQ(VerifyInDialog(data + ".p7s", fifo).message,
              "Failed to verify: \nThe signed file is not a regular file.\n");
}

// A large file is signed off the window: while the signing reads it, the window's events are
// handled under the progress dialog, whose Cancel stops the signing and leaves no file. The
// largest file an enveloping signature takes is signed as any other.
TEST_F(SigningTest, SigningRunsOffTheWindowAndCancelLeavesNoSignature) {
    cmstest::Key key = cmstest::MakeKey();
    Provision(key.get(), "Device Signer", "signer", "Signer");
    const std::string source = files / "large.bin";
    for (const bool detached : {true, false}) {
        SCOPED_TRACE(detached ? "detached" : "enveloping");
        // Detached signs 4 GiB (4 << 30 bytes). Enveloping signs exactly the largest accepted
        // size, which must pass the limit check and start signing.
        cmstest::WriteLargeFile(source, detached ? uint64_t(4) << 30 : MaxEnvelopedFileSize());
        bool offeredCancel = false;
        OpenSigning([&](CSignfileDlg& d) {
            ChoosePath(d.m_sourcePicker, source);
            Tick(d.m_detachedCheck, detached);
            // The callback runs while the signing job is under way and gets its progress dialog.
            // Pressing Cancel there is meant to stop the job before it finishes.
            qorvtest::WhileTheNextJobRuns(d, [&](wxGenericProgressDialog* progress) {
                ASSERT_NE(progress, nullptr);
                offeredCancel = progress->FindWindow(wxID_CANCEL) != nullptr;
                qorvtest::Press(*progress, wxID_CANCEL);
            });
            // A script with no expected boxes: a cancelled signing is to end without a message.
            qorvtest::DialogScript nothingToTell;
            qorvtest::Press(d, CSignfileDlg::ID_SIGN);
        });
        EXPECT_TRUE(offeredCancel);
        // No partial signature is left behind after the cancel.
        EXPECT_FALSE(std::filesystem::exists(source + (detached ? ".p7s" : ".p7m")));
    }
}

// After the signing and its box the keyboard works the dialog again: Sign has the focus back,
// so that Escape closes the dialog.
TEST_F(SigningTest, SignHasTheFocusBackAfterTheSigningAndItsBox) {
    cmstest::Key key = cmstest::MakeKey();
    Provision(key.get(), "Device Signer", "signer", "Signer");
    const std::string source = files / "data.bin";
    cmstest::WriteFile(source, BinaryContent());
    wxWindow* sign = nullptr;
    wxWindow* focused = nullptr;
    std::vector<MessageBoxRecord> boxes;
    OpenSigning([&](CSignfileDlg& d) {
        ChoosePath(d.m_sourcePicker, source);
        sign = d.FindWindow(CSignfileDlg::ID_SIGN);
        // Sign gets the focus before it is pressed, as it would when activated from the keyboard.
        sign->SetFocus();
        qorvtest::DialogScript signing;
        signing.ExpectMessageBox();
        qorvtest::Press(d, CSignfileDlg::ID_SIGN);
        boxes = signing.boxes();
        // Read inside act, while the dialog is still open and after the success box is gone.
        focused = qorvtest::FocusWithin(d);
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Successfully signed the file.");
    EXPECT_EQ(focused, sign);
}

// A file too large for an enveloping signature that could be verified is refused before the
// signing starts, with the advice to sign it detached: the device is not used.
TEST_F(SigningTest, AFileTooLargeToEnvelopIsRefusedBeforeTheSigningStarts) {
    cmstest::Key key = cmstest::MakeKey();
    Provision(key.get(), "Device Signer", "signer", "Signer");
    const std::string source = files / "large.bin";
    // One byte over the enveloping limit.
    cmstest::WriteLargeFile(source, MaxEnvelopedFileSize() + 1);
    std::vector<MessageBoxRecord> boxes;
    std::string calls;
    OpenSigning([&](CSignfileDlg& d) {
        ChoosePath(d.m_sourcePicker, source);
        Tick(d.m_detachedCheck, false);
        // The call log is cleared after the dialog has listed its certificates, so only the calls
        // made by the Sign press are recorded.
        sim.control("calls clear");
        qorvtest::DialogScript signing;
        signing.ExpectMessageBox();
        qorvtest::Press(d, CSignfileDlg::ID_SIGN);
        boxes = signing.boxes();
        calls = sim.control("calls");
    });
    // An empty log means the device was not used for the refused signing.
    EXPECT_EQ(calls, "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message,
              "Failed to sign: \nThe file to sign is too large for an enveloping signature: the "
              "signature holds the file and its own parts (the signer's certificate, the signed "
              "attributes, headers) and may have at most 512 MiB, which leaves at most 511 MiB "
              "for the file, less with a very large certificate. Sign large files with a "
              "detached signature.\n");
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_FALSE(std::filesystem::exists(source + ".p7m"));
}

TEST_F(SigningTest, TheEngineDrivesTheModuleTheProgramLoaded) {
    // A resources directory with the engine but without a module of that fixed name: the
    // signature still comes from the module in use.
    cmstest::TempDir prefix;
    // A fake install prefix whose resources directory has only the engine linked in, with no
    // libqorv.so.
    const std::string resources = prefix / ("share/" + wxTheApp->GetAppName().utf8_string());
    std::filesystem::create_directories(resources);
    // read_symlink throws unless kResources/pkcs11.dll is itself a symlink; the link made here
    // points to the same target.
    std::filesystem::create_symlink(std::filesystem::read_symlink(kResources + "/pkcs11.dll"),
                                    resources + "/pkcs11.dll");
    const wxString installPrefix = wxStandardPaths::Get().GetInstallPrefix();
    // The previous prefix is saved so it can be restored for later tests.
    wxStandardPaths::Get().SetInstallPrefix(wxString::FromUTF8(prefix.Path()));

    cmstest::Key key = cmstest::MakeKey();
    Provision(key.get(), "Device Signer", "signer", "Signer");
    cmstest::WriteFile(files / "data.bin", BinaryContent());
    const std::vector<MessageBoxRecord> boxes = Sign(files / "data.bin", true);
    // Restored before the ASSERT, so that a failing assertion cannot leave the fake prefix set for
    // the rest of the run.
    wxStandardPaths::Get().SetInstallPrefix(installPrefix);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "Successfully signed the file.");
    EXPECT_TRUE(OpensslVerifies(files / "data.bin.p7s", files / "data.bin", true));
}

TEST_F(SigningTest, NothingIsSignedWhileTheProgramHoldsTheModule) {
    cmstest::Key key = cmstest::MakeKey();
    Provision(key.get(), "Device Signer", "signer", "Signer");
    cmstest::WriteFile(files / "data.bin", BinaryContent());
    std::vector<MessageBoxRecord> boxes;
    {
        // Holding the module for the scope. The dialog still opens and lists, since boxes are only
        // collected inside act; it is the Sign press that reports the device busy.
        CryptokiBracket held;  // as another operation of the program would
        boxes = Sign(files / "data.bin", true);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, "The device is in use by another operation.");
    EXPECT_FALSE(std::filesystem::exists(files / "data.bin.p7s"));
}

// Certificates that share an ID, as import allows: the one chosen in the dialog is the one
// the signature carries, as OpenSSL reads it.
TEST_F(SigningTest, TheSignatureCarriesTheCertificateChosen) {
    cmstest::Key key = cmstest::MakeKey();
    Provision(key.get(), "First", "03", "first");
    cmstest::Cert second =
        cmstest::MakeCert({{{"CN", "Second"}}}, key.get(), caCert.get(), caKey.get());
    // Same ID "03" and same key, but with no key passed, so only the second certificate is
    // written.
    ASSERT_TRUE(cmstest::WriteToToken(kResources + "/libqorv.so", sim.slotOf(kSerial), kPin, "03",
                                      "second", second.get(), nullptr, dir.Path()));
    cmstest::WriteFile(files / "data.bin", BinaryContent());
    // "second" is chosen first, so a pass cannot come from simply taking the first or the default
    // entry.
    for (const char* chosen : {"second", "first"}) {
        SCOPED_TRACE(chosen);
        std::vector<MessageBoxRecord> boxes;
        OpenSigning([&](CSignfileDlg& d) {
            // The entry is selected by its label; the ASSERT fails if no entry has that label.
            ASSERT_TRUE(d.m_certificateCtrl->SetStringSelection(chosen));
            ChoosePath(d.m_sourcePicker, files / "data.bin");
            qorvtest::DialogScript signing;
            signing.ExpectMessageBox();
            qorvtest::Press(d, CSignfileDlg::ID_SIGN);
            boxes = signing.boxes();
        });
        ASSERT_FALSE(boxes.empty());
        // back() checks the last box, so the check holds even if other boxes came first.
        EXPECT_EQ(boxes.back().message, "Successfully signed the file.");
        ASSERT_TRUE(Shell("openssl pkcs7 -inform DER -print_certs -noout -in " +
                              Quote(files / "data.bin.p7s"),
                          dir / "certs.txt"));
        const std::string subject = std::string("subject=CN = ") +
                                    (std::string(chosen) == "first" ? "First" : "Second") + "\n";
        // The exact printout requires a single certificate in the signature: the chosen one,
        // issued by the test CA.
        EXPECT_EQ(cmstest::ReadFile(dir / "certs.txt"), subject + "issuer=CN = Signing CA\n\n");
        // Removed so that the next round's proposed destination is free and no overwrite prompt
        // appears.
        std::filesystem::remove(files / "data.bin.p7s");
    }
}

// The selected device as a dialog sees it, with a password known already: its token's
// information as a device list read it.
struct FakeDevice : ISelectedDevice {
    // The token information is read once while a CryptokiBracket holds the module, the same way
    // the other uses in this document are bracketed.
    FakeDevice(CK_SLOT_ID slot, std::string password) : slot(slot), password(std::move(password)) {
        const CryptokiBracket module;
        EXPECT_EQ(g_pFunctionList->C_GetTokenInfo(slot, &token), CKR_OK);
    }
    CK_SLOT_ID GetSelectedSlot() const override { return slot; }
    CK_TOKEN_INFO GetSelectedTokenInfo() const override { return token; }
    // Records the window the prompt would be shown over, and returns the known password without
    // prompting.
    const std::string& GetUserPassword(wxWindow* parent) override {
        askedOver = parent;
        return password;
    }
    // Does nothing, so a refused password stays as it is.
    void ForgetRefusedPassword(CK_RV) override {}
    bool ConfirmSelectedDevice() override { return true; }

    CK_SLOT_ID slot;
    CK_TOKEN_INFO token = {};
    std::string password;
    wxWindow* askedOver = nullptr;
};

// The dialog lists and signs for the device it is given, whatever window it is opened over.
TEST_F(SigningTest, TheDialogSignsForTheDeviceItIsGivenOverAnyWindow) {
    cmstest::Key key = cmstest::MakeKey();
    Provision(key.get(), "Device Signer", "signer", "Signer");
    cmstest::WriteFile(files / "data.bin", BinaryContent());
    FakeDevice device(sim.slotOf(kSerial), kPin);
    // A separate top-level frame, destroyed with Destroy after the dialog's scope has ended.
    auto* other = new wxFrame(nullptr, wxID_ANY, "Another window");
    {
        CSignfileDlg dialog(device, other, 10000, "Sign file");
        // Listing asks for the password over the dialog's parent.
        EXPECT_TRUE(dialog.ListCertificates());
        EXPECT_EQ(device.askedOver, other);
        ChoosePath(dialog.m_sourcePicker, files / "data.bin");
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        qorvtest::Press(dialog, CSignfileDlg::ID_SIGN);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message, "Successfully signed the file.");
        // Signing asks over the dialog itself.
        EXPECT_EQ(device.askedOver, &dialog);
    }
    other->Destroy();
    EXPECT_TRUE(OpensslVerifies(files / "data.bin.p7s", files / "data.bin", true));
}

TEST_F(SigningTest, ATokenWithoutCertificatesIsTold) {
    // Nothing is provisioned, so the token holds no certificates. The password is still asked
    // before the error appears. Command is called directly, so passwordKnown is left unchanged.
    qorvtest::DialogScript script;
    script.ExpectPassword(kPin).ExpectMessageBox();
    opened.Command(wxEVT_MENU, CMainWindow::ID_SIGN_FILE);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].message, "No valid certificates found on device.");
    EXPECT_EQ(script.boxes()[0].caption, "Error");
}

// The certificates the token returns last cannot be read: the others are still offered.
std::vector<CK_OBJECT_HANDLE> g_found;

CK_RV FindRecording(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE* handles, CK_ULONG max,
                    CK_ULONG* count) {
    // Forwards to the real function and keeps the handles it returned. Each call replaces what the
    // previous call kept.
    const CK_RV rv = qorvtest::SwappedFunctions::real()->C_FindObjects(s, handles, max, count);
    g_found.assign(handles, handles + *count);
    return rv;
}

CK_RV ReadFailingForTheLast(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* t,
                            CK_ULONG n) {
    // Fails only for the last handle of the latest batch; every other read goes to the real
    // function.
    if (!g_found.empty() && object == g_found.back())
        return CKR_FUNCTION_FAILED;
    return qorvtest::SwappedFunctions::real()->C_GetAttributeValue(s, object, t, n);
}

TEST_F(SigningTest, AnUnreadableCertificateDoesNotHideTheOthers) {
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        cmstest::Key key = cmstest::MakeKey();
        Provision(key.get(), name, name, name);
    }
    wxArrayString offered;
    {
        // The replacements hold for this scope only. The lambda captures nothing, and both
        // functions use g_found.
        const qorvtest::SwappedFunctions failing([](CK_FUNCTION_LIST& list) {
            list.C_FindObjects = FindRecording;
            list.C_GetAttributeValue = ReadFailingForTheLast;
        });
        OpenSigning([&](CSignfileDlg& d) { offered = d.m_certificateCtrl->GetStrings(); });
    }
    // All three certificates came back in a single batch, so exactly one of them was unreadable.
    ASSERT_EQ(g_found.size(), 3u);
    EXPECT_EQ(offered.size(), 2u) << "the two readable certificates are offered";
}

// Each call is a round trip to a real device: a certificate's ID and label take two reads.
TEST_F(SigningTest, ReadsEachCertificateInTwoCalls) {
    for (const char* name : {"Alpha", "Beta", "Gamma"}) {
        cmstest::Key key = cmstest::MakeKey();
        Provision(key.get(), name, name, name);
    }
    // Cleared after provisioning, so the counts cover only the command's listing.
    sim.control("calls clear");
    wxArrayString offered;
    OpenSigning([&](CSignfileDlg& d) { offered = d.m_certificateCtrl->GetStrings(); });
    EXPECT_EQ(offered.size(), 3u);
    // Two C_GetAttributeValue calls per certificate: 3 certificates give 6 calls.
    EXPECT_EQ(sim.calls("C_GetAttributeValue"), 2u * 3);
}

TEST_F(SigningTest, PasswordsTheTokenRefusesEndTheCommand) {
    cmstest::Key key = cmstest::MakeKey();
    Provision(key.get(), "Device Signer", "signer", "Signer");
    qorvtest::DialogScript wrong;
    // A wrong password ends the command after the login box. Since Command is called directly,
    // passwordKnown stays false.
    wrong.ExpectPassword("wrongpass").ExpectMessageBox();
    opened.Command(wxEVT_MENU, CMainWindow::ID_SIGN_FILE);
    ASSERT_EQ(wrong.boxes().size(), 1u);
    EXPECT_EQ(wrong.boxes()[0].message,
              "Failed to login, incorrect password\nWrong user passwords have been entered: too "
              "many in a row lock the user password.");

    // A cached password that the token refuses later is reported and forgotten.
    OpenSigning([](CSignfileDlg&) {});
    // The next C_Login fails with the injected code. Only the cached password is used here, so no
    // prompt is expected.
    sim.control("inject C_Login 0xa0");
    qorvtest::DialogScript refused;
    refused.ExpectMessageBox();
    opened.Command(wxEVT_MENU, CMainWindow::ID_SIGN_FILE);
    ASSERT_EQ(refused.boxes().size(), 1u);
    EXPECT_EQ(refused.boxes()[0].message,
              "Failed to enumerate device certificates: \nQorv Login failed.\n");
    // The next opening expects the prompt again, which shows the refused password was dropped.
    passwordKnown = false;
    OpenSigning([](CSignfileDlg&) {});

    // One the token refuses when the signing logs in is forgotten too.
    cmstest::WriteFile(files / "data.bin", BinaryContent());
    std::vector<MessageBoxRecord> boxes;
    OpenSigning([&](CSignfileDlg& d) {
        ChoosePath(d.m_sourcePicker, files / "data.bin");
        // Injected after the listing has already logged in, so the failure hits the signing's own
        // login.
        sim.control("inject C_Login 0xa0");
        qorvtest::DialogScript signing;
        signing.ExpectMessageBox();
        qorvtest::Press(d, CSignfileDlg::ID_SIGN);
        boxes = signing.boxes();
    });
    ASSERT_EQ(boxes.size(), 1u);
    // rfind at position 0 checks that the message starts with this text; anything after it is
    // allowed.
    EXPECT_EQ(boxes[0].message.rfind("Failed to sign: \nQorv Login failed.\n", 0), 0u)
        << boxes[0].message;
    EXPECT_FALSE(std::filesystem::exists(files / "data.bin.p7s"));
    passwordKnown = false;
    // Again the prompt must come back, showing the password refused at signing time was forgotten
    // too.
    OpenSigning([](CSignfileDlg&) {});
}

}  // namespace
