// The Tools menu's key commands end to end against the simulated device: the forms are
// filled in as the user would, and what the commands leave is checked on the token through
// PKCS#11 and in the files with OpenSSL.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <optional>
#include <sys/stat.h>
#include <vector>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "certrequestdlg.h"
#include "cryptoutils.h"
#include "file_size_limit.h"
#include "generateeckeypairdlg.h"
#include "generatersakeypairdlg.h"
#include "generatesymmetrickeydlg.h"
#include "key_dialog_helpers.h"
#include "main_window_helpers.h"
#include "objectidentitydlg.h"
#include "openssl_util.h"
#include "qorv.h"
#include "stand_in_server.h"
#include "nth_call_fails.h"
#include "swapped_functions.h"
#include "token_view.h"
#include "worker_helpers.h"

namespace {

using qorvtest::kTokenRead;

using qorvtest::SimDevice;
using qorvtest::TokenView;

// The user password typed at every prompt for it. Each successful command here shows that the
// simulated device accepts it.
const char* const kPin = "userpass1";

// The bytes are copied as they are, so that OpenSSL's results compare with TokenView attribute
// values.
std::string ToString(const ossl::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The permission bits a new file of `mode` gets.
mode_t CreatedMode(mode_t mode) {
    // umask can only be read by setting it, so it is set to 0 and then restored at once. For
    // example, 0644 under a mask of 022 stays 0644, and under 077 it becomes 0600.
    const mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

// Members are built in declaration order and destroyed in reverse: HOME first, then the device,
// then the window, which goes first.
class KeyCommandsTest : public testing::Test {
protected:
    // TearDown runs before the members are destroyed, so workers are finished while the window and
    // the device still exist.
    void TearDown() override { qorvtest::FinishWorkers(); }

    // Runs the menu command `id`.
    void Run(int id) { window.Command(wxEVT_MENU, id); }
    // Every file a test writes lives in its temporary HOME and goes with it.
    std::string Path(const std::string& name) const { return env.home() + "/" + name; }
    // The window asks for the user password once, for the first command that needs it.
    void ExpectUserPassword(qorvtest::DialogScript& dialogs) {
        // The window remembers the password after the first command. Queuing it again would leave
        // an unmet expectation, which fails the test.
        if (!m_passwordGiven)
            dialogs.ExpectPassword(kPin);
        m_passwordGiven = true;
    }
    // A key import's form filled in as "imported" under `id`, the key file's password and the
    // user password.
    void FillImport(qorvtest::DialogScript& dialogs, const std::string& id, const std::string& keyPassword) {
        // The queue follows the order the import shows them in: the identity form, then the key
        // file's password, then the user password if not yet given.
        dialogs.Run<CObjectIdentityDlg>([id](CObjectIdentityDlg& d) {
            EXPECT_EQ(d.m_introText->GetLabel(), "Enter a label and ID for the imported key.");
            d.m_labelCtrl->SetValue("imported");
            d.m_idCtrl->SetValue(wxString::FromUTF8(id));
            qorvtest::Press(d, wxID_OK);
        });
        dialogs.ExpectPassword(keyPassword);
        ExpectUserPassword(dialogs);
    }

    // Declared first, so HOME is redirected before the device and the window are made.
    qorvtest::TestEnv env;
    SimDevice sim;
    qorvtest::OpenedWindow window;

private:
    // A new fixture is made for each test, so each test starts with the password not given.
    bool m_passwordGiven = false;
};

// --- key generation -------------------------------------------------------------------

TEST_F(KeyCommandsTest, RsaKeyPairsAreMadeAsChosenAndTheirPublicKeySaved) {
    // Each case has its own ID, so both key pairs stay on the token side by side.
    const struct {
        int bits;
        const char* label;
        const char* id;
        bool isPrivate, extractable;
    } cases[] = {
        {1024, "rsa1", "01", true, false},
        {2048, "rsa2", "r2", false, true},
    };
    window.window->Show();  // the progress dialog is application-modal
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string pemPath = Path(std::string(c.label) + ".pem");
        std::vector<seams::FilePrompt> asked;
        // Each command's single save prompt is answered with this case's path and recorded.
        env.AnswerFilePrompts(wxString::FromUTF8(pemPath), &asked);
        qorvtest::DialogScript dialogs;
        dialogs.Run<CGenerateKeyPairDlg>([&c](CGenerateKeyPairDlg& d) {
            d.m_keySizeCtrl->SetValue(c.bits);
            d.m_labelCtrl->SetValue(c.label);
            d.m_idCtrl->SetValue(c.id);
            d.m_privateCtrl->SetValue(c.isPrivate);
            d.m_extractableCtrl->SetValue(c.extractable);
            qorvtest::Press(d, wxID_OK);
        });
        ExpectUserPassword(dialogs);
        Run(CMainWindow::ID_GENERATE_RSA);
        // Waits for any worker the command started before the file and the token are read.
        qorvtest::FinishWorkers();
        wxTheApp->ProcessIdle();  // the closed progress dialog goes before the next command

        // Exactly one prompt per command: the save of the public key.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].message, "Save the public key PEM file");
        EXPECT_EQ(asked[0].wildcard, "PEM files (*.pem)|*.pem");
        EXPECT_EQ(asked[0].style, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        const std::string pem = qorvtest::ReadFile(pemPath);
        const ossl::Key saved = ossl::ReadPublicKeyPem(pem);
        ASSERT_TRUE(saved);
        EXPECT_EQ(pem, ossl::PublicKeyPem(saved.get())) << "the PEM as the token gave it, nothing more";
        struct stat st{};
        ASSERT_EQ(stat(pemPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, CreatedMode(0644)) << "a public key is readable by all";
        // The saved key's size is the one set in the spin control: 1024, then 2048.
        EXPECT_EQ(EVP_PKEY_get_bits(saved.get()), c.bits);
        TokenView token(sim);
        // Both halves of the pair carry the ID typed in the form.
        const auto priv = token.Find(CKO_PRIVATE_KEY, c.id);
        const auto pub = token.Find(CKO_PUBLIC_KEY, c.id);
        ASSERT_EQ(priv.size(), 1u);
        ASSERT_EQ(pub.size(), 1u);
        EXPECT_EQ(token.Bytes(priv[0], CKA_LABEL), c.label);
        // Comparing moduli ties the saved PEM to the token's own public key.
        EXPECT_EQ(token.Bytes(pub[0], CKA_MODULUS), ToString(ossl::Modulus(saved.get())));
        EXPECT_EQ(token.Flag(priv[0], CKA_PRIVATE), c.isPrivate);
        EXPECT_EQ(token.Flag(priv[0], CKA_EXTRACTABLE), c.extractable);
        // The private key is sensitive in every case, although the form offers no choice for it.
        EXPECT_TRUE(token.Flag(priv[0], CKA_SENSITIVE));
    }
}

// The worker's failure carries the token's answer: a refused password is not tried again.
TEST_F(KeyCommandsTest, ARefusedPasswordEndsTheRsaCommandAndIsForgotten) {
    window.window->Show();  // the progress dialog is application-modal
    env.AnswerFilePrompts("");  // a key that was made after all is not saved
    const auto submit = [](CGenerateKeyPairDlg& d) {
        d.m_labelCtrl->SetValue("rsa");
        d.m_idCtrl->SetValue("r1");
        qorvtest::Press(d, wxID_OK);
    };
    {
        // The password is given once up front, so the window holds it when the next command runs.
        qorvtest::DialogScript dialogs;
        ExpectUserPassword(dialogs);
        window.window->GetUserPassword(window.window);
    }
    {
        qorvtest::DialogScript dialogs;
        dialogs.Run<CGenerateKeyPairDlg>(submit).ExpectMessageBox();
        // The simulated device is told, through its control channel, to answer C_Login with the
        // injected code.
        sim.control("inject C_Login 0xa0");
        Run(CMainWindow::ID_GENERATE_RSA);
        qorvtest::FinishWorkers();
        EXPECT_EQ(dialogs.boxes().at(0).message.utf8_string(), "Qorv Login failed.");
    }
    // The closed progress dialog is cleared away before the next command starts.
    wxTheApp->ProcessIdle();
    qorvtest::DialogScript dialogs;
    // A password prompt appearing again shows that the refused password was forgotten. Cancelling
    // it ends the command.
    dialogs.Run<CGenerateKeyPairDlg>(submit).ExpectPassword("", wxID_CANCEL);
    // The device's call log is emptied, so that only this command's calls are compared.
    sim.control("calls clear");
    Run(CMainWindow::ID_GENERATE_RSA);
    EXPECT_EQ(sim.control("calls"), kTokenRead) << "nothing reached the token";
    EXPECT_TRUE(TokenView(sim).Find(CKO_PRIVATE_KEY).empty());
}

// A key that is not saved is told, unless the user chose not to save it; the key stays in
// the token, and a file that cannot be replaced stays as it was.
TEST_F(KeyCommandsTest, AnRsaPublicKeyThatIsNotSavedSaysSo) {
    struct Case {
        const char* name;
        std::string path;  // the answer to the file prompt; empty: cancelled
        bool diskFull;     // the disk fills up as the key is written
        bool told;         // "Unable to save to file."
    };
    // A file that already exists, which the full-disk case tries to replace. Its old text is
    // checked at the end.
    const std::string kept = Path("kept.pem");
    const std::string old = "-----BEGIN PUBLIC KEY-----\nthe key saved last week\n";
    qorvtest::WriteFile(kept, old);
    const Case cases[] = {
        {"cancelled", "", false, false},
        {"unwritable", "/nonexistent/dir/key.pem", false, true},
        {"full", kept, true, true},
    };
    window.window->Show();  // the progress dialog is application-modal
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is armed from inside the save prompt, so it applies only from the save onward.
        // It is reset as soon as the command returns.
        std::optional<FileSizeLimit> full;
        // c and full are captured by reference and both outlive Run.
        seams::promptForFile = [&c, &full](const seams::FilePrompt&) {
            if (c.diskFull)
                full.emplace(10);
            return wxString::FromUTF8(c.path);
        };
        qorvtest::DialogScript dialogs;
        dialogs.Run<CGenerateKeyPairDlg>([&c](CGenerateKeyPairDlg& d) {
            d.m_labelCtrl->SetValue(c.name);
            d.m_idCtrl->SetValue(c.name);
            qorvtest::Press(d, wxID_OK);
        });
        ExpectUserPassword(dialogs);
        // Only the unwritable and full cases expect the error box. A cancelled save is the user's
        // choice and is not reported.
        if (c.told)
            dialogs.ExpectMessageBox();
        Run(CMainWindow::ID_GENERATE_RSA);
        full.reset();
        ASSERT_EQ(dialogs.boxes().size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(dialogs.boxes()[0].message, "Unable to save to file.");
            EXPECT_EQ(dialogs.boxes()[0].caption, "Error");
        }
        // The key stays on the token in all three cases, whatever happened to the file.
        EXPECT_EQ(TokenView(sim).Find(CKO_PRIVATE_KEY, c.name).size(), 1u);
        wxTheApp->ProcessIdle();
    }
    // The full-disk case wrote to kept, yet kept must still hold its old text, and no file with
    // the writer's temporary prefix may be left in HOME.
    EXPECT_EQ(qorvtest::ReadFile(kept), old);
    for (const auto& entry : std::filesystem::directory_iterator(env.home()))
        EXPECT_EQ(entry.path().filename().string().rfind(".qorv-manager-write.", 0),
                  std::string::npos)
            << "a temporary file is left behind: " << entry.path();
}

// family is the curve family's entry and sizeEntry the size list's entry. Together they must give
// the named curve: (0,3) gives secp384r1, (1,2) secp256k1 and (2,2) brainpoolP512r1.
TEST_F(KeyCommandsTest, EcKeyPairsAreMadeOnTheChosenCurve) {
    const struct {
        int family, sizeEntry;
        const char* curve;
        const char* label;
        const char* id;
        bool isPrivate, extractable;
    } cases[] = {
        {0, 3, "secp384r1", "ec1", "e1", true, false},
        {1, 2, "secp256k1", "my key", "e-2", false, true},
        {2, 2, "brainpoolP512r1", "ec3", "\xc3\xa9" "3", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curve);
        qorvtest::DialogScript dialogs;
        dialogs.Run<CGenerateECKeyPairDlg>([&c](CGenerateECKeyPairDlg& d) {
            // The family is chosen first and the size entry set after it, the same order a user
            // would follow.
            qorvtest::Choose(d.m_curveCtrl, c.family);
            d.m_keySizeCtrl->SetSelection(c.sizeEntry);
            wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_LABEL), wxTextCtrl)
                ->SetValue(wxString::FromUTF8(c.label));
            wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_KEY_ID), wxTextCtrl)
                ->SetValue(wxString::FromUTF8(c.id));
            d.m_privateCtrl->SetValue(c.isPrivate);
            d.m_extractableCtrl->SetValue(c.extractable);
            qorvtest::Press(d, wxID_OK);
        });
        ExpectUserPassword(dialogs);
        // A successful EC generation ends with a confirmation box whose caption is empty.
        dialogs.ExpectMessageBox();
        Run(CMainWindow::ID_GENERATE_EC);
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].message, "EC Key Pair generated.");
        EXPECT_EQ(dialogs.boxes()[0].caption, "");

        TokenView token(sim);
        const auto priv = token.Find(CKO_PRIVATE_KEY, c.id);
        const auto pub = token.Find(CKO_PUBLIC_KEY, c.id);
        ASSERT_EQ(priv.size(), 1u);
        ASSERT_EQ(pub.size(), 1u);
        // CKA_EC_PARAMS must hold exactly the curve's encoded OID as OpenSSL gives it.
        EXPECT_EQ(token.Bytes(pub[0], CKA_EC_PARAMS), ToString(ossl::CurveOid(c.curve)));
        EXPECT_EQ(token.Bytes(priv[0], CKA_LABEL), c.label);
        EXPECT_EQ(token.Flag(priv[0], CKA_PRIVATE), c.isPrivate);
        EXPECT_EQ(token.Flag(priv[0], CKA_EXTRACTABLE), c.extractable);
        EXPECT_TRUE(token.Flag(priv[0], CKA_SENSITIVE));
    }
}

// Size entry 0 must give a 16-byte AES key and entry 1 a 32-byte one, read back as CKA_VALUE_LEN.
TEST_F(KeyCommandsTest, SymmetricKeysTakeTheExtractableChoice) {
    const struct {
        int sizeEntry;
        CK_ULONG bytes;
        const char* id;
        bool isPrivate, extractable;
    } cases[] = {
        {0, 16, "s1", true, false},
        {1, 32, "s2", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        qorvtest::DialogScript dialogs;
        dialogs.Run<CGenerateSymmetricKeyDlg>([&c](CGenerateSymmetricKeyDlg& d) {
            qorvtest::Choose(d.m_keySizeCtrl, c.sizeEntry);
            d.m_labelCtrl->SetValue("aes");
            d.m_idCtrl->SetValue(c.id);
            d.m_privateCtrl->SetValue(c.isPrivate);
            d.m_extractableCtrl->SetValue(c.extractable);
            qorvtest::Press(d, wxID_OK);
        });
        ExpectUserPassword(dialogs);
        dialogs.ExpectMessageBox();
        Run(CMainWindow::ID_GENERATE_SYMMETRIC);
        EXPECT_EQ(dialogs.boxes().at(0).message, "Key generated.");

        TokenView token(sim);
        const auto keys = token.Find(CKO_SECRET_KEY, c.id);
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(token.Number(keys[0], CKA_KEY_TYPE), CKK_AES);
        EXPECT_EQ(token.Number(keys[0], CKA_VALUE_LEN), c.bytes);
        EXPECT_EQ(token.Bytes(keys[0], CKA_LABEL), "aes");
        EXPECT_EQ(token.Flag(keys[0], CKA_PRIVATE), c.isPrivate);
        EXPECT_EQ(token.Flag(keys[0], CKA_EXTRACTABLE), c.extractable);
        EXPECT_TRUE(token.Flag(keys[0], CKA_SENSITIVE));
    }
}

// What the window showed while the token made a key.
struct SeenWhileGenerating {
    bool windowWentOn = false;  // it handled events meanwhile
    wxString progress;          // the progress dialog's message
    bool offersCancel = false;
};

// A global, because the swapped PKCS#11 entries are plain C function pointers and cannot capture
// anything.
std::vector<SeenWhileGenerating> g_seen;

// Called from inside the token call. It records the progress dialog's message and Cancel button as
// seen while that call waits.
void LookWhileGenerating() {
    SeenWhileGenerating seen;
    seen.windowWentOn = qorvtest::WhileThisCallWaits([&seen] {
        if (const wxGenericProgressDialog* progress = qorvtest::ShownProgressDialog()) {
            seen.progress = progress->GetMessage();
            seen.offersCancel = progress->FindWindow(wxID_CANCEL) != nullptr;
        }
    });
    g_seen.push_back(seen);
}

// Looks at the window first, then hands every argument unchanged to the real function, so the key
// is still made.
CK_RV GenerateKeyPairLooking(CK_SESSION_HANDLE s, CK_MECHANISM* mechanism,
                             CK_ATTRIBUTE* publicTemplate, CK_ULONG publicCount,
                             CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount,
                             CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) {
    LookWhileGenerating();
    return qorvtest::SwappedFunctions::real()->C_GenerateKeyPair(
        s, mechanism, publicTemplate, publicCount, privateTemplate, privateCount, publicKey,
        privateKey);
}

// The same as above, for the single-key call used by the symmetric command.
CK_RV GenerateKeyLooking(CK_SESSION_HANDLE s, CK_MECHANISM* mechanism, CK_ATTRIBUTE* keyTemplate,
                         CK_ULONG count, CK_OBJECT_HANDLE* key) {
    LookWhileGenerating();
    return qorvtest::SwappedFunctions::real()->C_GenerateKey(s, mechanism, keyTemplate, count, key);
}

// The token makes EC and AES keys off the window, under the progress dialog, which offers no
// Cancel (the key would be made all the same).
TEST_F(KeyCommandsTest, EcAndSymmetricKeysAreMadeOffTheWindow) {
    const struct {
        const char* name;
        int command;
        std::function<void(qorvtest::DialogScript&)> form;
        const char* message;
    } cases[] = {
        {"EC", CMainWindow::ID_GENERATE_EC,
         [](qorvtest::DialogScript& dialogs) {
             dialogs.Run<CGenerateECKeyPairDlg>(qorvtest::SubmitEcKeyForm);
         },
         "EC Key Pair generated."},
        {"symmetric", CMainWindow::ID_GENERATE_SYMMETRIC,
         [](qorvtest::DialogScript& dialogs) {
             dialogs.Run<CGenerateSymmetricKeyDlg>([](CGenerateSymmetricKeyDlg& d) {
                 d.m_labelCtrl->SetValue("aes");
                 d.m_idCtrl->SetValue("s1");
                 qorvtest::Press(d, wxID_OK);
             });
         },
         "Key generated."},
    };
    // The swap lasts for the whole loop, so both commands go through the looking functions.
    const qorvtest::SwappedFunctions looking([](CK_FUNCTION_LIST& list) {
        list.C_GenerateKeyPair = GenerateKeyPairLooking;
        list.C_GenerateKey = GenerateKeyLooking;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case because g_seen is shared across cases and tests.
        g_seen.clear();
        qorvtest::DialogScript dialogs;
        c.form(dialogs);
        ExpectUserPassword(dialogs);
        dialogs.ExpectMessageBox();
        Run(c.command);
        EXPECT_EQ(dialogs.boxes().at(0).message, c.message);
        // Exactly one generation call per command, and so one look.
        ASSERT_EQ(g_seen.size(), 1u);
        EXPECT_TRUE(g_seen[0].windowWentOn) << "the window waited with the token";
        EXPECT_EQ(g_seen[0].progress, "Please wait while the key is being generated...");
        EXPECT_FALSE(g_seen[0].offersCancel);
    }
}

// A failure without a reason of its own shows its code; a refused password is forgotten,
// so the next command asks for it again instead of retrying it.
TEST_F(KeyCommandsTest, FailedGenerationsSayWhyAndForgetARefusedPassword) {
    {
        // The password is given first, so that the second case's login refusal applies to a
        // remembered password.
        qorvtest::DialogScript dialogs;
        dialogs.ExpectPassword(kPin);
        window.window->GetUserPassword(window.window);
    }
    const struct {
        const char* injection;  // null: the generation's C_Initialize fails
        const char* message;
    } cases[] = {
        {nullptr, "Failed to generate EC Key Pair: CKR_DEVICE_ERROR (0x30)"},
        {"inject C_Login 0xa0", "Failed to generate EC Key Pair: Qorv Login failed."},
    };
    for (const auto& c : cases) {
        qorvtest::DialogScript dialogs;
        // Each case expects a single error box and no password prompt, since the password is
        // remembered.
        dialogs.Run<CGenerateECKeyPairDlg>(qorvtest::SubmitEcKeyForm).ExpectMessageBox();
        if (c.injection)
            sim.control(c.injection);
        // The first C_Initialize is the one that finds the device before its password is used.
        const qorvtest::NthCallFails failing(qorvtest::NthCallFails::kInitialize,
                                             c.injection ? 0 : 2, CKR_DEVICE_ERROR);
        Run(CMainWindow::ID_GENERATE_EC);
        // A failure with no reason of its own shows its code name and hex value, for example
        // CKR_DEVICE_ERROR (0x30). Otherwise the reason follows the same prefix.
        EXPECT_EQ(dialogs.boxes().at(0).message.utf8_string(), c.message);
        EXPECT_EQ(dialogs.boxes().at(0).caption, "Error");
    }
    qorvtest::DialogScript dialogs;
    // The refused login made the window forget the password, so it is asked again. Cancelling ends
    // the command before anything reaches the token.
    dialogs.Run<CGenerateECKeyPairDlg>(qorvtest::SubmitEcKeyForm)
        .ExpectPassword("", wxID_CANCEL);
    sim.control("calls clear");
    Run(CMainWindow::ID_GENERATE_EC);
    EXPECT_EQ(sim.control("calls"), kTokenRead) << "nothing reached the token";
    EXPECT_TRUE(TokenView(sim).Find(CKO_PRIVATE_KEY).empty());
}

// The key form T shown again after its ID was refused, holding the `label` and `id` typed;
// the user cancels it.
template <class T>
std::function<void(qorvtest::DialogScript&)> ShownAgainWith(const char* label, const char* id) {
    // The queued Run only checks the fields and returns without pressing, so the script cancels
    // the reopened form and the command ends.
    return [label, id](qorvtest::DialogScript& dialogs) {
        dialogs.Run<T>([label, id](T& d) {
            EXPECT_EQ(wxDynamicCast(d.FindWindow(T::ID_LABEL), wxTextCtrl)->GetValue(), label);
            EXPECT_EQ(wxDynamicCast(d.FindWindow(T::ID_KEY_ID), wxTextCtrl)->GetValue(), id);
        });
    };
}

// A key is neither made nor imported under an ID that a key of its kind has: each command
// says which key has the ID, in the words it wraps its failures in, and the token keeps its
// one key under it. A generation's form then opens again as it was filled in.
TEST_F(KeyCommandsTest, AKeyUnderAnIdThatAKeyOfItsKindHasIsRefused) {
    {
        // An EC pair under ID 01 and an AES key under ID 02 already exist, so every command below
        // collides with one of them.
        TokenView token(sim);
        token.GenerateEcKeyPair("01", "demo-ec");
        token.CreateSecret("02", "demo-aes", CKK_AES, std::string(32, 'k'));
    }
    const std::string keyFile = Path("key.pem");
    // A plain RSA key file for the import case, so the refusal comes from the ID and not from the
    // file.
    qorvtest::WriteFile(keyFile, ossl::PrivateKeyPem(ossl::NewRsaKey(1024).get()));
    env.AnswerFilePrompts(wxString::FromUTF8(keyFile));
    window.window->Show();  // the progress dialog is application-modal
    // The shared refusal text. EC generation prefixes it, import wraps it with an error code, and
    // RSA generation shows it bare.
    const char* const kPairRefusal = "A private key with the ID \"01\" is already on the token.";
    const struct {
        const char* name;
        int command;
        std::function<void(qorvtest::DialogScript&)> form;
        CK_OBJECT_CLASS cls;
        const char* id;
        std::string message;
        std::function<void(qorvtest::DialogScript&)> shownAgain;
    } cases[] = {
        {"rsa", CMainWindow::ID_GENERATE_RSA,
         [](qorvtest::DialogScript& dialogs) {
             dialogs.Run<CGenerateKeyPairDlg>([](CGenerateKeyPairDlg& d) {
                 d.m_labelCtrl->SetValue("secondrsa");
                 d.m_idCtrl->SetValue("01");
                 qorvtest::Press(d, wxID_OK);
             });
         },
         CKO_PRIVATE_KEY, "01", kPairRefusal, ShownAgainWith<CGenerateKeyPairDlg>("secondrsa", "01")},
        {"ec", CMainWindow::ID_GENERATE_EC,
         [](qorvtest::DialogScript& dialogs) {
             dialogs.Run<CGenerateECKeyPairDlg>([](CGenerateECKeyPairDlg& d) {
                 wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_LABEL), wxTextCtrl)
                     ->SetValue("second-ec");
                 wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_KEY_ID), wxTextCtrl)
                     ->SetValue("01");
                 qorvtest::Press(d, wxID_OK);
             });
         },
         CKO_PRIVATE_KEY, "01", std::string("Failed to generate EC Key Pair: ") + kPairRefusal,
         ShownAgainWith<CGenerateECKeyPairDlg>("second-ec", "01")},
        {"aes", CMainWindow::ID_GENERATE_SYMMETRIC,
         [](qorvtest::DialogScript& dialogs) {
             dialogs.Run<CGenerateSymmetricKeyDlg>([](CGenerateSymmetricKeyDlg& d) {
                 d.m_labelCtrl->SetValue("secondaes");
                 d.m_idCtrl->SetValue("02");
                 qorvtest::Press(d, wxID_OK);
             });
         },
         CKO_SECRET_KEY, "02",
         "Failed to generate Key: A secret key with the ID \"02\" is already on the token.",
         ShownAgainWith<CGenerateSymmetricKeyDlg>("secondaes", "02")},
        {"import", CMainWindow::ID_IMPORT_KEY,
         [](qorvtest::DialogScript& dialogs) {
             dialogs.Run<CObjectIdentityDlg>([](CObjectIdentityDlg& d) {
                 d.m_labelCtrl->SetValue("imported");
                 d.m_idCtrl->SetValue("01");
                 qorvtest::Press(d, wxID_OK);
             });
             // An empty password, which suits this unencrypted key file.
             dialogs.ExpectPassword("");  // the key file's
         },
         CKO_PRIVATE_KEY, "01",
         std::string("Import failed: ") + kPairRefusal + " (error code: 0x6)",
         [](qorvtest::DialogScript& dialogs) {
             dialogs.Run<CObjectIdentityDlg>([](CObjectIdentityDlg& d) {
                 EXPECT_EQ(d.m_labelCtrl->GetValue(), "imported");
                 EXPECT_EQ(d.m_idCtrl->GetValue(), "01");
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qorvtest::DialogScript dialogs;
        c.form(dialogs);
        ExpectUserPassword(dialogs);
        dialogs.ExpectMessageBox();
        if (c.shownAgain)
            c.shownAgain(dialogs);
        Run(c.command);
        qorvtest::FinishWorkers();
        wxTheApp->ProcessIdle();
        EXPECT_EQ(dialogs.boxes().at(0).message.utf8_string(), c.message);
        TokenView token(sim);
        // The token still holds exactly one key of that class under the ID. Only a private key has
        // a public partner; the secret key has none.
        EXPECT_EQ(token.Find(c.cls, c.id).size(), 1u);
        EXPECT_EQ(token.Find(CKO_PUBLIC_KEY, c.id).size(), c.cls == CKO_PRIVATE_KEY ? 1u : 0u);
    }
}

// The form shown again after its ID was refused makes the key under the ID corrected in it,
// with what else was typed.
TEST_F(KeyCommandsTest, AKeyIsMadeUnderTheIdCorrectedInTheFormShownAgain) {
    TokenView(sim).GenerateEcKeyPair("01", "demo-ec");
    window.window->Show();  // the progress dialog is application-modal
    qorvtest::DialogScript dialogs;
    dialogs.Run<CGenerateECKeyPairDlg>([](CGenerateECKeyPairDlg& d) {
        wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_LABEL), wxTextCtrl)->SetValue("ec");
        wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_KEY_ID), wxTextCtrl)->SetValue("01");
        // The curve chosen here must still be selected when the form reopens.
        qorvtest::Choose(d.m_curveCtrl, CGenerateECKeyPairDlg::BRAINPOOL_R1);
        qorvtest::Press(d, wxID_OK);
    });
    ExpectUserPassword(dialogs);
    dialogs.ExpectMessageBox();
    dialogs.Run<CGenerateECKeyPairDlg>([](CGenerateECKeyPairDlg& d) {
        EXPECT_EQ(d.m_curveCtrl->GetSelection(), CGenerateECKeyPairDlg::BRAINPOOL_R1);
        // Only the ID is changed; the label and curve typed the first time are kept.
        wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_KEY_ID), wxTextCtrl)->SetValue("02");
        qorvtest::Press(d, wxID_OK);
    });
    dialogs.ExpectMessageBox();
    Run(CMainWindow::ID_GENERATE_EC);
    qorvtest::FinishWorkers();
    wxTheApp->ProcessIdle();
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].message, "EC Key Pair generated.");
    TokenView token(sim);
    const auto made = token.Find(CKO_PRIVATE_KEY, "02");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(token.Bytes(made[0], CKA_LABEL), "ec");
    // The earlier key under 01 is untouched.
    EXPECT_EQ(token.Find(CKO_PRIVATE_KEY, "01").size(), 1u);
}

// --- certificate requests ---------------------------------------------------------------

std::string NameEntry(X509_NAME* name, int nid) {
    char text[256] = {};
    // A missing entry gives -1 and so an empty string. Longer values are cut to the 255 characters
    // the buffer holds.
    return X509_NAME_get_text_by_NID(name, nid, text, sizeof text) < 0 ? "" : text;
}

// The key is named by its ID as any form makes one: letters and digits (the RSA form), or
// any characters (the EC form, the object browser).
TEST_F(KeyCommandsTest, CsrsAreSignedByTheTokenKeyWithTheSubjectAndUsageAsked) {
    // An ID outside letters and digits, so only the EC pair made below carries it.
    const char* const kAnyCharacters = "web-1 schl\xc3\xbcssel";
    {
        CryptoUtils crypto;
        std::string error, pem;
        // The RSA pair is made directly on the token's slot, found by serial number, under ID rsa1
        // with 1024 bits.
        ASSERT_EQ(crypto.GenerateRSAKeyPair(error, sim.slotOf("QV00000000000001"), kPin, "r",
                                            "rsa1", 1024, true, false, pem),
                  CKR_OK);
        TokenView(sim).GenerateEcKeyPair(kAnyCharacters, "e");
    }
    const struct {
        const char* id;
        bool digital, certSigning, nonRepudiation;
        int usage;  // the keyUsage bits, -1 for none
    } cases[] = {
        {"rsa1", true, false, true, 0x80 | 0x40},
        {kAnyCharacters, false, false, false, -1},
        {"rsa1", true, true, true, 0x80 | 0x40 | 0x04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        // The cases reuse one path, so each request overwrites the last.
        const std::string csrPath = Path("request.csr");
        std::vector<seams::FilePrompt> asked;
        env.AnswerFilePrompts(wxString::FromUTF8(csrPath), &asked);
        qorvtest::DialogScript dialogs;
        dialogs.Run<CRequestCertDlg>([&c](CRequestCertDlg& d) {
            EXPECT_EQ(d.m_introText->GetLabel(),
                      "Please provide the details for the certificate request.");
            EXPECT_EQ(d.m_emailNote->GetLabel(), "");
            EXPECT_TRUE(d.m_keyUsageBox->IsShown());
            d.m_cnCtrl->SetValue("host.example");
            d.m_orgCtrl->SetValue("Org");
            wxDynamicCast(d.FindWindow(CRequestCertDlg::ID_ORG_UNIT), wxTextCtrl)->SetValue("Ops");
            d.m_countryCtrl->SetValue("DE");
            d.m_emailCtrl->SetValue("a@b.example");
            d.m_digitalSignatureCtrl->SetValue(c.digital);
            d.m_certSigningCtrl->SetValue(c.certSigning);
            d.m_nonRepudiationCtrl->SetValue(c.nonRepudiation);
            qorvtest::Press(d, wxID_OK);
        });
        dialogs.Run<wxTextEntryDialog>([&c](wxTextEntryDialog& prompt) {
            EXPECT_EQ(prompt.GetTitle(), "Key pair ID");
            prompt.SetValue(wxString::FromUTF8(c.id));
            qorvtest::Press(prompt, wxID_OK);  // its validator speaks
        });
        ExpectUserPassword(dialogs);
        Run(CMainWindow::ID_GENERATE_CSR);
        // A request that succeeds shows no message box.
        EXPECT_TRUE(dialogs.boxes().empty());
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].message, "Save the key CSR file");
        EXPECT_EQ(asked[0].wildcard, "CSR files (*.csr)|*.csr");
        EXPECT_EQ(asked[0].style, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);

        const ossl::Request request = ossl::ReadRequestPem(qorvtest::ReadFile(csrPath));
        ASSERT_TRUE(request);
        // Verifying with the request's own public key shows that the signature matches the key it
        // carries.
        EXPECT_EQ(X509_REQ_verify(request.get(), X509_REQ_get0_pubkey(request.get())), 1);
        X509_NAME* subject = X509_REQ_get_subject_name(request.get());
        EXPECT_EQ(NameEntry(subject, NID_commonName), "host.example");
        EXPECT_EQ(NameEntry(subject, NID_countryName), "DE");
        EXPECT_EQ(NameEntry(subject, NID_organizationName), "Org");
        EXPECT_EQ(NameEntry(subject, NID_organizationalUnitName), "Ops");
        EXPECT_EQ(NameEntry(subject, NID_pkcs9_emailAddress), "a@b.example");
        // From the cases: digital and non-repudiation give 0x80|0x40 = 0xC0; adding certificate
        // signing gives 0xC4; no box checked gives -1, meaning no usage at all.
        EXPECT_EQ(ossl::RequestKeyUsage(request.get()), c.usage);
        // Signed by the key of that ID: the request carries its public key.
        TokenView token(sim);
        const auto pub = token.Find(CKO_PUBLIC_KEY, c.id);
        ASSERT_EQ(pub.size(), 1u);
        const int keyType = EVP_PKEY_get_base_id(X509_REQ_get0_pubkey(request.get()));
        // The public key's type in the request matches the token key of that ID, RSA or EC.
        EXPECT_EQ(keyType, token.Number(pub[0], CKA_KEY_TYPE) == CKK_RSA ? EVP_PKEY_RSA
                                                                         : EVP_PKEY_EC);
    }
}

// A key ID that names no key pair is refused without writing anything, and the form opens
// again with its seven fields and key usage as they were typed, then the ID prompt with the
// ID: corrected, the request is made with them.
TEST_F(KeyCommandsTest, ACsrForAMissingKeySaysSoAndAsksAgainWithWhatWasTyped) {
    TokenView(sim).GenerateEcKeyPair("k1", "e");
    // kFields, kTyped and kNids below are parallel: entry i of each names the same subject field.
    const int kFields[] = {CRequestCertDlg::ID_COMMON_NAME, CRequestCertDlg::ID_ORGANISATION,
                           CRequestCertDlg::ID_ORG_UNIT,    CRequestCertDlg::ID_STATE,
                           CRequestCertDlg::ID_LOCALITY,    CRequestCertDlg::ID_COUNTRY,
                           CRequestCertDlg::ID_EMAIL};
    const char* const kTyped[] = {"host.example", "Org", "Ops", "Bavaria", "Munich", "DE",
                                  "a@b.example"};
    const std::string csrPath = Path("request.csr");
    std::vector<seams::FilePrompt> asked;
    env.AnswerFilePrompts(wxString::FromUTF8(csrPath), &asked);
    qorvtest::DialogScript dialogs;
    dialogs.Run<CRequestCertDlg>([&](CRequestCertDlg& d) {
        for (size_t i = 0; i < std::size(kFields); ++i)
            wxDynamicCast(d.FindWindow(kFields[i]), wxTextCtrl)->SetValue(kTyped[i]);
        d.m_certSigningCtrl->SetValue(true);
        qorvtest::Press(d, wxID_OK);
    });
    dialogs.Run<wxTextEntryDialog>([](wxTextEntryDialog& prompt) {
        EXPECT_EQ(prompt.GetValue(), "") << "a first ID starts empty";
        prompt.SetValue("nokey");
        qorvtest::Press(prompt, wxID_OK);
    });
    // The password is asked before the key is looked up, then the box reports the missing key.
    dialogs.ExpectPassword(kPin).ExpectMessageBox();
    dialogs.Run<CRequestCertDlg>([&](CRequestCertDlg& d) {
        // At the moment the form reopens, no save prompt has been shown.
        EXPECT_TRUE(asked.empty()) << "nothing was saved";
        for (size_t i = 0; i < std::size(kFields); ++i)
            EXPECT_EQ(wxDynamicCast(d.FindWindow(kFields[i]), wxTextCtrl)->GetValue(), kTyped[i]);
        EXPECT_FALSE(d.m_digitalSignatureCtrl->GetValue());
        EXPECT_TRUE(d.m_certSigningCtrl->GetValue());
        EXPECT_FALSE(d.m_nonRepudiationCtrl->GetValue());
        qorvtest::Press(d, wxID_OK);
    });
    dialogs.Run<wxTextEntryDialog>([](wxTextEntryDialog& prompt) {
        // The ID prompt reopens holding the refused ID, which is corrected to k1.
        EXPECT_EQ(prompt.GetValue(), "nokey");
        prompt.SetValue("k1");
        qorvtest::Press(prompt, wxID_OK);
    });
    Run(CMainWindow::ID_GENERATE_CSR);
    ASSERT_EQ(dialogs.boxes().size(), 1u) << "the user password is asked once";
    EXPECT_EQ(dialogs.boxes()[0].message,
              "Failed to generate certificate signing request: No private key found with the "
              "supplied ID.");
    ASSERT_EQ(asked.size(), 1u);
    const ossl::Request request = ossl::ReadRequestPem(qorvtest::ReadFile(csrPath));
    ASSERT_TRUE(request);
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    const int kNids[] = {NID_commonName,  NID_organizationName,   NID_organizationalUnitName,
                         NID_stateOrProvinceName, NID_localityName, NID_countryName,
                         NID_pkcs9_emailAddress};
    for (size_t i = 0; i < std::size(kNids); ++i)
        EXPECT_EQ(NameEntry(subject, kNids[i]), kTyped[i]);
    // Only certificate signing was checked, which gives 0x04 alone.
    EXPECT_EQ(ossl::RequestKeyUsage(request.get()), 0x04);
}

// A request form cancelled after a refused ID ends the command: nothing more is asked.
TEST_F(KeyCommandsTest, ACsrFormCancelledAfterARefusedIdEndsTheCommand) {
    qorvtest::DialogScript dialogs;
    dialogs.Run<CRequestCertDlg>([](CRequestCertDlg& d) {
        d.m_cnCtrl->SetValue("host.example");
        d.m_orgCtrl->SetValue("Org");
        d.m_emailCtrl->SetValue("a@b.example");
        qorvtest::Press(d, wxID_OK);
    });
    dialogs.Expect<wxTextEntryDialog>([](wxTextEntryDialog& prompt) {
        prompt.SetValue("nokey");
        return wxID_OK;
    });
    dialogs.ExpectPassword(kPin).ExpectMessageBox();
    dialogs.Run<CRequestCertDlg>([](CRequestCertDlg&) {});  // cancelled
    std::vector<seams::FilePrompt> asked;
    // The prompt is answered and recorded, so reaching it would show up in asked.
    env.AnswerFilePrompts(wxString::FromUTF8(Path("request.csr")), &asked);
    Run(CMainWindow::ID_GENERATE_CSR);
    EXPECT_TRUE(asked.empty());
}

// A subject that no request can carry is refused at the form, which stays open: neither the
// key nor the password is asked for, and the token is not used.
TEST_F(KeyCommandsTest, ASubjectTooLongForARequestIsRefusedAtTheForm) {
    for (int command : {CMainWindow::ID_GENERATE_CSR, CMainWindow::ID_REQUEST_DAEMON_CERT}) {
        SCOPED_TRACE(command);
        sim.control("calls clear");
        bool stayedOpen = false;
        qorvtest::DialogScript dialogs;
        dialogs.Run<CRequestCertDlg>([&stayedOpen](CRequestCertDlg& d) {
            // 300 characters, more than the 64 allowed for CN.
            d.m_cnCtrl->SetValue(wxString(300, 'h'));
            d.m_orgCtrl->SetValue("Org");
            d.m_emailCtrl->SetValue("a@b.example");
            qorvtest::Press(d, wxID_OK);
            // Read after the press: the refused form is still modal.
            stayedOpen = d.IsModal();
        });
        dialogs.ExpectMessageBox();
        Run(command);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(dialogs.boxes().at(0).message,
                  "Invalid data entered: The value of CN in the certificate subject has 300 "
                  "characters; CN may have at most 64.");
        // The call log holds no C_Login, so no password was used.
        EXPECT_EQ(sim.control("calls").find("C_Login"), std::string::npos);
    }
}

// Adds a local server that records each HTTP request, so tests can check what was sent.
class DaemonRequestTest : public KeyCommandsTest {
protected:
    // Fills in the daemon request form and accepts it.
    void ExpectForm(qorvtest::DialogScript& dialogs) {
        dialogs.Run<CRequestCertDlg>([](CRequestCertDlg& d) {
            // The daemon form hides the key usage box and its checkboxes.
            EXPECT_FALSE(d.m_keyUsageBox->IsShown());
            EXPECT_FALSE(d.m_digitalSignatureCtrl->IsShownOnScreen());
            d.m_cnCtrl->SetValue("daemon.example");
            d.m_orgCtrl->SetValue("Org");
            d.m_emailCtrl->SetValue("ops@b.example");
            qorvtest::Press(d, wxID_OK);
        });
    }
    // Keeps only the certificate requests from the server's recorded requests.
    std::vector<qorvsim::RecordedRequest> CertRequests() {
        std::vector<qorvsim::RecordedRequest> found;
        for (const auto& r : server->requests())
            if (r.path == "/certs/request")
                found.push_back(r);
        return found;
    }

    qorvtest::StandInServer server;
};

TEST_F(DaemonRequestTest, TheKeyIsStoredPrivatelyBeforeTheRequestGoesOut) {
    window.window->Show();
    const std::string keyPath = Path("daemon.pem");
    qorvtest::WriteFile(keyPath, "an older key");
    // The existing file is 0644. The key written over it must end up at 0600, so the old mode is
    // not kept.
    chmod(keyPath.c_str(), 0644);
    std::vector<seams::FilePrompt> asked;
    env.AnswerFilePrompts(wxString::FromUTF8(keyPath), &asked);
    qorvtest::DialogScript dialogs;
    ExpectForm(dialogs);
    dialogs.ExpectMessageBox();
    Run(CMainWindow::ID_REQUEST_DAEMON_CERT);
    qorvtest::FinishWorkers();

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Save the key PEM file");
    EXPECT_EQ(asked[0].wildcard, "PEM files (*.pem)|*.pem");
    EXPECT_EQ(dialogs.boxes().at(0).message, "Certificate requested. Please check your email.");
    const ossl::Key key = ossl::ReadPrivateKeyPem(qorvtest::ReadFile(keyPath));
    ASSERT_TRUE(key);
    struct stat st {};
    ASSERT_EQ(stat(keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the owner reads the key";

    const auto requests = CertRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The JSON body carries the email typed and the device's serial number.
    EXPECT_NE(requests[0].body.find("\"email\":\"ops@b.example\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("\"deviceSN\":\"QV00000000000001\""), std::string::npos);
}

TEST_F(DaemonRequestTest, NothingGoesOutUnlessTheKeyIsStored) {
    const struct {
        const char* name;
        std::string path;  // the save prompt's answer; empty: cancelled
        bool refused;
    } cases[] = {
        {"cancelled", "", false},
        {"unwritable", "/nonexistent/dir/daemon.pem", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.AnswerFilePrompts(wxString::FromUTF8(c.path));
        qorvtest::DialogScript dialogs;
        ExpectForm(dialogs);
        if (c.refused)
            dialogs.ExpectMessageBox();
        Run(CMainWindow::ID_REQUEST_DAEMON_CERT);
        qorvtest::FinishWorkers();
        if (c.refused) {
            EXPECT_EQ(dialogs.boxes().at(0).message, "Unable to save to file.");
            EXPECT_EQ(dialogs.boxes().at(0).caption, "Error");
            EXPECT_EQ(dialogs.boxes().at(0).style & wxICON_MASK, wxICON_ERROR);
        }
    }
    // Neither case sent anything: the request goes out only after the key is stored.
    EXPECT_TRUE(CertRequests().empty());
}

TEST_F(DaemonRequestTest, AServerErrorIsShownAndTheKeyKept) {
    window.window->Show();
    // The server answers the request path with a server error.
    server->SetFault("/certs/request", qorvsim::Fault::ServerError);
    const std::string keyPath = Path("daemon.pem");
    env.AnswerFilePrompts(wxString::FromUTF8(keyPath));
    qorvtest::DialogScript dialogs;
    ExpectForm(dialogs);
    dialogs.ExpectMessageBox();
    Run(CMainWindow::ID_REQUEST_DAEMON_CERT);
    qorvtest::FinishWorkers();
    EXPECT_TRUE(dialogs.boxes().at(0).message.StartsWith("Certificate request failed: "))
        << dialogs.boxes().at(0).message;
    // The key was stored before the request failed, and it is kept.
    EXPECT_TRUE(ossl::ReadPrivateKeyPem(qorvtest::ReadFile(keyPath)));
    struct stat st {};
    ASSERT_EQ(stat(keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new key file is the owner's alone";
    // The failed request did reach the server, once.
    EXPECT_EQ(CertRequests().size(), 1u);
}

// --- imports -----------------------------------------------------------------------------

TEST_F(KeyCommandsTest, CertificatesImportFromPemAndDer) {
    // One self-signed certificate, written as PEM for one case and as DER for the other.
    const ossl::Key key = ossl::NewRsaKey(1024);
    const ossl::Cert cert = ossl::SelfSignedCert(key.get(), "imported");
    const std::string der = ToString(ossl::CertDer(cert.get()));
    const struct {
        const char* file;
        std::string contents;
        const char* id;
    } cases[] = {
        {"cert.pem", ossl::CertPem(cert.get()), "01"},
        {"cert.crt", der, "02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        qorvtest::WriteFile(Path(c.file), c.contents);
        std::vector<seams::FilePrompt> asked;
        env.AnswerFilePrompts(wxString::FromUTF8(Path(c.file)), &asked);
        qorvtest::DialogScript dialogs;
        dialogs.Run<CObjectIdentityDlg>([&c](CObjectIdentityDlg& d) {
            d.m_labelCtrl->SetValue("cert1");
            d.m_idCtrl->SetValue(c.id);
            qorvtest::Press(d, wxID_OK);
        });
        dialogs.ExpectMessageBox();  // no password is asked
        Run(CMainWindow::ID_IMPORT_CERT);
        EXPECT_EQ(dialogs.boxes().at(0).message, "Import completed.");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].message, "Select the certificate PEM file");
        // Both cases use the same prompt, whose wildcard also admits .crt files.
        EXPECT_EQ(asked[0].wildcard, "PEM files (*.pem;*.crt)|*.pem;*.crt");
        EXPECT_EQ(asked[0].style, wxFD_OPEN);

        TokenView token(sim);
        const auto found = token.Find(CKO_CERTIFICATE, c.id);
        ASSERT_EQ(found.size(), 1u);
        // Whatever the file's form, the token stores the certificate's DER bytes.
        EXPECT_EQ(token.Bytes(found[0], CKA_VALUE), der);
        EXPECT_EQ(token.Bytes(found[0], CKA_LABEL), "cert1");
    }
}

TEST_F(KeyCommandsTest, RsaKeyFilesImportPlainOrEncrypted) {
    const ossl::Key key = ossl::NewRsaKey(1024);
    const std::string modulus = ToString(ossl::Modulus(key.get()));
    const struct {
        const char* id;
        std::string file;
        const char* password;
    } cases[] = {
        {"k1", ossl::PrivateKeyPem(key.get()), ""},
        {"k2", ossl::TraditionalEncryptedPem(key.get(), "filepass"), "filepass"},
        {"k3", ossl::Pkcs8AesPem(key.get(), "filepass"), "filepass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string path = Path(std::string(c.id) + ".key");
        qorvtest::WriteFile(path, c.file);
        std::vector<seams::FilePrompt> asked;
        env.AnswerFilePrompts(wxString::FromUTF8(path), &asked);
        qorvtest::DialogScript dialogs;
        FillImport(dialogs, c.id, c.password);
        dialogs.ExpectMessageBox();
        Run(CMainWindow::ID_IMPORT_KEY);
        EXPECT_EQ(dialogs.boxes().at(0).message, "Import completed.");
        // prompts()[0] is always the key file's password, because FillImport queues it before the
        // user password.
        EXPECT_EQ(dialogs.prompts().at(0).caption, "Key password");
        EXPECT_EQ(dialogs.prompts().at(0).message,
                  "Please enter the key file password (or leave empty if none set).");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].message, "Select the key file");
        EXPECT_EQ(asked[0].wildcard, "Key files (*.pem;*.key)|*.pem;*.key");

        TokenView token(sim);
        const auto priv = token.Find(CKO_PRIVATE_KEY, c.id);
        ASSERT_EQ(priv.size(), 1u);
        EXPECT_EQ(token.Bytes(priv[0], CKA_MODULUS), modulus);
        EXPECT_EQ(token.Bytes(priv[0], CKA_LABEL), "imported");
        // The imported key is sensitive and not extractable, with no form field for either.
        EXPECT_TRUE(token.Flag(priv[0], CKA_SENSITIVE));
        EXPECT_FALSE(token.Flag(priv[0], CKA_EXTRACTABLE));
        // A public key object is made alongside it under the same ID.
        EXPECT_EQ(token.Find(CKO_PUBLIC_KEY, c.id).size(), 1u);
    }
}

// A file that cannot be imported whatever is typed is refused when it is read, before the
// form; a refused password opens the form again.
TEST_F(KeyCommandsTest, KeyFilesThatCannotBeImportedSayWhy) {
    const ossl::Key rsa = ossl::NewRsaKey(1024);
    const ossl::Key ec = ossl::NewEcKey("prime256v1");
    const struct {
        const char* name;
        std::string file;
        const char* password;  // nullptr: refused before the form
        const char* message;
        uint64_t size;  // grown to this size, sparse, when not 0
    } cases[] = {
        {"wrong_password", ossl::Pkcs8AesPem(rsa.get(), "filepass"), "wrongpass",
         "Import failed: Failed to read key from file. The password of the key file is wrong. "
         "(error code: 0x6)",
         0},
        {"no_password", ossl::TraditionalEncryptedPem(rsa.get(), "filepass"), "",
         "Import failed: Failed to read key from file. The key file is encrypted and no password "
         "was given. (error code: 0x6)",
         0},
        {"not_rsa", ossl::PrivateKeyPem(ec.get()), nullptr,
         "Import failed: Only RSA private keys can be imported. (error code: 0x6)", 0},
        {"costly", ossl::Pkcs8Pbkdf2Der(2147483647), nullptr,
         "Import failed: Failed to read key from file. The key file asks for 2147483647 "
         "iterations of its key derivation, more than the 10000000 this program allows. (error "
         "code: 0x6)",
         0},
        // Never read into memory: once, it ended the program.
        {"64_GiB", ossl::PrivateKeyPem(rsa.get()), nullptr,
         "Import failed: The key file is too large. (error code: 0x6)", uint64_t(64) << 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".key");
        qorvtest::WriteFile(path, c.file);
        // The file is extended sparsely: 64 << 30 = 68719476736 bytes, with no data written to
        // disk.
        if (c.size != 0)
            std::filesystem::resize_file(path, c.size);
        env.AnswerFilePrompts(wxString::FromUTF8(path));
        qorvtest::DialogScript dialogs;
        // Cases without a password are refused when the file is read, so only the error box is
        // queued.
        if (c.password != nullptr) {
            dialogs.Run<CObjectIdentityDlg>([](CObjectIdentityDlg& d) {
                d.m_labelCtrl->SetValue("imported");
                d.m_idCtrl->SetValue("k1");
                qorvtest::Press(d, wxID_OK);
            });
            dialogs.ExpectPassword(c.password);
            ExpectUserPassword(dialogs);
        }
        dialogs.ExpectMessageBox();
        // After a refused password the form reopens holding what was typed. The Run returns
        // without pressing OK, so the script cancels it.
        if (c.password != nullptr)
            dialogs.Run<CObjectIdentityDlg>([](CObjectIdentityDlg& d) {
                EXPECT_EQ(d.m_labelCtrl->GetValue(), "imported");
                EXPECT_EQ(d.m_idCtrl->GetValue(), "k1");
            });
        Run(CMainWindow::ID_IMPORT_KEY);
        EXPECT_EQ(dialogs.boxes().at(0).message, c.message);
        EXPECT_EQ(dialogs.boxes().at(0).caption, "Error");
    }
    TokenView token(sim);
    // Not one case left a key on the token.
    EXPECT_TRUE(token.Find(CKO_PRIVATE_KEY).empty());
    EXPECT_TRUE(token.Find(CKO_PUBLIC_KEY).empty());
}

// After a refusal of what was typed, the import goes on with it: the form opens again
// holding the label and ID (the ID taken, the key file's password wrong), or another file
// is chosen first (the file held a key of another kind).
TEST_F(KeyCommandsTest, ARefusedKeyImportKeepsWhatWasTyped) {
    const ossl::Key rsa = ossl::NewRsaKey(1024), ec = ossl::NewEcKey("prime256v1");
    TokenView(sim).GenerateEcKeyPair("01", "demo-ec");
    const std::string good = Path("good.key"), other = Path("ec.key");
    qorvtest::WriteFile(good, ossl::Pkcs8AesPem(rsa.get(), "filepass"));
    qorvtest::WriteFile(other, ossl::Pkcs8AesPem(ec.get(), "filepass"));
    const struct {
        const char* name;
        std::vector<std::string> files;  // chosen in turn
        const char* id;                  // typed first
        const char* password;            // the key file's, typed first
        const char* message;
    } cases[] = {
        {"id_taken", {good}, "01", "filepass",
         "Import failed: A private key with the ID \"01\" is already on the token. (error code: "
         "0x6)"},
        {"wrong_password", {good}, "k2", "wrongpass",
         "Import failed: Failed to read key from file. The password of the key file is wrong. "
         "(error code: 0x6)"},
        {"not_rsa", {other, good}, "k3", "filepass",
         "Import failed: Only RSA private keys can be imported. (error code: 0x6)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t chosen = 0;
        // Each prompt returns the next file in turn. at() throws if more prompts come than files
        // were listed.
        seams::promptForFile = [&](const seams::FilePrompt&) {
            return wxString::FromUTF8(c.files.at(chosen++));
        };
        qorvtest::DialogScript dialogs;
        FillImport(dialogs, c.id, c.password);
        dialogs.ExpectMessageBox();
        dialogs.Run<CObjectIdentityDlg>([](CObjectIdentityDlg& d) {
            EXPECT_EQ(d.m_labelCtrl->GetValue(), "imported");
            // ok is put before the ID, so 01 becomes ok01 and k2 becomes okk2. For not_rsa, the
            // second file is chosen before this form.
            d.m_idCtrl->SetValue(std::string("ok") + d.m_idCtrl->GetValue().utf8_string());
            qorvtest::Press(d, wxID_OK);
        });
        dialogs.ExpectPassword("filepass");
        dialogs.ExpectMessageBox();
        Run(CMainWindow::ID_IMPORT_KEY);
        // not_rsa went through both files: ec.key, then good.key.
        EXPECT_EQ(chosen, c.files.size());
        EXPECT_EQ(dialogs.boxes().at(0).message.utf8_string(), c.message);
        EXPECT_EQ(dialogs.boxes().at(1).message, "Import completed.");
        EXPECT_EQ(TokenView(sim).Find(CKO_PRIVATE_KEY, std::string("ok") + c.id).size(), 1u);
    }
}

TEST_F(KeyCommandsTest, CommandsWithoutADeviceSaySo) {
    // The device is set through its control channel so that, after Refresh, the window finds no
    // device.
    sim.control("attach 0");
    window.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
    for (int id : {CMainWindow::ID_GENERATE_RSA, CMainWindow::ID_GENERATE_CSR,
                   CMainWindow::ID_REQUEST_DAEMON_CERT, CMainWindow::ID_IMPORT_CERT,
                   CMainWindow::ID_IMPORT_KEY}) {
        qorvtest::DialogScript dialogs;
        dialogs.ExpectMessageBox();
        Run(id);
        // The command ID is streamed so that a failure names the command.
        EXPECT_EQ(dialogs.boxes().at(0).message, "No device selected") << id;
    }
}

}  // namespace
