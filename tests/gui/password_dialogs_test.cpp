// The change-password form: its checks of the passwords and what the caller reads back.
#include <gtest/gtest.h>

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "changepassworddlg.h"
#include "dialog_script.h"

namespace {

// The length limits count bytes, not characters: two of these letters make four bytes and meet a
// minimum of 4, while one alone makes two bytes and is refused with the extra line about non-ASCII
// characters.
const wxString kLetterE = wxString::FromUTF8("\xc3\xa9");  // two bytes in UTF-8

// Each case fills the form and presses OK. A non-empty message means a refusal: exactly one Error
// box, the form still modal afterwards, and a final result of Cancel.
TEST(ChangePasswordDlgTest, TheNewPasswordMustFitAndMatch) {
    const wxString pin64(64, 'x'), pin63(63, 'x');
    const struct {
        wxString fresh, confirm;
        unsigned min, max;
        const char* message;  // empty: accepted
        // Cases that stop before these fields get a shown current password "current1" with no
        // minimum length of its own.
        wxString current = "current1";
        bool currentShown = true;
        // With 9, the 8-byte "current1" is refused before any login; with 8 it passes, and a
        // hidden current field skips the check.
        unsigned currentMin = 0;
    } cases[] = {
        {"abc", "abc", 4, 63, "The new password is too short - the minimum length is 4"},
        {"abc", "xyz", 4, 63, "The new password is too short - the minimum length is 4"},
        {"abcd", "abcd", 4, 63, ""},
        {pin63, pin63, 4, 63, ""},
        {pin64, pin64, 4, 63, "The new password is too long - the maximum length is 63"},
        {"Secret", "secret", 4, 63, "The new passwords do not match"},
        {kLetterE + kLetterE, kLetterE + kLetterE, 4, 63, ""},
        {kLetterE, kLetterE, 4, 63,
         "The new password is too short - the minimum length is 4\n"
         "Each character outside ASCII counts as two to four."},
        {"", "", 0, 16, ""},
        // The device would only count an empty current password as a wrong one.
        {"abcd", "abcd", 4, 63, "Please fill in \"Current Password\".", ""},
        {"abc", "abc", 4, 63, "Please fill in \"Current Password\".", ""},
        {"abcd", "abcd", 4, 63, "", "", false},  // a form without one: setting a first PIN
        // A current password shorter than the token takes cannot be right: it costs no try.
        {"abcd", "abcd", 4, 63, "The password is too short - the minimum length is 9", "current1",
         true, 9},
        {"abcd", "abcd", 4, 63, "", "current1", true, 8},
        {"abcd", "abcd", 4, 63, "", "", false, 8},
    };
    for (const auto& c : cases) {
        qorvtest::DialogScript script;
        bool stayedOpen = false;
        // The script is set up before ShowModal below and acts inside the modal dialog once it
        // shows.
        script.Run<ChangePasswordDlg>([&](ChangePasswordDlg& d) {
            d.m_currentPasswordCtrl->SetValue(c.current);
            d.m_currentPasswordCtrl->Show(c.currentShown);
            d.m_newPasswordCtrl->SetValue(c.fresh);
            d.m_confirmPasswordCtrl->SetValue(c.confirm);
            qorvtest::Press(d, wxID_OK);
            // Checked right after OK: a refused entry keeps the dialog modal, an accepted one ends
            // it.
            stayedOpen = d.IsModal();
        });
        const bool refused = *c.message != '\0';
        if (refused)
            script.ExpectMessageBox();
        // The limits are set between construction and ShowModal, so the check made at OK uses
        // them.
        ChangePasswordDlg dialog(nullptr, 10000, "Change Authenticator PIN");
        dialog.m_minLength = c.min;
        dialog.m_maxLength = c.max;
        dialog.m_currentMinLength = c.currentMin;
        EXPECT_EQ(dialog.ShowModal(), refused ? wxID_CANCEL : wxID_OK) << c.fresh;
        EXPECT_EQ(stayedOpen, refused) << c.fresh;
        if (refused) {
            ASSERT_EQ(script.boxes().size(), 1u);
            EXPECT_EQ(script.boxes()[0].message, c.message);
            EXPECT_EQ(script.boxes()[0].caption, "Error");
        }
    }
}

// The caller changes only the current field's label. The other two keep their default captions,
// and the typed values stay readable after the dialog closes.
TEST(ChangePasswordDlgTest, TheCallerRelabelsItAndReadsTheFieldsBack) {
    qorvtest::DialogScript script;
    wxString newCaption, confirmCaption;
    script.Run<ChangePasswordDlg>([&](ChangePasswordDlg& d) {
        newCaption = d.m_newLabel->GetLabel();
        confirmCaption = d.m_confirmLabel->GetLabel();
        d.m_currentPasswordCtrl->SetValue("userpass1");
        d.m_newPasswordCtrl->SetValue("userpass3");
        d.m_confirmPasswordCtrl->SetValue("userpass3");
        qorvtest::Press(d, wxID_OK);
    });
    ChangePasswordDlg dialog(nullptr, 10000, "Change User Password");
    dialog.m_currentLabel->SetLabel("Current user (SU) password:");
    dialog.m_minLength = 4;
    dialog.m_maxLength = 16;
    ASSERT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(newCaption, "New Password:");
    EXPECT_EQ(confirmCaption, "Confirm New Password:");
    // Read after ShowModal returns: the dialog object still holds the entries.
    EXPECT_EQ(dialog.m_currentPasswordCtrl->GetValue(), "userpass1");
    EXPECT_EQ(dialog.m_newPasswordCtrl->GetValue(), "userpass3");
}

}  // namespace
