// The version check at start-up and the update command, against the stand-in update server
// and the simulated device: the program's version, the device firmware and its update.
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <wx/bmpbuttn.h>
#include <wx/menu.h>
#include <wx/progdlg.h>

#include "dialog_script.h"
#include "job.h"
#include "main_window_helpers.h"
#include "message_catalogue.h"
#include "qorv.h"
#include "silent_peer.h"
#include "sim_device.h"
#include "stand_in_server.h"
#include "swapped_functions.h"
#include "test_env.h"
#include "uiseams.h"
#include "worker_helpers.h"

namespace {

using qorvsim::Fault;
using qorvtest::DeviceSpec;
using qorvtest::SimDevice;

const char* const kSerial = "QV00000000000001";
// Every test here runs at this fixed moment. kNowStamp is the same moment in the settings file's
// form, which a due start-up check must store.
const wxDateTime kNow(5, wxDateTime::Mar, 2024, 9, 30, 0);
const char* const kNowStamp = "2024-03-05T09:30:00";
const char* const kDownload = "https://localhost/varkelon/download";

// The start-up offer says "available" and the command's offer says "required", so the tests can
// tell the two paths apart by this text.
const char* const kStartUpQuestion =
    "A software update is available - do you want to download and install the new version?";
const char* const kCommandQuestion =
    "A software update is required - do you want to download and install the new version?";

// Builds settings JSON with the update check switched on. module is inserted as raw JSON: null by
// default, or a quoted path.
std::string Settings(const std::string& lastCheck, const std::string& module = "null") {
    return "{\"lastCheck\":\"" + lastCheck + "\",\"pkcs11_lib\":" + module + ",\"updatechk\":true}";
}

// Matches the request path exactly, not the full target with its query.
size_t RequestsTo(qorvtest::StandInServer& server, const std::string& path) {
    size_t count = 0;
    for (const qorvsim::RecordedRequest& r : server->requests())
        count += r.path == path ? 1 : 0;
    return count;
}

class UpdateTest : public testing::Test {
protected:
    // The clock is fixed before any window opens, so the start-up check compares lastCheck with
    // kNow. Browser launches are recorded in `opened`.
    void SetUp() override {
        env.SetClock(kNow);
        env.RecordBrowser(&opened);
    }
    // Waits for the test's background workers, so none outlives the server and environment that
    // the fixture's members destroy afterwards.
    void TearDown() override { qorvtest::FinishWorkers(); }

    // Runs "Check for Updates...": the command returns once its checks have ended and
    // their answer is shown, the progress dialog gone.
    static void CheckForUpdates(const qorvtest::OpenedWindow& window) {
        window.Command(wxEVT_MENU, CMainWindow::ID_CHECK_UPDATES);
        // No progress dialog is left once the command has returned.
        EXPECT_EQ(qorvtest::OpenProgressDialogs(), 0);
    }

    qorvtest::StandInServer& StartServer(const qorvsim::ServerOptions& options = {}) {
        server = std::make_unique<qorvtest::StandInServer>(options);
        return *server;
    }

    // The window over a device with old firmware, past the notice that its start shows.
    static std::unique_ptr<qorvtest::OpenedWindow> OpenPastFirmwareNotice() {
        // The notice appears while the window opens, so its script must exist before the window.
        // Each box recorded must carry the firmware caption.
        qorvtest::DialogScript notice;
        notice.ExpectMessageBox();
        auto window = std::make_unique<qorvtest::OpenedWindow>();
        EXPECT_EQ(notice.boxes().size(), 1u);
        for (const qorvtest::MessageBoxRecord& box : notice.boxes())
            EXPECT_EQ(box.caption, "Firmware update available");
        return window;
    }

    qorvtest::TestEnv env;
    std::vector<wxString> opened;  // what the browser was asked to open
    std::unique_ptr<qorvtest::StandInServer> server;
};

struct StartUpCase {
    const char* name;
    std::string settings;
    bool versionOk;
    std::string updateUrl;
    bool checked;       // the server was asked
    bool asked;         // the download was offered
    std::string after;  // lastCheck in the settings file afterwards
};

// gtest prints the case by its name in failure messages and test names, instead of dumping its
// bytes.
void PrintTo(const StartUpCase& c, std::ostream* out) {
    *out << c.name;
}

class StartUpCheck : public UpdateTest, public testing::WithParamInterface<StartUpCase> {};

TEST_P(StartUpCheck, RunsOnlyWhenDue) {
    const StartUpCase& c = GetParam();
    SimDevice sim;
    // The settings are written before the window opens, since opening the window is what starts
    // the check.
    qorvtest::WriteFile(env.settingsPath(), c.settings);
    qorvsim::ServerOptions options;
    options.versionOk = c.versionOk;
    options.updateUrl = c.updateUrl;
    StartServer(options);

    qorvtest::DialogScript dialogs;
    // Only cases that offer the download expect a box. It is answered Yes, so the browser is asked
    // to open the address.
    if (c.asked)
        dialogs.ExpectMessageBox(wxID_YES);
    {
        // The window is scoped so it closes before the checks below. Its workers are finished
        // while it still exists.
        qorvtest::OpenedWindow window;
        EXPECT_NE(qorvtest::ReadFile(env.settingsPath()).find(c.after), std::string::npos)
            << "lastCheck is stored before the check answers";
        qorvtest::FinishWorkers();
    }
    // Shows whether the start-up check asked the server at all.
    EXPECT_EQ(RequestsTo(*server, "/updates/version"), c.checked ? 1u : 0u);
    if (c.asked) {
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].message, kStartUpQuestion);
        EXPECT_EQ(dialogs.boxes()[0].caption, "Update available");
        EXPECT_TRUE(dialogs.boxes()[0].style & wxYES_NO);
        // Yes opened exactly the address the server gave.
        EXPECT_EQ(opened, std::vector<wxString>{c.updateUrl});
    } else {
        EXPECT_TRUE(opened.empty());
    }
}

// NotDue's lastCheck is four days before kNow and the others' are fourteen days before. Only due
// cases store kNowStamp. The plain-http case is checked and outdated, yet offers nothing. With a
// module that cannot be found, nothing is checked and lastCheck stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Settings, StartUpCheck,
    testing::Values(StartUpCase{"NotDue", Settings("2024-03-01T09:30:00"), false, kDownload, false,
                                false, "2024-03-01T09:30:00"},
                    StartUpCase{"DueAndCurrent", Settings("2024-02-20T09:30:00"), true, kDownload,
                                true, false, kNowStamp},
                    StartUpCase{"DueAndOutdated", Settings("2024-02-20T09:30:00"), false, kDownload,
                                true, true, kNowStamp},
                    StartUpCase{"OutdatedWithAPlainHttpAddress", Settings("2024-02-20T09:30:00"),
                                false, "http://localhost/varkelon/download", true, false,
                                kNowStamp},
                    StartUpCase{"DueWithoutAModule",
                                Settings("2024-02-20T09:30:00", "\"/nonexistent/libqorv.so\""),
                                false, kDownload, false, false, "2024-02-20T09:30:00"}),
    [](const testing::TestParamInfo<StartUpCase>& info) { return info.param.name; });

TEST_F(UpdateTest, TheHelpMenuLeadsWithTheUpdateCommand) {
    SimDevice sim;
    qorvtest::OpenedWindow window;
    // Menu 0 is taken as Help: the update command must be first and About second.
    wxMenu* help = window.window->GetMenuBar()->GetMenu(0);
    ASSERT_GE(help->GetMenuItemCount(), 2u);
    EXPECT_EQ(help->FindItemByPosition(0)->GetId(), CMainWindow::ID_CHECK_UPDATES);
    EXPECT_EQ(help->FindItemByPosition(0)->GetItemLabel(), "Check for &Updates...");
    EXPECT_EQ(help->FindItemByPosition(1)->GetId(), wxID_ABOUT);
}

TEST_F(UpdateTest, AnOutdatedProgramIsOfferedAndTheFirmwareLeftAlone) {
    SimDevice sim;
    qorvsim::ServerOptions outdated;
    outdated.versionOk = false;
    StartServer(outdated);
    qorvtest::OpenedWindow window;
    // No is answered first, then Yes. The single entry in opened shows that only Yes launched the
    // browser.
    for (int answer : {wxID_NO, wxID_YES}) {
        qorvtest::DialogScript dialogs;
        dialogs.ExpectMessageBox(answer);
        CheckForUpdates(window);
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_EQ(dialogs.boxes()[0].message, kCommandQuestion);
        EXPECT_EQ(dialogs.boxes()[0].caption, "Update available");
    }
    EXPECT_EQ(opened, std::vector<wxString>{kDownload}) << "only after Yes";
    // With the program outdated, the firmware is not asked about.
    EXPECT_EQ(RequestsTo(*server, "/updates/update"), 0u);

    // A launch that fails leads to an error box that gives the address instead.
    seams::launchBrowser = [](const wxString&) { return false; };  // no browser to open
    qorvtest::DialogScript dialogs;
    // Yes to the question, then the error box about the browser.
    dialogs.ExpectMessageBox(wxID_YES).ExpectMessageBox();
    CheckForUpdates(window);
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].message,
              wxString("The web browser could not be opened. The new version can be downloaded "
                       "from:\n") +
                  kDownload);
    EXPECT_EQ(dialogs.boxes()[1].caption, "Error");
}

struct CommandCase {
    const char* name;
    bool serverRuns;
    std::string path;  // where the server fails
    Fault fault;
    std::string urlOverride;  // a download address, for an outdated program
    std::string message;      // the box's text (what it begins with)
    std::string caption;
};

void PrintTo(const CommandCase& c, std::ostream* out) {
    *out << c.name;
}

class UpdateCommand : public UpdateTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(UpdateCommand, ShowsTheOutcomeInOneBox) {
    const CommandCase& c = GetParam();
    SimDevice sim;
    sim.control(std::string("firmware ") + kSerial + " 2.0");
    if (c.serverRuns) {
        qorvsim::ServerOptions options;
        // A non-empty urlOverride makes the program outdated, with that address as its download.
        if (!c.urlOverride.empty()) {
            options.versionOk = false;
            options.updateUrl = c.urlOverride;
        }
        // An empty path with Fault::None leaves the server answering normally.
        StartServer(options).server().SetFault(c.path, c.fault);
    }
    qorvtest::OpenedWindow window;
    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox();
    CheckForUpdates(window);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    const wxString& message = dialogs.boxes()[0].message;
    // Only the start is compared, because some messages go on with text of their own, as after
    // "Update check failed: ".
    EXPECT_TRUE(message.StartsWith(c.message)) << message;
    EXPECT_EQ(dialogs.boxes()[0].caption, c.caption);
    // No case opens the browser, not even the outdated one whose address is not https.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(window.window->IsEnabled());
}

// The two cases with an empty caption are the information outcomes; the rest are errors.
// ServerUnreachable starts no server, so the connection itself fails.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, UpdateCommand,
    testing::Values(
        CommandCase{"FirmwareCurrent", true, "", Fault::None, "",
                    "The device firmware is up to date.", ""},
        CommandCase{"VersionServerError", true, "/updates/version", Fault::ServerError, "",
                    "Update check failed - error 500 encountered while communicating with the "
                    "server.",
                    "Error"},
        CommandCase{"FirmwareServerError", true, "/updates/update", Fault::ServerError, "",
                    "Update failed, server error: 500", "Error"},
        CommandCase{"FirmwareReplyUnreadable", true, "/updates/update", Fault::CommandsNotObject,
                    "", "Update failed: unable to parse server response.", "Error"},
        CommandCase{"ServerUnreachable", false, "", Fault::None, "",
                    "Update check failed: ", "Error"},
        CommandCase{"VersionReplyNotUtf8", true, "/updates/version", Fault::NotUtf8, "",
                    "The server's reply could not be read.", "Error"},
        CommandCase{"NoFirmwareTextFromTheServer", true, "/updates/update", Fault::EmptyCommands,
                    "", "No firmware update is available.", ""},
        CommandCase{"DownloadAddressNotHttps", true, "", Fault::None, "javascript:alert(1)",
                    "Update check failed: the server's download address is not an https "
                    "address.",
                    "Error"}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// A server that takes a connection and never speaks TLS, and one that completes the TLS
// handshake and never answers: the window stays free, and Cancel ends the check at once.
struct SilentCase {
    const char* name;
    bool speaksTls;
};

void PrintTo(const SilentCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentServer : public UpdateTest, public testing::WithParamInterface<SilentCase> {};

TEST_P(SilentServer, TheCheckRunsOffTheWindowAndIsCancelled) {
    SimDevice sim;
    StartServer().server().SetFault("/updates/version", Fault::Stall);
    qorvsim::SilentPeer peer;
    if (!GetParam().speaksTls)
        qorvtest::TestServerSettings().baseUrl = peer.url();  // with the stand-in's CA
    qorvtest::OpenedWindow window;
    window.window->Show();
    qorvtest::DialogScript dialogs;  // no box may appear
    int progressDialogs = 0;
    bool windowEnabled = true;
    // While the check waits: the event loop runs, the progress dialog is up, and its Cancel
    // is pressed.
    window.window->CallAfter([&] {
        progressDialogs = qorvtest::OpenProgressDialogs();
        windowEnabled = window.window->IsEnabled();
        // Cancel is pressed on each shown generic progress dialog.
        for (wxWindow* top : wxTopLevelWindows) {
            if (dynamic_cast<wxGenericProgressDialog*>(top) != nullptr && top->IsShown())
                qorvtest::Press(*top, wxID_CANCEL);
        }
    });
    // This returns only after the cancel has ended the check, so the values captured above were
    // read during the wait.
    window.Command(wxEVT_MENU, CMainWindow::ID_CHECK_UPDATES);
    EXPECT_EQ(progressDialogs, 1);
    // The window is disabled while the check waits and enabled again afterwards.
    EXPECT_FALSE(windowEnabled);
    EXPECT_EQ(qorvtest::OpenProgressDialogs(), 0);
    EXPECT_TRUE(window.window->IsEnabled());
    EXPECT_TRUE(dialogs.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Peers, SilentServer,
                         testing::Values(SilentCase{"NeverSpeaksTls", false},
                                         SilentCase{"NeverAnswers", true}),
                         [](const testing::TestParamInfo<SilentCase>& info) {
                             return info.param.name;
                         });

TEST_F(UpdateTest, WithoutADeviceTheFirmwareIsNotChecked) {
    SimDevice sim;
    // With no device attached, the window lists nothing and the firmware has no serial to ask
    // about.
    sim.control("attach 0");
    StartServer();
    qorvtest::OpenedWindow window;
    ASSERT_TRUE(window.entries().empty());
    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox();
    CheckForUpdates(window);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].message, "No device found - firmware not checked.");
    // An empty caption marks an information box.
    EXPECT_EQ(dialogs.boxes()[0].caption, "") << "nothing was found up to date";
    EXPECT_EQ(RequestsTo(*server, "/updates/update"), 0u);
}

// The update check hands the device list back to the module even when it is null.
TEST_F(UpdateTest, ANullDeviceListIsHandedBack) {
    SimDevice sim;
    sim.control("attach 0");
    StartServer();
    qorvtest::OpenedWindow window;
    // The fault is injected after the window has opened, so only the check's own listing meets it.
    sim.control("inject pListDevices 1");
    // Empties the log, so the search below sees only the check's calls.
    sim.control("calls clear");
    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox();
    CheckForUpdates(window);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].message, "No device found - firmware not checked.");
    const std::string calls = sim.control("calls");
    // The null list must still be handed to vFreeDeviceList.
    EXPECT_NE(calls.find("vFreeDeviceList list=null"), std::string::npos) << calls;
}

// Another maker's module has no firmware to ask about: the command ends after the program's
// version, with the download offered when it is outdated and without a word when current.
class AnotherMakersModule : public UpdateTest, public testing::WithParamInterface<bool> {};

TEST_P(AnotherMakersModule, AsksOnlyAboutTheProgram) {
    const bool outdated = GetParam();
    qorvtest::WriteFile(env.settingsPath(), Settings("2024-03-01T09:30:00"));  // not due
    // The environment's home is pointed at SoftHSM, a module without vendor extensions, as the
    // next assertion confirms.
    ASSERT_TRUE(qorvtest::UseSoftHsm(env.home(), QORV_SOFTHSM2_MODULE));
    qorvsim::ServerOptions options;
    options.versionOk = !outdated;
    StartServer(options);
    qorvtest::OpenedWindow window;
    ASSERT_EQ(g_hasVendorExtensions, 0);
    // The SoftHSM token is listed, yet the firmware request count below stays at zero.
    ASSERT_FALSE(window.entries().empty()) << "its token is listed, yet not asked about";

    qorvtest::DialogScript dialogs;
    // An outdated program gets the offer, which is declined so nothing opens.
    if (outdated)
        dialogs.ExpectMessageBox(wxID_NO);
    CheckForUpdates(window);
    ASSERT_EQ(dialogs.boxes().size(), outdated ? 1u : 0u);
    if (outdated) {
        EXPECT_EQ(dialogs.boxes()[0].message, kCommandQuestion);
    }
    EXPECT_EQ(RequestsTo(*server, "/updates/version"), 1u);
    EXPECT_EQ(RequestsTo(*server, "/updates/update"), 0u);
    EXPECT_TRUE(window.window->IsEnabled());
}

INSTANTIATE_TEST_SUITE_P(ProgramVersion, AnotherMakersModule, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Outdated" : "Current";
                         });

const char* const kSecondSerial = "QV00000000000002";

struct AskedCase {
    const char* name;
    bool tokensReadable;  // false: both devices attached, neither listed as a token
    int chosen;           // the device-list entry chosen, -1 for none
    std::string asked;    // the serial number the server is asked about
    bool devicesListed;   // the attached devices were enumerated
};

void PrintTo(const AskedCase& c, std::ostream* out) {
    *out << c.name;
}

class AskedDevice : public UpdateTest, public testing::WithParamInterface<AskedCase> {};

TEST_P(AskedDevice, IsTheOneTheServerHearsOf) {
    const AskedCase& c = GetParam();
    SimDevice sim({DeviceSpec{kSerial}, DeviceSpec{kSecondSerial}});
    // This injection makes C_GetTokenInfo fail, so both devices stay attached but neither is
    // listed as a token.
    if (!c.tokensReadable)
        sim.control("inject C_GetTokenInfo 0x30 0");
    StartServer();
    qorvtest::OpenedWindow window;
    ASSERT_EQ(window.entries().size(), c.tokensReadable ? 2u : 0u);
    // Entry 1 is the second token, whose serial is kSecondSerial.
    if (c.chosen >= 0)
        window.Choose(c.chosen);
    // Empties the log, so device enumeration shows up only if the check itself lists devices.
    sim.control("calls clear");

    qorvtest::DialogScript dialogs;
    // Declining leaves both devices as they were; only the question's serial matters here.
    dialogs.ExpectMessageBox(wxID_NO);
    CheckForUpdates(window);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].message,
              "An updated version of the device firmware with serial no. " + c.asked +
                  " is available - do you want to install it now?");
    std::vector<std::string> checks;
    for (const qorvsim::RecordedRequest& r : (*server)->requests()) {
        if (r.path == "/updates/update")
            checks.push_back(r.target);
    }
    ASSERT_EQ(checks.size(), 1u);
    // The query of the single firmware request names the serial that was asked about.
    EXPECT_NE(checks[0].find("sn=" + c.asked), std::string::npos) << checks[0];
    const std::string calls = sim.control("calls");
    // Devices are enumerated only when no chosen token gives the serial.
    EXPECT_EQ(calls.find("pListDevices vid=0x483 pid=0xa2ac") != std::string::npos, c.devicesListed)
        << calls;
}

// A chosen token is asked about without enumeration. With no token listed, the first attached
// device is asked about after the devices are enumerated.
INSTANTIATE_TEST_SUITE_P(
    Serial, AskedDevice,
    testing::Values(AskedCase{"TheChosenToken", true, 1, kSecondSerial, false},
                    AskedCase{"FirstAttachedWhenNoTokenIsListed", false, -1, kSerial, true}),
    [](const testing::TestParamInfo<AskedCase>& info) { return info.param.name; });

// The module in use gives the token serials with a control character in the third place,
// which the device list shows as an escape, while it lives.
class SerialWithControlCharacter {
    // Calls the real C_GetTokenInfo and, only on success, overwrites the third serial byte with
    // 0x01.
    static CK_RV TokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info) {
        const CK_RV rv = qorvtest::SwappedFunctions::real()->C_GetTokenInfo(slot, info);
        if (rv == CKR_OK)
            info->serialNumber[2] = 0x01;
        return rv;
    }

    qorvtest::SwappedFunctions m_swap{
        [](CK_FUNCTION_LIST& list) { list.C_GetTokenInfo = TokenInfo; }};
};

// The device is asked about by its token's serial number, not by the list's text for it.
TEST_F(UpdateTest, TheServerHearsOfTheTokensSerialNotOfItsShownText) {
    SimDevice sim;
    StartServer();
    qorvtest::OpenedWindow window;
    SerialWithControlCharacter odd;
    // Refresh reads the tokens again, now through the swapped function. The list shows byte 0x01
    // as the escape \x01.
    window.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
    ASSERT_EQ(window.entries(), std::vector<std::string>{"QV\\x010000000000001"});

    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox();  // the server cannot reach a device of that serial
    CheckForUpdates(window);
    std::vector<std::string> checks;
    for (const qorvsim::RecordedRequest& r : (*server)->requests()) {
        if (r.path == "/updates/update")
            checks.push_back(r.target);
    }
    ASSERT_EQ(checks.size(), 1u);
    // The raw byte goes percent-encoded as %01, not as the four characters of the list's escape.
    EXPECT_NE(checks[0].find("sn=QV%010000000000001"), std::string::npos) << checks[0];
}

TEST_F(UpdateTest, FirmwareUpdateEndToEnd) {
    SimDevice sim;
    sim.control(std::string("firmware ") + kSerial + " 1.5");
    StartServer();
    const std::unique_ptr<qorvtest::OpenedWindow> window = OpenPastFirmwareNotice();
    CMainWindow* w = window->window;
    wxWindow* refresh = w->FindWindow(CMainWindow::ID_REFRESH);

    qorvtest::DialogScript dialogs;
    // Yes to install. The second box comes only when the update's worker ends.
    dialogs.ExpectMessageBox(wxID_YES).ExpectMessageBox();
    CheckForUpdates(*window);
    // Only the question has appeared so far, since the update runs in a worker.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].message,
              std::string("An updated version of the device firmware with serial no. ") + kSerial +
                  " is available - do you want to install it now?");
    EXPECT_FALSE(w->IsEnabled()) << "locked while the update runs";
    EXPECT_FALSE(refresh->IsEnabled());
    EXPECT_EQ(window->pageText(), "Updating device firmware... please wait until it completes.");

    // Finishing the worker delivers the outcome box and enables the window again.
    qorvtest::FinishWorkers();
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_EQ(dialogs.boxes()[1].message, "Firmware updated to version 2.0.");
    EXPECT_EQ(dialogs.boxes()[1].caption, "");
    EXPECT_TRUE(w->IsEnabled());
    EXPECT_TRUE(refresh->IsEnabled());
    // The device is read again (no notice any more): the commands that check the firmware
    // see the new one.
    EXPECT_NE(window->pageText().find("Firmware Version:\n2.0"), std::string::npos)
        << window->pageText();
    // The selected token's information is reread, so its firmware major version is 2.
    EXPECT_EQ(w->GetSelectedTokenInfo().firmwareVersion.major, 2);
}

// Answers the firmware question with Yes, doing `then` first.
qorvtest::DialogScript& AgreeToTheUpdate(qorvtest::DialogScript& dialogs,
                                         std::function<void()> then) {
    // Runs `then` while the question is still open, so a test can change things between the
    // question and its answer.
    return dialogs.Expect<wxMessageDialog>([then](wxMessageDialog& question) {
        EXPECT_TRUE(question.GetMessage().StartsWith("An updated version of the device firmware"));
        then();
        return wxID_YES;
    });
}

TEST_F(UpdateTest, AFirmwareUpdateThatCannotStartFreesTheWindow) {
    SimDevice sim;
    sim.control(std::string("firmware ") + kSerial + " 1.5");
    StartServer();
    const std::unique_ptr<qorvtest::OpenedWindow> window = OpenPastFirmwareNotice();
    // The real seam is kept so it can be put back after the command.
    const auto realCreate = seams::createThread;
    qorvtest::DialogScript dialogs;
    AgreeToTheUpdate(dialogs,
                     [] {  // only the update's thread fails
                         // Set inside the question, once the check's own work is done, so only a
                         // thread created after Yes fails.
                         seams::createThread = [](wxThread&) { return wxTHREAD_NO_RESOURCE; };
                     })
        .ExpectMessageBox();
    CheckForUpdates(*window);
    seams::createThread = realCreate;

    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].message, "Can't create thread!");
    EXPECT_EQ(dialogs.boxes()[0].caption, "Error");
    EXPECT_TRUE(window->window->IsEnabled());
    EXPECT_TRUE(window->window->FindWindow(CMainWindow::ID_REFRESH)->IsEnabled());
    // The progress text is cleared from the page.
    EXPECT_EQ(window->pageText(), "");
    for (const qorvsim::RecordedRequest& r : (*server)->requests()) {
        // No request asked for a real update, which would carry checkOnly=false.
        EXPECT_EQ(r.target.find("checkOnly=false"), std::string::npos) << "no update began";
    }
}

// A device swapped in the slot while the user answers the question gets no firmware meant
// for the one the question named.
TEST_F(UpdateTest, AFirmwareUpdateIsOnlyForTheDeviceTheQuestionNamed) {
    SimDevice sim;
    sim.control(std::string("firmware ") + kSerial + " 1.5");
    StartServer();
    const std::unique_ptr<qorvtest::OpenedWindow> window = OpenPastFirmwareNotice();
    qorvtest::DialogScript dialogs;
    AgreeToTheUpdate(dialogs, [&sim] {
        // Replaces the device with one of another serial while the question is open.
        sim.control("reset");
        sim.control("add QV00000000000009");
    }).ExpectMessageBox();
    CheckForUpdates(*window);

    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_TRUE(dialogs.boxes()[0].message.StartsWith(
        "The device is no longer the one shown: another device, or none, has taken its place."))
        << dialogs.boxes()[0].message;
    EXPECT_TRUE(window->window->IsEnabled());
    // The list shows the device that took the slot.
    EXPECT_EQ(window->entries(), std::vector<std::string>{"QV00000000000009"});
    for (const qorvsim::RecordedRequest& r : (*server)->requests()) {
        EXPECT_EQ(r.target.find("checkOnly=false"), std::string::npos) << "no update began";
    }
}

// How an update ends is told as it is: a failure as an error, whatever the server said.
TEST_F(UpdateTest, AFirmwareUpdateEndsWithItsOutcome) {
    struct Case {
        const char* name;
        Fault fault;          // of the update's request
        std::string message;  // what the box's text begins with
        std::string caption;
    };
    const Case cases[] = {
        {"NothingSent", Fault::EmptyCommands,
         "The firmware update ended without the device being updated.", "Error"},
        {"NothingSentButDone", Fault::DoneWithoutWork,
         "Firmware update complete.\nThe firmware update ended without the device being "
         "updated.",
         "Error"},
        {"FailedWithoutText", Fault::FailsWithoutText, "The firmware update failed.", "Error"},
        {"ServerError", Fault::ServerError, "Update failed, server error: 500", "Error"},
    };
    SimDevice sim;
    sim.control(std::string("firmware ") + kSerial + " 1.5");
    qorvsim::ServerOptions options;
    options.checkWithSession = false;  // the check answers at once
    StartServer(options);
    const std::unique_ptr<qorvtest::OpenedWindow> window = OpenPastFirmwareNotice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts with the update path answering normally, so the check before the
        // question succeeds. The case's fault is set only after Yes.
        server->server().SetFault("/updates/update", Fault::None);
        qorvtest::DialogScript dialogs;
        AgreeToTheUpdate(dialogs, [&] {
            server->server().SetFault("/updates/update", c.fault);
        }).ExpectMessageBox();
        CheckForUpdates(*window);
        EXPECT_FALSE(window->window->IsEnabled()) << "locked while the update runs";
        qorvtest::FinishWorkers();
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        const qorvtest::MessageBoxRecord& box = dialogs.boxes()[0];
        EXPECT_TRUE(box.message.StartsWith(c.message)) << box.message;
        EXPECT_EQ(box.caption, c.caption);
        // An empty caption goes with an information icon, and "Error" with an error icon.
        EXPECT_TRUE(box.style & (c.caption.empty() ? wxICON_INFORMATION : wxICON_ERROR));
        EXPECT_TRUE(window->window->IsEnabled());
        EXPECT_TRUE(window->window->FindWindow(CMainWindow::ID_REFRESH)->IsEnabled());
        EXPECT_EQ(window->pageText(), "");
    }
}

// The server's last words are shown in the user's language: looked up as the server sent them,
// and what the lookup gives shown as outside text, a backslash escaped once.
TEST_F(UpdateTest, TheServersAnswersAreShownTranslated) {
    // Each translation holds one backslash, so its escaping can be seen in the box.
    const qorvtest::MessageCatalogue catalogue({
        {"Firmware updated to version 2.0.", "Micrologiciel 2.0 install\xc3\xa9 (C:\\fw)."},
        {"The device firmware is up to date.", "Micrologiciel \xc3\xa0 jour (C:\\fw)."},
    });
    SimDevice sim;
    sim.control(std::string("firmware ") + kSerial + " 1.5");
    StartServer();
    const std::unique_ptr<qorvtest::OpenedWindow> window = OpenPastFirmwareNotice();
    {
        qorvtest::DialogScript dialogs;
        dialogs.ExpectMessageBox(wxID_YES).ExpectMessageBox();
        CheckForUpdates(*window);
        qorvtest::FinishWorkers();
        ASSERT_EQ(dialogs.boxes().size(), 2u);
        // The translation's single backslash in C:\fw appears escaped once, as two backslashes.
        EXPECT_EQ(dialogs.boxes()[1].message.utf8_string(),
                  "Micrologiciel 2.0 install\xc3\xa9 (C:\\\\fw).");
    }
    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox();
    CheckForUpdates(*window);  // the device has the server's firmware now
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].message.utf8_string(), "Micrologiciel \xc3\xa0 jour (C:\\\\fw).");
}

// Server messages may carry markup: the page shows them as the text they are.
TEST_F(UpdateTest, ServerMessagesAreShownAsPlainText) {
    // Markup tags and a bare ampersand: any markup reading of this text would change what the page
    // shows.
    const std::string html = "<b>Writing</b> block 1 & <img src=\"/etc/passwd\">";
    SimDevice sim;
    sim.control(std::string("firmware ") + kSerial + " 1.5");
    qorvsim::ServerOptions options;
    options.checkWithSession = false;
    options.firstMessage = html;
    // The results request stalls, so the page keeps the first message while it is read.
    StartServer(options).server().SetFault("/updates/results", Fault::Stall);
    const std::unique_ptr<qorvtest::OpenedWindow> window = OpenPastFirmwareNotice();
    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox(wxID_YES).ExpectMessageBox();
    CheckForUpdates(*window);
    // The message came before the results that the server now holds on to.
    ASSERT_TRUE(
        qorvtest::HandleEventsUntil([&] { return RequestsTo(*server, "/updates/results") > 0; }));
    // Handles the events posted from the worker, so the message has reached the page.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(window->pageText(), html);
    server.reset();  // the update fails
    qorvtest::FinishWorkers();
    // The question plus the failure box.
    EXPECT_EQ(dialogs.boxes().size(), 2u);
}

}  // namespace
