// The settings dialog and the settings command: the module test load and the switch to a
// new module, the manager settings file, the daemon settings file and the daemon
// connection test against a real TLS server on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filepicker.h>
#include <wx/textctrl.h>

#include "dialog_script.h"
#include "main_window_helpers.h"
#include "log_capture.h"
#include "qorv.h"
#include "settingsdlg.h"
#include "sim_device.h"
#include "test_env.h"
#include "test_pki.h"
#include "tls_test_server.h"
#include "worker_helpers.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL;

// What the program holds of the module in use.
struct ModuleState {
    CK_FUNCTION_LIST* functions = g_pFunctionList;
    wxDllType handle = g_hLibrary;
    VendorExtensions vendor = g_vendor;
    unsigned char flag = g_hasVendorExtensions;

    bool operator==(const ModuleState& o) const {
        return functions == o.functions && handle == o.handle && flag == o.flag &&
               std::memcmp(&vendor, &o.vendor, sizeof vendor) == 0;
    }
};

// Ticks or unticks `box` as the user would: its handler runs.
void Tick(wxCheckBox* box, bool ticked) {
    box->SetValue(ticked);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(ticked);
    box->ProcessWindowEvent(event);
}

// Chooses the module at `path`, or the default module when it is empty.
void ChooseModule(CSettingsDlg& d, const std::string& path) {
    Tick(d.m_useExternalLibraryCheck, !path.empty());
    if (!path.empty())
        d.m_libraryPathCtrl->SetValue(wxString::FromUTF8(path));
}

struct DaemonForm {
    wxString address = "localhost";
    wxString port = "8443";
    std::string caFile;
};

void FillDaemon(CSettingsDlg& d, const DaemonForm& form) {
    Tick(d.m_connectNetworkedCheck, true);
    d.m_daemonAddressCtrl->SetValue(form.address);
    d.m_daemonPortCtrl->SetValue(form.port);
    d.m_caFilePicker->SetPath(wxString::FromUTF8(form.caFile));
}

// Shows the dialog on `config` as the settings command does, reporting to its own log
// target; its answer, and the module path it gives back in `libraryPath`.
int ShowSettingsDialog(ManagerConfig& config, std::string* libraryPath = nullptr) {
    CSettingsDlg dialog(nullptr, 10000, "Settings", wxDefaultPosition, wxSize(400, 300), kStyle);
    dialog.SetConfig(&config);
    const int result = dialog.ShowModal();
    if (libraryPath)
        *libraryPath = dialog.m_libraryPath.utf8_string();
    return result;
}

class SettingsTest : public testing::Test {
protected:
    // Shows the dialog on `config`; `act` runs inside it and meets `boxes` message boxes.
    int Show(ManagerConfig& config, std::function<void(CSettingsDlg&)> act, int boxes = 0) {
        dialogs.Run<CSettingsDlg>(std::move(act));
        for (int i = 0; i < boxes; ++i)
            dialogs.ExpectMessageBox();
        return ShowSettingsDialog(config, &libraryPath);
    }
    std::string DaemonFile() const { return env.home() + "/.qorv/qorvconfig.json"; }
    // Set while the default search must not find the build tree's module link.
    std::unique_ptr<qorvtest::ResourcesIn> noModuleLink;
    // A CA file to choose where its content does not matter.
    std::string CaFile() const {
        const std::string path = env.home() + "/ca.pem";
        qorvtest::WriteFile(path, "");
        return path;
    }
    json Settings() const { return json::parse(qorvtest::ReadFile(env.settingsPath())); }
    // A copy of the simulated module at a path of its own.
    std::string ModuleCopy(const std::string& name = "libqorv-copy.so") const {
        const std::string copy = env.home() + "/" + name;
        fs::copy_file(qorvtest::SimDevice::modulePath(), copy);
        return copy;
    }

    qorvtest::TestEnv env;
    qorvtest::SimDevice sim;
    qorvtest::DialogScript dialogs;
    std::string libraryPath;  // the dialog's answer
};

// A test load (accepted or not) never touches the module in use, and the dialog never
// writes the manager settings itself.
TEST_F(SettingsTest, TestLoadsLeaveTheModuleInUseAlone) {
    const std::string notALibrary = env.home() + "/notes.so";
    qorvtest::WriteFile(notALibrary, "not a shared library\n");
    const struct {
        const char* name;
        std::string path;
        bool loads;
    } cases[] = {
        {"a copy of the simulated module", ModuleCopy(), true},
        {"SoftHSM2", QORV_SOFTHSM2_MODULE, true},
        {"a file that is not a library", notALibrary, false},
        {"a module missing an entry point", QORV_STUB_MISSING_ENTRY_POINT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerConfig config;
        const ModuleState before;
        ModuleState during;
        bool stayedOpen = false;
        const int result = Show(
            config,
            [&](CSettingsDlg& d) {
                ChooseModule(d, c.path);
                qorvtest::Press(d, wxID_OK);
                during = ModuleState();
                stayedOpen = d.IsModal();
            },
            c.loads ? 0 : 1);
        EXPECT_EQ(result, c.loads ? wxID_OK : wxID_CANCEL);
        EXPECT_EQ(stayedOpen, !c.loads);
        EXPECT_TRUE(during == before);
        EXPECT_TRUE(ModuleState() == before);
        if (c.loads) {
            EXPECT_EQ(libraryPath, c.path);
        } else {
            EXPECT_EQ(dialogs.boxes().back().message, "Failed to load the shared library.");
            EXPECT_EQ(dialogs.boxes().back().caption, "Error");
        }
        EXPECT_FALSE(config.dirty);
        EXPECT_FALSE(fs::exists(env.settingsPath()));
    }
}

TEST_F(SettingsTest, OpensWithTheSettingsInUse) {
    ManagerConfig config;
    config.pkcs11_lib = "/opt/qorv/lib\xc3\xa9.so";
    config.updatechk = false;
    Show(config, [](CSettingsDlg& d) {
        EXPECT_TRUE(d.m_useExternalLibraryCheck->GetValue());
        EXPECT_TRUE(d.m_libraryPathCtrl->IsEnabled());
        EXPECT_EQ(d.m_libraryPathCtrl->GetValue().utf8_string(), "/opt/qorv/lib\xc3\xa9.so");
        EXPECT_FALSE(d.m_checkUpdatesCheck->GetValue());
        EXPECT_FALSE(d.m_connectNetworkedCheck->GetValue()) << "no daemon settings file";
        EXPECT_FALSE(d.m_daemonAddressCtrl->IsEnabled());
        EXPECT_FALSE(d.m_caFilePicker->IsEnabled());
        Tick(d.m_useExternalLibraryCheck, false);
        EXPECT_FALSE(d.m_libraryPathCtrl->IsEnabled());
        qorvtest::Press(d, wxID_OK);
    });
    EXPECT_EQ(libraryPath, "") << "the default module";
    EXPECT_FALSE(config.dirty);
    EXPECT_FALSE(fs::exists(env.home() + "/.qorv")) << "no daemon set: no daemon settings file";
}

TEST_F(SettingsTest, BrowseAsksForTheLibrary) {
    std::vector<seams::FilePrompt> asked;
    env.AnswerFilePrompts("/opt/qorv/libqorv.so", &asked);
    ManagerConfig config;
    Show(config, [](CSettingsDlg& d) {
        Tick(d.m_useExternalLibraryCheck, true);
        qorvtest::Press(d, CSettingsDlg::ID_BROWSE);
        EXPECT_EQ(d.m_libraryPathCtrl->GetValue(), "/opt/qorv/libqorv.so");
    });
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Select the shared library");
    EXPECT_EQ(asked[0].wildcard, "Shared libraries (*.so)|*.so");
    EXPECT_EQ(asked[0].style, wxFD_OPEN);
}

// The command: the chosen module becomes the one in use and is remembered.
TEST_F(SettingsTest, TheCommandSwitchesModules) {
    const std::string copy = ModuleCopy();
    qorvtest::OpenedWindow opened;
    const ModuleState simulated;
    const struct {
        const char* name;
        std::string path;  // empty: the default module
        unsigned char flag;
    } steps[] = {
        {"a copy of the simulated module", copy, 15},
        {"SoftHSM2", QORV_SOFTHSM2_MODULE, 0},
        {"the default module", "", 15},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const ModuleState before;
        dialogs.Run<CSettingsDlg>([&](CSettingsDlg& d) {
            ChooseModule(d, s.path);
            qorvtest::Press(d, wxID_OK);
        });
        opened.Command(wxEVT_MENU, wxID_PREFERENCES);
        EXPECT_FALSE(ModuleState() == before);
        EXPECT_EQ(g_hasVendorExtensions, s.flag);
        const json settings = Settings();
        EXPECT_EQ(settings["pkcs11_lib"], s.path.empty() ? json() : json(s.path));
    }
    EXPECT_TRUE(ModuleState() == simulated) << "the default module is the simulated one";
    EXPECT_EQ(opened.entries(), std::vector<std::string>{"QV00000000000001"});
}

// The manager settings that cannot be saved are reported as the daemon settings are: what
// was not saved, then why.
TEST_F(SettingsTest, AManagerSettingsFileThatCannotBeWrittenIsReportedWithTheReason) {
    fs::create_directories(env.settingsPath());  // a directory where the file belongs
    qorvtest::OpenedWindow opened;
    dialogs.Run<CSettingsDlg>([](CSettingsDlg& d) {
        Tick(d.m_checkUpdatesCheck, false);
        qorvtest::Press(d, wxID_OK);
    });
    dialogs.ExpectMessageBox();
    opened.Command(wxEVT_MENU, wxID_PREFERENCES);
    EXPECT_EQ(dialogs.boxes().back().message.utf8_string(),
              "Failed to save the settings.\n" + env.settingsPath() +
                  ": not a regular file; the file is left as it is");
    EXPECT_EQ(dialogs.boxes().back().caption, "Error");
}

// A module that fails to load when the command switches to it leaves the working module in
// use, and the other settings of the same dialog are saved all the same.
TEST_F(SettingsTest, AFailedSwitchKeepsTheWorkingModule) {
    const std::string copy = ModuleCopy();
    const struct {
        const char* name;
        std::string path;
        std::function<void()> breakIt;
    } cases[] = {
        {"a module that fails as it is loaded again", copy,
         [this] { sim.control("inject C_Initialize 0x6 1"); }},
        {"a default module that does not load", "",
         [this] {
             setenv("QORV_LIBRARY", (env.home() + "/missing.so").c_str(), 1);
             noModuleLink = std::make_unique<qorvtest::ResourcesIn>(env.home());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qorvtest::WriteFile(env.settingsPath(), c.path.empty()
                                                    ? "{\"pkcs11_lib\":\"" + copy + "\"}"
                                                    : "{}");
        qorvtest::OpenedWindow opened;
        const ModuleState working;
        dialogs.Run<CSettingsDlg>([&](CSettingsDlg& d) {
            ChooseModule(d, c.path);
            Tick(d.m_checkUpdatesCheck, false);
            qorvtest::Press(d, wxID_OK);
            c.breakIt();  // after the dialog's own test load
        });
        dialogs.ExpectMessageBox();
        opened.Command(wxEVT_MENU, wxID_PREFERENCES);
        EXPECT_EQ(dialogs.boxes().back().message, "Failed to load the shared library.");
        EXPECT_TRUE(ModuleState() == working);
        EXPECT_EQ(opened.entries(), std::vector<std::string>{"QV00000000000001"});
        const json settings = Settings();
        EXPECT_EQ(settings["updatechk"], false);
        EXPECT_EQ(settings["pkcs11_lib"], json()) << "the path in use, or the default chosen";
        setenv("QORV_LIBRARY", qorvtest::SimDevice::modulePath().c_str(), 1);
        noModuleLink.reset();
    }
}

// A dialog that is cancelled, even after a Save that failed, changes no manager setting.
// A daemon settings file that cannot be written is reported, and logged to the program log.
TEST_F(SettingsTest, CancelChangesNoSetting) {
    LogCapture log;
    qorvtest::WriteFile(env.home() + "/.qorv", "a file where the directory belongs");
    const std::string ca = CaFile();
    ManagerConfig config;
    EXPECT_EQ(Show(
                  config,
                  [&](CSettingsDlg& d) {
                      Tick(d.m_checkUpdatesCheck, false);
                      ChooseModule(d, ModuleCopy());
                      FillDaemon(d, {"localhost", "8443", ca});
                      qorvtest::Press(d, wxID_OK);
                      EXPECT_TRUE(d.IsModal());
                  },
                  1),
              wxID_CANCEL);
    EXPECT_EQ(dialogs.boxes()[0].message.utf8_string(),
              "Failed to save library config.\nCannot create the directory " + env.home() +
                  "/.qorv: File exists");
    EXPECT_TRUE(log.contains(wxLOG_Error, "Failed to save lib config: Cannot create the directory " +
                                              env.home() + "/.qorv: File exists"));
    EXPECT_TRUE(config.updatechk);
    EXPECT_FALSE(config.dirty);
    EXPECT_EQ(config.pkcs11_lib, "");
}

// The daemon's port and CA file are checked before a test or a save uses them.
TEST_F(SettingsTest, DaemonFieldsAreCheckedBeforeUse) {
    const std::string ca = CaFile();
    const char* const portMessage = "The Qorv daemon port must be a number from 1 to 65535.";
    const char* const caMessage = "Please choose the CA PEM file of the Qorv daemon.";
    const struct {
        DaemonForm form;
        const char* message;  // nullptr: the toolkit's own validation message
    } cases[] = {
        {{"localhost", "0", ca}, portMessage},
        {{"localhost", "65536", ca}, portMessage},
        {{"localhost", "99999999999", ca}, portMessage},
        {{"localhost", "8443", ""}, caMessage},
        {{"localhost", "", ca}, nullptr},
        {{"", "8443", ca}, nullptr},
    };
    for (const int button : {int(CSettingsDlg::ID_TEST_CONNECTION), int(wxID_OK)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.form.port + " " + c.form.address + " " + c.form.caFile);
            ManagerConfig config;
            qorvtest::DialogScript script;
            script.Run<CSettingsDlg>([&](CSettingsDlg& d) {
                FillDaemon(d, c.form);
                qorvtest::Press(d, button);
                EXPECT_TRUE(d.IsModal());
            });
            script.ExpectMessageBox();
            EXPECT_EQ(ShowSettingsDialog(config), wxID_CANCEL);
            ASSERT_EQ(script.boxes().size(), 1u);
            if (c.message) {
                EXPECT_EQ(script.boxes()[0].message, c.message);
                EXPECT_EQ(script.boxes()[0].caption, "Error");
            }
            EXPECT_FALSE(fs::exists(DaemonFile()));
        }
    }
}

TEST_F(SettingsTest, DaemonSettingsAreShownAndSaved) {
    fs::create_directory(env.home() + "/.qorv");
    const std::string ca = env.home() + "/zertifik\xc3\xa4te.pem";
    qorvtest::WriteFile(ca, "");
    qorvtest::WriteFile(DaemonFile(), R"({"transport": {"address": "qorvd.lan", "port": 9443,
        "cacertbundle": ")" + ca + R"(", "retries": 2}, "logLevel": 3})");
    ManagerConfig config;
    EXPECT_EQ(Show(config,
                   [&](CSettingsDlg& d) {
                       EXPECT_TRUE(d.m_connectNetworkedCheck->GetValue());
                       EXPECT_TRUE(d.m_daemonPortCtrl->IsEnabled());
                       EXPECT_EQ(d.m_daemonAddressCtrl->GetValue(), "qorvd.lan");
                       EXPECT_EQ(d.m_daemonPortCtrl->GetValue(), "9443");
                       EXPECT_EQ(d.m_caFilePicker->GetPath().utf8_string(), ca);
                       d.m_daemonPortCtrl->SetValue("9000");
                       qorvtest::Press(d, wxID_OK);
                   }),
              wxID_OK);
    const json expected = {
        {"logLevel", 3},
        {"transport", {{"address", "qorvd.lan"}, {"cacertbundle", ca}, {"port", 9000}, {"retries", 2}}}};
    EXPECT_EQ(json::parse(qorvtest::ReadFile(DaemonFile())), expected);

    Show(config, [](CSettingsDlg& d) {
        Tick(d.m_connectNetworkedCheck, false);
        EXPECT_FALSE(d.m_daemonAddressCtrl->IsEnabled());
        qorvtest::Press(d, wxID_OK);
    });
    EXPECT_EQ(json::parse(qorvtest::ReadFile(DaemonFile())),
              (json{{"logLevel", 3}, {"transport", json::object()}}));
}

// A daemon settings file that does not parse is never overwritten; the user is told why.
TEST_F(SettingsTest, AnUnreadableDaemonFileIsKept) {
    fs::create_directory(env.home() + "/.qorv");
    const std::string broken = "{\"transport\": {\"address\": \"qorvd.lan\",, \"logLevel\": 3}";
    qorvtest::WriteFile(DaemonFile(), broken);
    const std::string ca = CaFile();
    ManagerConfig config;
    EXPECT_EQ(Show(
                  config,
                  [&](CSettingsDlg& d) {
                      EXPECT_FALSE(d.m_connectNetworkedCheck->GetValue());
                      FillDaemon(d, {"localhost", "8443", ca});
                      qorvtest::Press(d, wxID_OK);
                  },
                  1),
              wxID_CANCEL);
    const std::string message = dialogs.boxes()[0].message.utf8_string();
    EXPECT_EQ(message.rfind("Failed to save library config.\n" + DaemonFile() + " could not be read (", 0), 0u) << message;
    EXPECT_EQ(qorvtest::ReadFile(DaemonFile()), broken);

    // Without a daemon there is nothing to store: the rest of the settings are accepted.
    EXPECT_EQ(Show(config,
                   [](CSettingsDlg& d) {
                       Tick(d.m_checkUpdatesCheck, false);
                       qorvtest::Press(d, wxID_OK);
                   }),
              wxID_OK);
    EXPECT_TRUE(config.dirty);
    EXPECT_EQ(qorvtest::ReadFile(DaemonFile()), broken);
}

// The connection test against a real TLS server on loopback; nothing is stored.
// The connection test runs off the window: while it waits on a daemon that never answers,
// the window's events are handled under the progress dialog, whose Cancel ends the test
// with nothing to tell.
TEST_F(SettingsTest, TheConnectionTestRunsOffTheWindowAndIsCancelled) {
    cmstest::Key caKey = cmstest::MakeKey();
    cmstest::Cert caCert = cmstest::MakeCert({{{"CN", "Test CA"}}, "", true}, caKey.get());
    const std::string ca = env.home() + "/ca.pem";
    cmstest::WritePem(ca, {caCert.get()});
    qorvtest::Listener silent;
    bool offeredCancel = false;
    ManagerConfig config;
    Show(config, [&](CSettingsDlg& d) {
        FillDaemon(d, {"localhost", wxString::Format("%u", silent.port), ca});
        qorvtest::WhileTheNextJobRuns(d, [&](wxGenericProgressDialog* progress) {
            ASSERT_NE(progress, nullptr);
            offeredCancel = progress->FindWindow(wxID_CANCEL) != nullptr;
            qorvtest::Press(*progress, wxID_CANCEL);
        });
        qorvtest::Press(d, CSettingsDlg::ID_TEST_CONNECTION);
        EXPECT_TRUE(d.IsModal());
    });
    EXPECT_TRUE(offeredCancel);
    EXPECT_TRUE(dialogs.boxes().empty());
}

// The connection test reports its outcome, and leaves the focus on its button.
TEST_F(SettingsTest, TheConnectionTestReportsTheOutcome) {
    using namespace cmstest;
    Key caKey = MakeKey();
    Cert caCert = MakeCert({{{"CN", "Test CA"}}, "", true}, caKey.get());
    const std::string ca = env.home() + "/ca.pem";
    WritePem(ca, {caCert.get()});
    Key serverKey = MakeKey();
    Key otherKey = MakeKey();
    Cert otherCa = MakeCert({{{"CN", "Test CA"}}, "", true}, otherKey.get());
    Cert trusted = MakeCert({{{"CN", "localhost"}}, "localhost"}, serverKey.get(), caCert.get(),
                            caKey.get());
    Cert unknownCa = MakeCert({{{"CN", "localhost"}}, "localhost"}, serverKey.get(),
                              otherCa.get(), otherKey.get());
    Cert otherHost = MakeCert({{{"CN", "otherhost"}}, "otherhost"}, serverKey.get(),
                              caCert.get(), caKey.get());
    qorvtest::TlsServer good(trusted.get(), serverKey.get());
    qorvtest::TlsServer strange(unknownCa.get(), serverKey.get());
    qorvtest::TlsServer misnamed(otherHost.get(), serverKey.get());
    qorvtest::Listener refusing(false);
    qorvtest::Listener silent;
    const struct {
        const char* name;
        uint16_t port;
        const char* message;
        const char* caption;
    } cases[] = {
        {"trusted", good.Port(), "TLS Connection succeeded.", "Success"},
        {"unknown CA", strange.Port(),
         "TLS Connection failed: Certificate verification failed: The certificate is not "
         "correctly signed by the trusted CA.",
         "Error"},
        {"wrong host name", misnamed.Port(),
         "TLS Connection failed: Certificate verification failed: The certificate Common Name "
         "(CN) does not match with the expected CN.",
         "Error"},
        {"refused", refusing.port,
         "TLS Connection failed: Last error was: -68 - NET - The connection to the given "
         "server / port failed.",
         "Error"},
        {"silent", silent.port,
         "TLS Connection failed: Last error was: -26624 - SSL - The operation timed out.",
         "Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerConfig config;
        qorvtest::DialogScript script;
        script.Run<CSettingsDlg>([&](CSettingsDlg& d) {
            FillDaemon(d, {"localhost", wxString::Format("%u", c.port), ca});
            wxWindow* test = d.FindWindow(CSettingsDlg::ID_TEST_CONNECTION);
            test->SetFocus();
            qorvtest::Press(d, CSettingsDlg::ID_TEST_CONNECTION);
            EXPECT_TRUE(d.IsModal());
            EXPECT_EQ(qorvtest::FocusWithin(d), test) << "the keyboard works the dialog again";
        });
        script.ExpectMessageBox();
        ShowSettingsDialog(config);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message, c.message);
        EXPECT_EQ(script.boxes()[0].caption, c.caption);
        EXPECT_FALSE(fs::exists(DaemonFile()));
    }
}

}  // namespace
