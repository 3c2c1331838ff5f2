// A device swapped in the slot of the one the window lists, between the listing and a
// command that changes a device: the command sends nothing, says so, and the list is read
// again. The simulator hands the slot to the next device as a PKCS#11 reader does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/textctrl.h>

#include "backupdomaindlg.h"
#include "changepassworddlg.h"
#include "cryptoutils.h"
#include "device_admin.h"
#include "device_admin_helpers.h"
#include "devicejobs.h"
#include "devicesettingsdlg.h"
#include "dialog_script.h"
#include "initializedlg.h"
#include "main_window_helpers.h"
#include "objectbrowserdlg.h"
#include "objectidentitydlg.h"
#include "openssl_util.h"
#include "uiseams.h"
#include "test_env.h"

namespace {

using qorvtest::DialogScript;
using qorvtest::kFirstSerial;
using qorvtest::SimDevice;

// Serial of the device that takes the listed device's slot in Swap.
const char* const kOtherSerial = "QV00000000000009";

// Start of every swap message; each case appends its own device line (c.device) after the blank
// line.
const std::string kReplaced =
    "The device is no longer the one shown: another device, or none, has taken its place.\n"
    "Nothing was sent to the device. The device list is read again.\n\n";

// The calls that change a device, or log in to it: none may reach the device swapped in.
const char* const kChanges[] = {"C_Login",         "C_InitToken",       "C_InitPIN",
                                "C_SetPIN",        "C_CreateObject",    "C_DestroyObject",
                                "u32Set",          "u32RestoreStorage", "u32BackupStorage",
                                "u32FactoryReset", "bReadLogEntries"};

// Each row calls List and then Swap, so the same simulator and window serve every row in turn.
class DeviceSwapTest : public testing::Test {
protected:
    // The window lists `kFirstSerial` (labelled "Shown"; blank when `blank`), and knows its
    // user password when `cachePassword`.
    void List(bool blank, bool cachePassword) {
        // Clears the devices left from an earlier row before the listed one is added.
        sim.control("reset");
        sim.control(std::string("add ") + kFirstSerial + " label=Shown" + (blank ? " blank" : ""));
        // The window must read the new device before it can list it.
        opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
        ASSERT_EQ(opened.entries(), std::vector<std::string>{kFirstSerial});
        if (cachePassword) {
            DialogScript script;
            script.ExpectPassword("userpass1");
            // The prompt answered here fills the window's cache, so the command can use it without
            // asking again.
            ASSERT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
        }
    }

    // Another device with an object of its own takes the slot of the listed one.
    void Swap() {
        // Taken before the reset, to prove the new device lands in the very same slot.
        const CK_SLOT_ID slot = sim.slotOf(kFirstSerial);
        sim.control("reset");
        sim.control(std::string("add ") + kOtherSerial + " label=Other");
        ASSERT_EQ(sim.slotOf(kOtherSerial), slot) << "the same slot, another device";
        // The object "kept" is what ExpectOtherUntouched looks for afterwards.
        qorvtest::CreateDataObject(sim.functions(), slot, "userpass1", "kept");
        // Clears the calls made to set up the swap, so ExpectOtherUntouched sees only the
        // command's calls.
        sim.control("calls clear");
    }

    // The device swapped in is as it was: its object, its settings, no login, nothing sent.
    void ExpectOtherUntouched() const {
        for (const char* change : kChanges)
            EXPECT_EQ(qorvtest::CallsOf(sim, change), std::vector<std::string>()) << change;
        // The swapped-in device still holds exactly its own object, "kept".
        EXPECT_EQ(qorvtest::DataObjectLabels(sim.functions(), sim.slotOf(kOtherSerial),
                                             "userpass1"),
                  std::vector<std::string>{"kept"});
    }

    qorvtest::TestEnv env;
    // Devices are set by List and Swap through reset and add.
    SimDevice sim{{}};
    qorvtest::OpenedWindow opened;
};

// The last message box shown, an empty record when none was.
qorvtest::MessageBoxRecord LastBox(const DialogScript& script) {
    // An empty record makes the comparisons fail with a message, where back() on an empty list
    // would be undefined.
    return script.boxes().empty() ? qorvtest::MessageBoxRecord{} : script.boxes().back();
}

// The settings dialog runs `act`; the dialog must have ended.
void InSettings(DialogScript& script, const std::function<void(CQORVSettings&)>& act) {
    script.Run<CQORVSettings>([act](CQORVSettings& d) {
        act(d);
        // The settings dialog must close rather than stay open on a device that is no longer the
        // one shown.
        EXPECT_FALSE(d.IsModal()) << "a dialog on a replaced device closes";
    });
}

// Opens a password command from the settings and fills its form with `current` and the new
// password "newpass12".
void PasswordCommand(DialogScript& script, int button, const char* current) {
    InSettings(script, [button](CQORVSettings& d) { qorvtest::Press(d, button); });
    script.Run<ChangePasswordDlg>([current](ChangePasswordDlg& d) {
        d.m_currentPasswordCtrl->SetValue(current);
        d.m_newPasswordCtrl->SetValue("newpass12");
        d.m_confirmPasswordCtrl->SetValue("newpass12");
        qorvtest::Press(d, wxID_OK);
    });
}

// Chooses "Delete object" in the menu of the browser's first symmetric key.
void DeleteFirstKey(CObjectBrowserDlg& browser) {
    // The menu seam is swapped so the context menu returns the delete item without a real popup.
    // It is put back afterwards, and no EXPECT here returns early.
    const auto real = seams::chooseFromMenu;
    seams::chooseFromMenu = [](wxWindow&, wxMenu&) {
        return int(CObjectBrowserDlg::ID_DELETE_OBJECT);
    };
    // Needs a symmetric key in the tree; the test that calls this generates one on the listed
    // device first.
    const wxDataViewItem key = browser.m_treeCtrl->GetNthChild(browser.m_symmetricKeysItem, 0);
    EXPECT_TRUE(key.IsOk());
    wxDataViewEvent event(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, browser.m_treeCtrl, key);
    browser.m_treeCtrl->ProcessWindowEvent(event);
    seams::chooseFromMenu = real;
}

// Answers the identity dialog of an import with label "imported" and id "07".
void NameObject(DialogScript& script) {
    script.Run<CObjectIdentityDlg>([](CObjectIdentityDlg& d) {
        d.m_labelCtrl->SetValue("imported");
        d.m_idCtrl->SetValue("07");
        qorvtest::Press(d, wxID_OK);
    });
}

// Answers the initialisation form with new label and passwords, then presses OK.
void FillInitialisation(DialogScript& script) {
    script.Run<CInitializeDlg>([](CInitializeDlg& d) {
        d.m_labelCtrl->SetValue("Mine");
        for (wxTextCtrl* field : {d.m_adminPasswordCtrl, d.m_adminConfirmCtrl})
            field->SetValue("adminpass2");
        for (wxTextCtrl* field : {d.m_userPasswordCtrl, d.m_userConfirmCtrl})
            field->SetValue("userpass2");
        qorvtest::Press(d, wxID_OK);
    });
}

TEST_F(DeviceSwapTest, ACommandOnAReplacedDeviceSendsNothingAndReadsTheListAgain) {
    // Both files live in the test home; AnswerFilePrompts hands one of them to the file prompt of
    // each row.
    const std::string backupFile = env.home() + "/device.ebk";
    qorvtest::WriteFile(backupFile, "a backup image");
    const std::string keyFile = env.home() + "/key.pem";
    qorvtest::WriteFile(keyFile, ossl::PrivateKeyPem(ossl::NewRsaKey(1024).get()));
    const struct {
        const char* name;
        bool blank;          // the listed device is blank
        bool cachePassword;  // the window knows its user password
        int event;           // wxEVT_MENU or wxEVT_BUTTON
        int command;
        // The dialogs before the box that tells of the swap.
        std::function<void(DialogScript&)> before;
        std::string device;  // how that box names the listed device
        // Defaults to false, so only the key import row names it.
        bool keyFile = false;  // the file chosen is a key file, not a backup
    } cases[] = {
        {"restore", false, false, wxEVT_MENU, CMainWindow::ID_RESTORE,
         [](DialogScript& s) { s.ExpectMessageBox(wxID_YES); },
         "Device: QV00000000000001, label \"Shown\""},
        {"backup", false, false, wxEVT_MENU, CMainWindow::ID_BACKUP, [](DialogScript&) {},
         "Device: QV00000000000001, label \"Shown\""},
        {"factory reset", false, false, wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         [](DialogScript& s) {
             InSettings(s, [](CQORVSettings& d) {
                 qorvtest::Press(d, CQORVSettings::ID_FACTORY_RESET);
             });
             s.ExpectMessageBox(wxID_YES);
         },
         "Device: QV00000000000001, label \"Shown\""},
        {"device settings", false, false, wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         [](DialogScript& s) {
             InSettings(s, [](CQORVSettings& d) { qorvtest::Press(d, wxID_OK); });
             s.ExpectPassword("adminpass1");
         },
         "Device: QV00000000000001, label \"Shown\""},
        {"change user password", false, false, wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         [](DialogScript& s) {
             PasswordCommand(s, CQORVSettings::ID_CHANGE_USER_PASSWORD, "userpass1");
         },
         "Device: QV00000000000001, label \"Shown\""},
        {"set user password", false, false, wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         [](DialogScript& s) {
             PasswordCommand(s, CQORVSettings::ID_SET_USER_PASSWORD, "adminpass1");
         },
         "Device: QV00000000000001, label \"Shown\""},
        {"change admin password", false, false, wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         [](DialogScript& s) {
             PasswordCommand(s, CQORVSettings::ID_CHANGE_ADMIN_PASSWORD, "adminpass1");
         },
         "Device: QV00000000000001, label \"Shown\""},
        {"device log", false, false, wxEVT_MENU, CMainWindow::ID_RETRIEVE_LOGS,
         [](DialogScript& s) { s.ExpectPassword("adminpass1"); },
         "Device: QV00000000000001, label \"Shown\""},
        {"certificate import", false, false, wxEVT_MENU, CMainWindow::ID_IMPORT_CERT,
         [](DialogScript& s) { NameObject(s); }, "Device: QV00000000000001, label \"Shown\""},
        {"key import", false, false, wxEVT_MENU, CMainWindow::ID_IMPORT_KEY,
         [](DialogScript& s) {
             NameObject(s);
             s.ExpectPassword("");  // the key file's
         },
         "Device: QV00000000000001, label \"Shown\"", true},
        {"cached user password", false, true, wxEVT_MENU, CMainWindow::ID_BROWSE_OBJECTS,
         [](DialogScript&) {}, "Device: QV00000000000001, label \"Shown\""},
        {"initialisation", true, false, wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         [](DialogScript& s) {
             s.ExpectMessageBox(wxID_YES);  // initialise it now?
             FillInitialisation(s);
         },
         "Device: QV00000000000001"},
        {"re-initialisation", false, false, wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         [](DialogScript& s) {
             InSettings(s, [](CQORVSettings& d) {
                 qorvtest::Press(d, CQORVSettings::ID_REINITIALIZE);
             });
             FillInitialisation(s);
             s.ExpectMessageBox(wxID_YES);  // clear the token?
         },
         "Device: QV00000000000001, label \"Shown\""},
    };
    // List resets the simulator at the start of each row, so no state carries over from the row
    // before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.AnswerFilePrompts(c.keyFile ? keyFile : backupFile);
        List(c.blank, c.cachePassword);
        Swap();
        DialogScript script;
        // The dialogs the command shows before it checks the device. Then the expected box is the
        // one naming the swap.
        c.before(script);
        script.ExpectMessageBox();
        opened.Command(c.event, c.command);
        const qorvtest::MessageBoxRecord told = LastBox(script);
        // The message is the fixed swap text plus the listed device's line, e.g. "Device:
        // QV00000000000001, label \"Shown\"".
        EXPECT_EQ(told.message.utf8_string(), kReplaced + c.device);
        EXPECT_EQ(told.caption, "Error");
        // After the error, the list holds only the device that took the slot.
        EXPECT_EQ(opened.entries(), std::vector<std::string>{kOtherSerial})
            << "the list is read again";
        ExpectOtherUntouched();
    }
}

// The swap may come while the user answers the question that names the device.
TEST_F(DeviceSwapTest, ADeviceSwappedDuringTheQuestionIsNotChanged) {
    const struct {
        const char* name;
        int event;
        int command;
        // `question` gets the swap to run inside the dialog that names the device, after the
        // command's own check has passed.
        std::function<void(DialogScript&, const std::function<void()>&)> question;
    } cases[] = {
        {"restore", wxEVT_MENU, CMainWindow::ID_RESTORE,
         [](DialogScript& s, const std::function<void()>& swap) {
             // The swap happens while the question is still open, before the answer goes back.
             s.Expect<wxMessageDialog>([swap](wxMessageDialog&) {
                 swap();
                 return wxID_YES;
             });
         }},
        {"typed user password", wxEVT_MENU, CMainWindow::ID_BROWSE_OBJECTS,
         [](DialogScript& s, const std::function<void()>& swap) {
             // The device changes while the password is being typed.
             s.Expect<wxPasswordEntryDialog>([swap](wxPasswordEntryDialog& d) {
                 swap();
                 d.SetValue("userpass1");
                 return wxID_OK;
             });
         }},
        {"object deletion", wxEVT_MENU, CMainWindow::ID_BROWSE_OBJECTS,
         [](DialogScript& s, const std::function<void()>& swap) {
             s.ExpectPassword("userpass1");
             s.Run<CObjectBrowserDlg>([swap](CObjectBrowserDlg& d) {
                 swap();
                 DeleteFirstKey(d);
                 // The browser must close after the refused deletion.
                 EXPECT_FALSE(d.IsModal());
             });
             s.ExpectMessageBox(wxID_YES);  // delete it?
         }},
        {"new backup domain", wxEVT_MENU, CMainWindow::ID_BACKUP_DOMAIN,
         [](DialogScript& s, const std::function<void()>& swap) {
             // Creating a domain closes this dialog and goes on to the question where the swap
             // happens.
             s.Run<CBackupDomainDlg>([](CBackupDomainDlg& d) {
                 qorvtest::Press(d, CBackupDomainDlg::ID_CREATE_DOMAIN);
                 EXPECT_FALSE(d.IsModal());
             });
             // The swap happens inside the domain question, after the dialog has closed.
             s.Expect<wxMessageDialog>([swap](wxMessageDialog&) {
                 swap();
                 return wxID_YES;
             });
         }},
    };
    // One backup file answers the restore row's file prompt; the other rows ask for no file.
    const std::string backupFile = env.home() + "/device.ebk";
    qorvtest::WriteFile(backupFile, "a backup image");
    env.AnswerFilePrompts(backupFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        List(false, false);
        CK_OBJECT_HANDLE key = 0;
        std::string error;
        // Puts a symmetric key on the listed device, the one the deletion row picks from the
        // browser.
        ASSERT_EQ(CryptoUtils(nullptr).GenerateSymmetricKey(error, sim.slotOf(kFirstSerial), &key,
                                                            "userpass1", "aes", "05", 256, true,
                                                            false),
                  CKR_OK)
            << error;
        DialogScript script;
        // Captures `this` so the swap acts on the fixture's simulator when a dialog calls it.
        c.question(script, [this] { Swap(); });
        script.ExpectMessageBox();
        opened.Command(c.event, c.command);
        const wxString told = LastBox(script).message;
        // Only the start is compared, as the device line differs by command.
        EXPECT_TRUE(told.StartsWith(kReplaced)) << told;
        EXPECT_EQ(opened.entries(), std::vector<std::string>{kOtherSerial});
        ExpectOtherUntouched();
        // No row reaches the device through pOpenPort.
        EXPECT_EQ(qorvtest::CallsOf(sim, "pOpenPort"), std::vector<std::string>())
            << "the server is never asked to reach the device";
    }
}

// The worker checks the device again: the progress dialog may show after any wait.
TEST_F(DeviceSwapTest, ADeviceJobActsOnlyOnTheDeviceItWasGiven) {
    List(false, false);
    const CK_SLOT_ID slot = sim.slotOf(kFirstSerial);
    // Taken before the swap: the reset job is given the token as the window showed it.
    const CK_TOKEN_INFO shown = opened.window->GetSelectedTokenInfo();
    Swap();
    // A fresh cancel token, with nothing set to cancel.
    const JobContext context(std::make_shared<tneutil::CancelToken>(), nullptr);
    const RestoreJob restore{slot, kFirstSerial, "a backup image"};
    // Each job is handed the old slot and serial and must report the swap instead of acting on the
    // new device.
    EXPECT_TRUE(restore(context).replaced);
    const BackupJob backup{slot, kFirstSerial};
    EXPECT_TRUE(backup(context).replaced);
    const FactoryResetJob reset{slot, shown};
    EXPECT_TRUE(reset(context).replaced);
    ExpectOtherUntouched();
    // Only the serial now in the slot confirms.
    EXPECT_FALSE(DeviceAdmin(nullptr).ConfirmToken(slot, kFirstSerial));
    EXPECT_TRUE(DeviceAdmin(nullptr).ConfirmToken(slot, kOtherSerial));
    EXPECT_FALSE(DeviceAdmin(nullptr).ConfirmToken(slot + 1, kOtherSerial)) << "no device there";
    // An empty serial never confirms, whatever device is in the slot.
    EXPECT_FALSE(DeviceAdmin(nullptr).ConfirmToken(slot, "")) << "no device was chosen";
}

}  // namespace
