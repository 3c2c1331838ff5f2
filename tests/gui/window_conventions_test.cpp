// What every window of the program does as its command shows it: a dialog fits a small
// screen, opens centred on its parent, Enter presses its default button and Escape closes
// it; the main window shows a token's page whole.
#include <gtest/gtest.h>

#include <functional>
#include <wx/button.h>

#include "backupdomaindlg.h"
#include "certrequestdlg.h"
#include "changepassworddlg.h"
#include "devicesettingsdlg.h"
#include "dialog_script.h"
#include "fido2settingsdlg.h"
#include "generateeckeypairdlg.h"
#include "generatersakeypairdlg.h"
#include "generatesymmetrickeydlg.h"
#include "initializedlg.h"
#include "main_window_helpers.h"
#include "objectbrowserdlg.h"
#include "objectidentitydlg.h"
#include "settingsdlg.h"
#include "signfiledlg.h"
#include "small_screen.h"
#include "token_view.h"
#include "totpcodesdlg.h"
#include "totpenrolmentdlg.h"
#include "verifyfiledlg.h"

namespace {

using qorvtest::DialogScript;

// Integer halving, for example x 10 and width 101 gives 60, which is why centres are compared
// within 1 below.
wxPoint Centre(const wxRect& rect) {
    return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
}

// The checks, while `d` is shown; Escape ends it.
void CheckShown(wxDialog& d) {
    // Names the dialog in every failure message from here on.
    SCOPED_TRACE(d.GetTitle().utf8_string());
    EXPECT_LE(d.GetSize().GetWidth(), qorvtest::kMaxWindowWidth);
    EXPECT_LE(d.GetSize().GetHeight(), qorvtest::kMaxWindowHeight);

    const wxPoint centre = Centre(d.GetScreenRect());
    const wxPoint parentCentre = Centre(d.GetParent()->GetScreenRect());
    EXPECT_NEAR(centre.x, parentCentre.x, 1) << "centred on its parent";
    EXPECT_NEAR(centre.y, parentCentre.y, 1) << "centred on its parent";

    // Enter presses the default item, which must be a button and not one that dismisses the
    // dialog.
    const auto* button = dynamic_cast<wxButton*>(d.GetDefaultItem());
    ASSERT_NE(button, nullptr) << "Enter presses no button";
    EXPECT_NE(button->GetId(), wxID_CANCEL);
    EXPECT_NE(button->GetId(), wxID_CLOSE);

    // Escape is sent as a char hook event, the way a key press reaches a dialog before its
    // controls.
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(&d);
    d.GetEventHandler()->ProcessEvent(escape);
    EXPECT_FALSE(d.IsModal()) << "Escape does not close it";
}

// The dialog a command shows is a T.
template <class T>
std::function<void(DialogScript&)> Shows() {
    // Builds the script step for a case; it is registered before the command is sent and runs when
    // a T is shown.
    return [](DialogScript& script) { script.Run<T>([](T& d) { CheckShown(d); }); };
}

// The device settings' `button` shows a T over them.
template <class T>
std::function<void(DialogScript&)> ShowsFromSettings(int button) {
    // Two steps in order: press `button` in the device settings, then check the dialog that press
    // opens.
    return [button](DialogScript& script) {
        script.Run<CQORVSettings>([button](CQORVSettings& d) { qorvtest::Press(d, button); });
        script.Run<T>([](T& d) { CheckShown(d); });
    };
}

TEST(WindowConventionsTest, EveryDialogFitsASmallScreenCentredAndTakesEnterAndEscape) {
    const struct {
        const char* name;
        wxEventType type;
        int id;
        std::function<void(DialogScript&)> shows;
    } cases[] = {
        {"settings", wxEVT_MENU, wxID_PREFERENCES, Shows<CSettingsDlg>()},
        {"backup domain", wxEVT_MENU, CMainWindow::ID_BACKUP_DOMAIN, Shows<CBackupDomainDlg>()},
        {"RSA key pair", wxEVT_MENU, CMainWindow::ID_GENERATE_RSA,
         Shows<CGenerateKeyPairDlg>()},
        {"EC key pair", wxEVT_MENU, CMainWindow::ID_GENERATE_EC, Shows<CGenerateECKeyPairDlg>()},
        {"symmetric key", wxEVT_MENU, CMainWindow::ID_GENERATE_SYMMETRIC,
         Shows<CGenerateSymmetricKeyDlg>()},
        {"certificate request", wxEVT_MENU, CMainWindow::ID_GENERATE_CSR,
         Shows<CRequestCertDlg>()},
        {"daemon certificate", wxEVT_MENU, CMainWindow::ID_REQUEST_DAEMON_CERT,
         Shows<CRequestCertDlg>()},
        {"object identity", wxEVT_MENU, CMainWindow::ID_IMPORT_CERT, Shows<CObjectIdentityDlg>()},
        {"object browser", wxEVT_MENU, CMainWindow::ID_BROWSE_OBJECTS,
         Shows<CObjectBrowserDlg>()},
        {"FIDO2", wxEVT_MENU, CMainWindow::ID_FIDO2_SETTINGS, Shows<CFIDO2SettingsDlg>()},
        {"2FA enrolment", wxEVT_MENU, CMainWindow::ID_ENROLL_2FA, Shows<CEnroll2FAKeyDlg>()},
        {"2FA codes", wxEVT_BUTTON, CMainWindow::ID_2FA, Shows<C2FAPINDlg>()},
        {"signing", wxEVT_MENU, CMainWindow::ID_SIGN_FILE, Shows<CSignfileDlg>()},
        {"verification", wxEVT_MENU, CMainWindow::ID_VERIFY_FILE, Shows<CVerifyfileDlg>()},
        // The device settings forget the user password: these come last.
        {"device settings", wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         Shows<CQORVSettings>()},
        {"set user password", wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         ShowsFromSettings<ChangePasswordDlg>(CQORVSettings::ID_SET_USER_PASSWORD)},
        {"change user password", wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         ShowsFromSettings<ChangePasswordDlg>(CQORVSettings::ID_CHANGE_USER_PASSWORD)},
        {"change admin password", wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         ShowsFromSettings<ChangePasswordDlg>(CQORVSettings::ID_CHANGE_ADMIN_PASSWORD)},
        {"re-initialise", wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         ShowsFromSettings<CInitializeDlg>(CQORVSettings::ID_REINITIALIZE)},
    };
    // The simulated device backs the main window for every command below.
    qorvtest::TestEnv env;
    qorvtest::SimDevice sim;
    {
        // The token view is made and destroyed in its own block, so the secret and the certificate
        // exist on the device before the window opens.
        qorvtest::TokenView token(sim);
        token.CreateSecret("k1", "2fa");             // for the 2FA codes
        token.CreateCertificate("c1", "Signer");     // for signing
    }
    qorvtest::OpenedWindow opened;
    {
        // The user password is given once here and kept by the window, so later commands do not
        // ask for it.
        DialogScript known;
        known.ExpectPassword("userpass1");
        ASSERT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
    }
    // Each case gets its own script, set up before its command, so a missing or wrong dialog fails
    // only that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogScript script;
        c.shows(script);
        opened.Command(c.type, c.id);
    }
}

TEST(WindowConventionsTest, TheMainWindowShowsATokensPageWithoutScrolling) {
    qorvtest::TestEnv env;
    qorvtest::SimDevice sim;
    qorvtest::OpenedWindow opened;
    // Confirms the token page is shown before its size is measured.
    ASSERT_NE(opened.pageText().find("Minimum PIN length:"), std::string::npos);
    wxHtmlWindow* page = opened.page();
    // A virtual height above the client height means the page would need scrolling to show its
    // last rows.
    EXPECT_LE(page->GetVirtualSize().GetHeight(), page->GetClientSize().GetHeight())
        << "the last rows are cut off";
    EXPECT_FALSE(opened.window->GetWindowStyleFlag() & wxRESIZE_BORDER) << "fixed in size";
}

}  // namespace
