// TOTP keys: enrolment onto the simulated token, checked through PKCS#11, and the code
// dialog, whose codes are checked against RFC 6238 computed here from the secret itself.
#include <gtest/gtest.h>

#include <map>

#include <openssl/hmac.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include "dialog_script.h"
#include "main_window_helpers.h"
#include "sim_device.h"
#include "sim_test_support.h"
#include "test_env.h"
#include "totpcodesdlg.h"
#include "totpenrolmentdlg.h"

namespace {

using qorvtest::DeviceSpec;
using qorvtest::SimDevice;

const char kSerial[] = "QV00000000000001";
const char kPassword[] = "userpass1";
// RFC 6238's SHA-1 secret "12345678901234567890" in Base32, and the usual 10-byte secret
// "1234567890" of authenticator apps.
const char kRfcKey[] = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// Written in lower case and split by spaces, so enrolling it checks that the Base32 reader accepts
// both. Its 16 characters carry 16 × 5 = 80 bits, which is the 10-byte secret.
const char kShortKey[] = "gezd gnbv gy3t qojq";

// Builds a wxDateTime from milliseconds since the Unix epoch, which env.SetClock takes. For
// example, AtMs(30500) is half a second into the 30-second TOTP step with counter 1.
wxDateTime AtMs(int64_t ms) {
    return wxDateTime(wxLongLong(ms));
}

// RFC 4226 truncation of HMAC-SHA-1(secret, counter): what the token must show.
std::string ReferenceCode(const std::string& secret, uint64_t counter, unsigned digits) {
    // The counter is the HMAC message as 8 big-endian bytes. The loop fills from the last byte
    // down and shifts by 8 each time, so counter 1 gives seven zero bytes and then 0x01.
    unsigned char message[8];
    for (int i = 7; i >= 0; --i, counter >>= 8)
        message[i] = static_cast<unsigned char>(counter);
    unsigned char mac[20];
    unsigned length = 0;
    // The raw secret bytes are the HMAC key. SHA-1 gives the 20 bytes that mac is sized for.
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), message, sizeof message, mac,
         &length);
    // Dynamic truncation: the low 4 bits of the last byte pick an offset from 0 to 15. The four
    // bytes read from there therefore end at index 18 at most, inside mac.
    const unsigned offset = mac[19] & 0x0F;
    // The four bytes are read big-endian with the first byte's top bit cleared. The result is a
    // 31-bit value, so it cannot be negative or overflow.
    uint32_t value = (uint32_t(mac[offset] & 0x7F) << 24) | (uint32_t(mac[offset + 1]) << 16) |
                     (uint32_t(mac[offset + 2]) << 8) | mac[offset + 3];
    std::string code;
    // Each remainder is inserted at the front, giving the last `digits` decimal digits in order
    // with leading zeros kept. For example, a value ending in …1234 with digits 6 gives "001234".
    for (unsigned i = 0; i < digits; ++i, value /= 10)
        code.insert(code.begin(), char('0' + value % 10));
    return code;
}

// Holds the enrolment form's values. Brace-initialising only the key, as in Enroll({kRfcKey}),
// keeps the default ID and a private key.
struct Enrolment {
    wxString key = kRfcKey;
    wxString id = "jane@mailprovider";
    bool isPrivate = true;
};

// Returns a script action that fills both text controls and the private checkbox, then presses OK.
// The Enrolment is captured by value, so a temporary passed in stays valid when the dialog runs
// later.
std::function<void(CEnroll2FAKeyDlg&)> Submit(const Enrolment& e) {
    return [e](CEnroll2FAKeyDlg& d) {
        wxDynamicCast(d.FindWindow(CEnroll2FAKeyDlg::ID_KEY), wxTextCtrl)->SetValue(e.key);
        wxDynamicCast(d.FindWindow(CEnroll2FAKeyDlg::ID_KEY_ID), wxTextCtrl)->SetValue(e.id);
        d.m_privateCheck->SetValue(e.isPrivate);
        qorvtest::Press(d, wxID_OK);
    };
}

// A secret key labelled "2fa" as the token holds it.
struct StoredKey {
    std::string id;
    CK_KEY_TYPE type = 0;
    bool isPrivate = false, sensitive = false, extractable = true;
};

// Reads the token through its own session on the simulated slot, logged in as user so private keys
// are listed too. The search matches secret keys whose label is the 3 bytes "2fa" without a
// terminator, and at most 16 handles are read.
std::vector<StoredKey> StoredKeys(const SimDevice& sim) {
    qorvtest::Cryptoki p11(sim.functions());
    const CK_SESSION_HANDLE session = p11.openSession(sim.slotOf(kSerial));
    EXPECT_EQ(p11.login(session, CKU_USER, kPassword), CKR_OK);
    CK_OBJECT_CLASS secretKey = CKO_SECRET_KEY;
    char label[] = "2fa";
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &secretKey, sizeof secretKey}, {CKA_LABEL, label, 3}};
    CK_OBJECT_HANDLE found[16];
    CK_ULONG count = 0;
    p11->C_FindObjectsInit(session, search, 2);
    p11->C_FindObjects(session, found, 16, &count);
    p11->C_FindObjectsFinal(session);
    std::vector<StoredKey> keys;
    for (CK_ULONG i = 0; i < count; ++i) {
        char id[256];
        // CK_BBOOL is one byte, so each flag attribute is given length 1.
        CK_BBOOL isPrivate, sensitive, extractable;
        StoredKey key;
        CK_ATTRIBUTE read[] = {{CKA_ID, id, sizeof id},
                               {CKA_KEY_TYPE, &key.type, sizeof key.type},
                               {CKA_PRIVATE, &isPrivate, 1},
                               {CKA_SENSITIVE, &sensitive, 1},
                               {CKA_EXTRACTABLE, &extractable, 1}};
        // One call reads all five attributes of a key. The ID buffer allows 256 bytes, and the
        // module reports in ulValueLen how many it filled.
        EXPECT_EQ(p11->C_GetAttributeValue(session, found[i], read, 5), CKR_OK);
        // The ID has no terminator, so only the reported length is copied. This also keeps UTF-8
        // bytes of a non-ASCII ID intact.
        key.id.assign(id, read[0].ulValueLen);
        key.isPrivate = isPrivate;
        key.sensitive = sensitive;
        key.extractable = extractable;
        keys.push_back(key);
    }
    // Closing every session on the slot ends the login made here, so the window under test shares
    // no state with this read.
    p11->C_CloseAllSessions(sim.slotOf(kSerial));
    return keys;
}

// Counts every match of word, each search starting one past the last hit. Because it matches
// substrings, "C_Sign" also counts inside "C_SignInit".
size_t Count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// What the code dialog shows, and the user's two controls.
std::string Code(C2FAPINDlg& d) {
    return d.m_codeCtrl->GetValue().utf8_string();
}
int SecondsLeft(C2FAPINDlg& d) {
    return d.m_timeLeftGauge->GetValue();
}
// Sends a timer event straight to the dialog as if its timer fired. A test therefore decides when
// ticks happen and what the clock reads at each one.
void Tick(C2FAPINDlg& d) {
    wxTimerEvent tick(d.m_timer);
    d.ProcessWindowEvent(tick);
}
// The event is sent by hand because setting a wxSpinCtrl's value raises no event. The new position
// goes with it, so the dialog's handler sees the new digit count.
void SetDigits(C2FAPINDlg& d, int digits) {
    d.m_pinSizeCtrl->SetValue(digits);
    wxSpinEvent changed(wxEVT_SPINCTRL, C2FAPINDlg::ID_PIN_SIZE);
    changed.SetEventObject(d.m_pinSizeCtrl);
    changed.SetPosition(digits);
    d.m_pinSizeCtrl->ProcessWindowEvent(changed);
}

class TotpTest : public testing::Test {
protected:
    // Runs the enrolment command with the form filled in; the first command of the window
    // asks for the password.
    void Enroll(const Enrolment& e) {
        qorvtest::DialogScript script;
        script.Run<CEnroll2FAKeyDlg>(Submit(e));
        // Only the first command needs a prompt; passwordKnown records that the window has cached
        // the password since then.
        if (!passwordKnown)
            script.ExpectPassword(kPassword);
        script.ExpectMessageBox();
        // The script's expectations are set before the command because the dialogs are modal and
        // are answered as each one opens.
        opened.Command(wxEVT_MENU, CMainWindow::ID_ENROLL_2FA);
        passwordKnown = true;
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message, "2FA Key imported successfully.");
    }
    // Opens the code dialog from the "2FA" button and runs `act` in it.
    void ShowCodes(std::function<void(C2FAPINDlg&)> act) {
        qorvtest::DialogScript script;
        if (!passwordKnown)
            script.ExpectPassword(kPassword);
        script.Run<C2FAPINDlg>(std::move(act));
        opened.Command(wxEVT_BUTTON, CMainWindow::ID_2FA);
        passwordKnown = true;
    }

    // Members are built in this order: environment, then simulated device, then the window that
    // opens it. They are destroyed in reverse.
    qorvtest::TestEnv env;
    SimDevice sim{{DeviceSpec{kSerial}}};
    qorvtest::OpenedWindow opened;
    bool passwordKnown = false;
};

TEST_F(TotpTest, EnrolmentStoresTheSecretAsASensitiveGenericKey) {
    const struct {
        Enrolment form;
        const char* storedId;
    } cases[] = {
        {{kRfcKey, "jane@mailprovider", true}, "jane@mailprovider"},
        {{kShortKey, wxString::FromUTF8("jan\xc3\xa9@fournisseur"), false},
         "jan\xc3\xa9@fournisseur"},
    };
    for (const auto& c : cases)
        Enroll(c.form);
    std::map<std::string, StoredKey> keys;  // by ID: the token lists them in its own order
    for (const StoredKey& key : StoredKeys(sim))
        keys[key.id] = key;
    ASSERT_EQ(keys.size(), 2u);
    for (const auto& c : cases) {
        ASSERT_EQ(keys.count(c.storedId), 1u) << "the ID is stored as UTF-8: " << c.storedId;
        const StoredKey& key = keys[c.storedId];
        // Whatever the private choice, each key must be a generic secret that is sensitive and not
        // extractable.
        EXPECT_EQ(key.type, CKK_GENERIC_SECRET);
        EXPECT_EQ(key.isPrivate, c.form.isPrivate);
        EXPECT_TRUE(key.sensitive);
        EXPECT_FALSE(key.extractable);
    }
}

TEST_F(TotpTest, KeyTextsThatCannotBeStoredAreRefusedBeforeThePassword) {
    // (512 × 8 + 4) / 5 = 820 Base32 characters, the fewest that carry 512 bytes. Eight more
    // characters add 40 bits (5 bytes), which is over the limit.
    const std::string longest((kMaxTotpSecretBytes * 8 + 4) / 5, 'A');  // 512 bytes
    const struct {
        Enrolment form;
        const char* message;
    } cases[] = {
        {{"abc9"}, "Failed to decode base32 key."},
        {{"----"}, "Failed to decode base32 key."},
        {{"=ABCD"}, "Failed to decode base32 key."},
        {{"JBSWY3DP=EHPK3PXP"}, "Failed to decode base32 key."},
        {{longest + "AAAAAAAA"}, "The 2FA key is too long - a key has at most 512 bytes."},
    };
    // Empties the simulator's call log, so the check after the loop sees only calls made by the
    // refused enrolments.
    sim.control("calls clear");
    for (const auto& c : cases) {
        qorvtest::DialogScript script;
        script.Run<CEnroll2FAKeyDlg>(Submit(c.form)).ExpectMessageBox();
        opened.Command(wxEVT_MENU, CMainWindow::ID_ENROLL_2FA);
        ASSERT_EQ(script.boxes().size(), 1u) << c.message;
        EXPECT_EQ(script.boxes()[0].message, c.message);
        EXPECT_EQ(script.boxes()[0].caption, "Error");
        EXPECT_TRUE(script.prompts().empty()) << "no password is asked";
    }
    EXPECT_EQ(sim.control("calls"), "") << "nothing reached the device";
    // The text fields only ever hold valid text, so an ID without a UTF-8 form can only come
    // with the form's values themselves.
    CEnroll2FAKeyDlg form(opened.window, wxID_ANY, "Enroll 2FA Key");
    form.m_key = kRfcKey;
    form.m_keyId = wxString(wchar_t(0xD800)) + "id";  // half of a surrogate pair
    EXPECT_EQ(form.AcceptFields(), "The key ID cannot be stored: it is not valid text.");
    EXPECT_TRUE(form.m_secret.value.empty()) << "no copy of the key is kept";

    // Exactly at the limit: the 820 characters decode to 512 bytes and are accepted, so the limit
    // is inclusive.
    Enroll({wxString(longest)});
    EXPECT_EQ(StoredKeys(sim).size(), 1u) << "a key of 512 bytes is stored whole";
}

// A key that cannot be stored is refused as OK is pressed: the form stays open with the ID
// and the choice typed, and the corrected key is enrolled with them.
TEST_F(TotpTest, ARefusedKeyKeepsTheFormOpenWithWhatWasTyped) {
    qorvtest::DialogScript script;
    script.Run<CEnroll2FAKeyDlg>([](CEnroll2FAKeyDlg& d) {
        auto* key = wxDynamicCast(d.FindWindow(CEnroll2FAKeyDlg::ID_KEY), wxTextCtrl);
        auto* id = wxDynamicCast(d.FindWindow(CEnroll2FAKeyDlg::ID_KEY_ID), wxTextCtrl);
        key->SetValue("abc9");
        id->SetValue("jane@mailprovider");
        d.m_privateCheck->SetValue(false);
        qorvtest::Press(d, wxID_OK);
        // IsModal still being true shows that the refusal left the dialog's modal loop running.
        ASSERT_TRUE(d.IsModal());
        EXPECT_EQ(id->GetValue(), "jane@mailprovider");
        EXPECT_FALSE(d.m_privateCheck->GetValue());
        key->SetValue(kRfcKey);
        qorvtest::Press(d, wxID_OK);
    });
    // The dialogs come in this order: the refusal box, then the password prompt once the corrected
    // key is accepted, then the success box.
    script.ExpectMessageBox().ExpectPassword(kPassword).ExpectMessageBox();
    opened.Command(wxEVT_MENU, CMainWindow::ID_ENROLL_2FA);
    ASSERT_EQ(script.boxes().size(), 2u);
    EXPECT_EQ(script.boxes()[0].message, "Failed to decode base32 key.");
    EXPECT_EQ(script.boxes()[1].message, "2FA Key imported successfully.");
    const std::vector<StoredKey> keys = StoredKeys(sim);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].id, "jane@mailprovider");
    EXPECT_FALSE(keys[0].isPrivate);
}

TEST_F(TotpTest, CancellingTheFormAsksNothingAndStoresNothing) {
    sim.control("calls clear");
    qorvtest::DialogScript script;
    // The action fills a key but never presses OK, so the script gets no box or prompt to answer.
    script.Run<CEnroll2FAKeyDlg>([](CEnroll2FAKeyDlg& d) {
        wxDynamicCast(d.FindWindow(CEnroll2FAKeyDlg::ID_KEY), wxTextCtrl)->SetValue(kRfcKey);
    });
    opened.Command(wxEVT_MENU, CMainWindow::ID_ENROLL_2FA);
    // An empty log shows that not even a session was opened for the cancelled form.
    EXPECT_EQ(sim.control("calls"), "");
}

TEST_F(TotpTest, CodesFollowRfc6238) {
    Enroll({kRfcKey});
    // RFC 6238, appendix B, SHA-1: time (s) and 8-digit code.
    const struct {
        int64_t seconds;
        const char* code;
    } vectors[] = {
        {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
        {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
    };
    // The dialog opens at step 0. The digit count goes to 8 before the vectors, because the RFC's
    // codes have 8 digits.
    env.SetClock(AtMs(0));
    ShowCodes([&](C2FAPINDlg& d) {
        SetDigits(d, 8);
        for (const auto& v : vectors) {
            // The vectors are in seconds, so they are scaled to milliseconds. 20000000000 × 1000
            // still fits in int64_t.
            env.SetClock(AtMs(v.seconds * 1000));
            Tick(d);
            EXPECT_EQ(Code(d), v.code) << v.seconds;
        }
    });
}

TEST_F(TotpTest, ATenByteSecretGivesItsCodeInEveryDigitCount) {
    Enroll({kShortKey});
    const std::string secret = "1234567890";
    const int64_t seconds = 1111111109;
    env.SetClock(AtMs(seconds * 1000));
    ShowCodes([&](C2FAPINDlg& d) {
        EXPECT_EQ(Code(d), ReferenceCode(secret, seconds / 30, 6)) << "six digits at first";
        // Counter 1111111109 / 30 = 37037036. Each digit count from 1 to 8 must match the
        // reference truncated to that many digits.
        for (int digits = 1; digits <= 8; ++digits) {
            SetDigits(d, digits);
            EXPECT_EQ(Code(d), ReferenceCode(secret, seconds / 30, digits)) << digits;
        }
    });
}

TEST_F(TotpTest, TheCodeChangesWithTheStepAndTheTokenWorksOncePerStep) {
    Enroll({kShortKey});
    const std::string secret = "1234567890";
    // Opened half a second into step 1; the ticks come a little late, as real ones do.
    env.SetClock(AtMs(30500));
    ShowCodes([&](C2FAPINDlg& d) {
        EXPECT_EQ(Code(d), ReferenceCode(secret, 1, 6));
        // The gauge rounds up to whole seconds, so 29.5 s left shows as 30.
        EXPECT_EQ(SecondsLeft(d), 30) << "29.5 s are left";
        sim.control("calls clear");
        // The ticks fall at 31.51 s, 32.52 s and so on, 1.01 s apart, up to 59.79 s. At 59.79 s
        // the expected gauge is (60000 − 59790 + 999) / 1000 = 1.
        for (int64_t ms = 31510; ms < 60000; ms += 1010) {
            env.SetClock(AtMs(ms));
            Tick(d);
            EXPECT_EQ(Code(d), ReferenceCode(secret, 1, 6)) << ms;
            EXPECT_EQ(SecondsLeft(d), int((60000 - ms + 999) / 1000)) << ms;
        }
        // The substring count also covers C_SignInit and similar names, so zero means no signing
        // at all within step 1.
        EXPECT_EQ(Count(sim.control("calls"), "C_Sign"), 0u) << "ticks within a step";

        // 60400 ms is in step 2, 0.4 s past its start. 29.6 s are left, which rounds up to 30.
        env.SetClock(AtMs(60400));  // the first tick of step 2
        Tick(d);
        EXPECT_EQ(Code(d), ReferenceCode(secret, 2, 6));
        EXPECT_EQ(SecondsLeft(d), 30);
        // The log was cleared inside step 1, so this single C_SignInit is the one that made step
        // 2's code.
        EXPECT_EQ(Count(sim.control("calls"), "C_SignInit"), 1u) << "one code per step";

        // 119999 / 30000 = 3, so the code is step 3's with 1 ms left, which rounds up to 1. Step
        // 2's remaining ticks are skipped.
        env.SetClock(AtMs(119999));  // a tick lost: the step is still read from the clock
        Tick(d);
        EXPECT_EQ(Code(d), ReferenceCode(secret, 3, 6));
        EXPECT_EQ(SecondsLeft(d), 1);
    });
}

TEST_F(TotpTest, EachKeyShowsItsOwnCode) {
    Enroll({kRfcKey, "first"});
    Enroll({kShortKey, "second"});
    // 59 s is in step 1 for both keys.
    env.SetClock(AtMs(59000));
    const std::map<wxString, std::string> secrets = {{"first", "12345678901234567890"},
                                                      {"second", "1234567890"}};
    ShowCodes([&](C2FAPINDlg& d) {
        // The order of the entries in the choice is not assumed; each secret is looked up by the
        // ID the choice shows.
        ASSERT_EQ(d.m_keyChoice->GetCount(), 2u);
        EXPECT_EQ(Code(d), ReferenceCode(secrets.at(d.m_keyChoice->GetString(0)), 1, 6));
        d.m_keyChoice->SetSelection(1);
        // SetSelection raises no event, so wxEVT_CHOICE is sent by hand with the new index.
        wxCommandEvent chosen(wxEVT_CHOICE, C2FAPINDlg::ID_KEY_CHOICE);
        chosen.SetEventObject(d.m_keyChoice);
        chosen.SetInt(1);
        d.m_keyChoice->ProcessWindowEvent(chosen);
        EXPECT_EQ(Code(d), ReferenceCode(secrets.at(d.m_keyChoice->GetString(1)), 1, 6));
    });
}

TEST_F(TotpTest, ATokenWithoutKeysSaysSoAndTheDialogClosesItself) {
    qorvtest::DialogScript script;
    // The password is asked before the dialog finds that the token holds no key.
    script.ExpectPassword(kPassword).ExpectMessageBox();
    bool openForTheUser = true;
    script.Run<C2FAPINDlg>([&](C2FAPINDlg& d) {
        // Read in the action: if the dialog has already closed itself, it is no longer modal when
        // the script reaches it.
        openForTheUser = d.IsModal();
        SetDigits(d, 7);  // no key is selected: nothing to compute, nothing to index
        EXPECT_EQ(Code(d), "");
    });
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_2FA);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].message,
              "No 2FA keys found - first enroll a key with the \"Enroll 2FA\" menu option.");
    EXPECT_EQ(script.boxes()[0].caption, "Error");
    EXPECT_FALSE(openForTheUser) << "the dialog closed before the user could act";
    // Both counters back at zero show that the dialog's session ended and the module's
    // initialisation was undone once it was gone.
    EXPECT_EQ(sim.counter("sessions"), 0) << "its session is closed";
    EXPECT_EQ(sim.counter("initialized"), 0);
}

TEST_F(TotpTest, TheDialogsSessionLastsAsLongAsTheDialog) {
    Enroll({kRfcKey});
    long sessionsWhileOpen = -1;
    // Read while the dialog is open: exactly one session belongs to it, and none remains after it
    // closes.
    ShowCodes([&](C2FAPINDlg&) { sessionsWhileOpen = sim.counter("sessions"); });
    EXPECT_EQ(sessionsWhileOpen, 1);
    EXPECT_EQ(sim.counter("sessions"), 0);
    EXPECT_EQ(sim.counter("initialized"), 0);
}

TEST_F(TotpTest, AFailedCodeEmptiesTheDisplayAndStopsTheCountdown) {
    Enroll({kRfcKey});
    ShowCodes([&](C2FAPINDlg& d) {
        EXPECT_TRUE(d.m_timer.IsRunning());
        // The next C_SignInit returns this value, which the error box is expected to show in hex.
        sim.control("inject C_SignInit 0x5");
        // This inner script answers the error box that SetDigits raises while the outer dialog is
        // still open.
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        SetDigits(d, 7);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message,
                  "An error occurred while calculating the TOTP code, error code: 0x5");
        EXPECT_EQ(Code(d), "");
        EXPECT_FALSE(d.m_timer.IsRunning());
    });
}

TEST_F(TotpTest, APasswordTheTokenRefusesIsForgotten) {
    Enroll({kRfcKey});
    // The cached password no longer opens the token (changed elsewhere, say).
    sim.control("inject C_Login 0xa0");
    qorvtest::DialogScript refused;
    // The dialog is built, but it is not modal by the time the script reaches it.
    refused.ExpectMessageBox().Run<C2FAPINDlg>([](C2FAPINDlg& d) { EXPECT_FALSE(d.IsModal()); });
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_2FA);
    ASSERT_EQ(refused.boxes().size(), 1u);
    EXPECT_EQ(refused.boxes()[0].message,
              "An error occurred while setting up 2FA, error code: 0xa0");

    qorvtest::DialogScript enrolment;
    // Only one prompt is expected here. Because the refused password was dropped, enrolment asks
    // again even though the window had cached one.
    enrolment.Run<CEnroll2FAKeyDlg>(Submit({kShortKey})).ExpectPassword(kPassword);
    enrolment.ExpectMessageBox();
    opened.Command(wxEVT_MENU, CMainWindow::ID_ENROLL_2FA);
    EXPECT_EQ(enrolment.prompts().size(), 1u) << "the refused password was not offered again";
    ASSERT_EQ(enrolment.boxes().size(), 1u);
    EXPECT_EQ(enrolment.boxes()[0].message, "2FA Key imported successfully.");
}

}  // namespace
