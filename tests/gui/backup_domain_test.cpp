// The backup-domain dialog and its command against the stand-in server and the simulated
// devices: the outcome is read from the devices themselves, over their raw ports.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/html/htmlwin.h>
#include <wx/wfstream.h>

#include "backupdomaindlg.h"
#include "dialog_script.h"
#include "log_line.h"
#include "logsink.h"
#include "main_window_helpers.h"
#include "qorv.h"
#include "qorv_port_protocol.h"
#include "sim_device.h"
#include "small_screen.h"
#include "stand_in_server.h"
#include "test_env.h"
#include "worker_helpers.h"

namespace {

using qorvsim::Fault;
using qorvtest::DeviceSpec;
using qorvtest::SimDevice;

const char* const kFirst = "QV00000000000001";
const char* const kSecond = "QV00000000000002";
const char* const kNotAVarkelonDevice = "Function not available - not an Varkelon device.";
constexpr long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxTAB_TRAVERSAL;

// The backup domain of an attached device (hex), read over its raw port; "" when unreadable.
std::string DomainOf(const std::string& serial) {
    // Opens the device's raw port by the USB vendor and product ids and the serial. When the port
    // cannot be opened, the result is "" and SetUp's assertion then stops the test.
    void* port = g_vendor.pOpenPort(kQorvUsbVendorId, kQorvUsbProductId, 1000, nullptr,
                                    serial.c_str());
    if (port == nullptr)
        return "";
    // The export request is three bytes: the command byte followed by two zero bytes.
    const uint8_t request[] = {qorvsim::kDomainExport, 0, 0};
    uint8_t reply[512];
    // `length` goes in as the buffer's capacity and comes back as the number of bytes read. A
    // reply counts only if it holds the three header bytes plus the whole id and its first byte is
    // the OK status; otherwise `domain` stays empty.
    uint32_t length = sizeof reply;
    std::string domain;
    if (g_vendor.bWrite(port, request, sizeof request) && g_vendor.bRead(port, reply, &length) &&
        length >= 3 + qorvsim::kDomainIdSize && reply[0] == qorvsim::kPortOk) {
        // Each id byte after the three header bytes becomes two lowercase hex digits. For example,
        // byte 0x0a adds "0a", so a readable domain is always 2 * kDomainIdSize characters long.
        for (size_t i = 0; i < qorvsim::kDomainIdSize; ++i) {
            // Two digits plus the terminating NUL that snprintf writes.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", reply[3 + i]);
            domain += hex;
        }
    }
    // Reached on every path once the port is open, whether the reply was good or not.
    g_vendor.vClosePort(port);
    return domain;
}

class BackupDomainTest : public testing::Test {
protected:
    void SetUp() override {
        // Both devices must be attached to read both domains. Only device 1 is left attached,
        // because the dialog refuses to act unless exactly one device is present (see
        // OneDeviceMustBeAttached).
        sim.control("attach all");
        firstDomain = DomainOf(kFirst);
        secondDomain = DomainOf(kSecond);
        // An empty first domain means the port read failed. The two domains must differ, or a join
        // that copies the first domain onto the second could not be told apart from no change.
        ASSERT_FALSE(firstDomain.empty());
        ASSERT_NE(firstDomain, secondDomain);
        sim.control("attach 1");
    }

    // Shows the dialog as the command does and presses `button` in it; the boxes it opens
    // meet the expectations added by `expect`.
    void PressIn(int button, const std::function<void(qorvtest::DialogScript&)>& expect = {}) {
        // Run registers what happens once the dialog is shown modally: the button is pressed, and
        // all the boxes the press opens are handled before the modal check runs.
        dialogs.Run<CBackupDomainDlg>([button](CBackupDomainDlg& d) {
            qorvtest::Press(d, button);
            EXPECT_TRUE(d.IsModal()) << "the dialog stays open";
        });
        // Added after Run and before ShowModal, so the expected boxes are queued before the press
        // that opens them.
        if (expect)
            expect(dialogs);
        // Built with the same id, title, size and style that the command uses, so the test sees
        // the dialog the user sees.
        CBackupDomainDlg dialog(nullptr, 10000, "Manage Qorv Backup Domain", wxDefaultPosition,
                                wxSize(400, 300), kStyle);
        dialog.ShowModal();
    }
    // Answers Yes to the question that a join or a create asks before it starts.
    static void Confirm(qorvtest::DialogScript& script) { script.ExpectMessageBox(wxID_YES); }
    // Expects the server's question during a join and answers it, plugging in the second
    // device first.
    static std::function<void(qorvtest::DialogScript&)> Question(
        int answer, wxString* asked, const std::function<void()>& before = {}) {
        // Adds one expectation for a plain wxMessageDialog. It records the message into *asked,
        // checks the empty caption and the Yes/No style, and runs `before` just before answering.
        // This lets the test change the devices at the moment a user would press Yes.
        return [=](qorvtest::DialogScript& script) {
            script.Expect<wxMessageDialog>([=](wxMessageDialog& box) {
                *asked = box.GetMessage();
                EXPECT_EQ(box.GetCaption(), "");
                EXPECT_EQ(box.GetMessageDialogStyle(), wxYES_NO | wxCENTRE);
                if (before)
                    before();
                return answer;
            });
        };
    }
    // Request paths in the order the server received them.
    std::vector<std::string> Paths() {
        std::vector<std::string> paths;
        for (const auto& r : server->requests())
            paths.push_back(r.path);
        return paths;
    }
    // The most recently recorded box. Callers use it only after expecting at least one box.
    const qorvtest::MessageBoxRecord& LastBox() const { return dialogs.boxes().back(); }
    std::string LastMessage() const { return LastBox().message.utf8_string(); }
    // The last box is an "Error" box: `prefix`, then `reason` or, when that is empty, some
    // reason of the server client's own.
    void ExpectFailure(const std::string& prefix, const std::string& reason) const {
        // rfind(prefix, 0) searches only at position 0, so a result of 0 means the message starts
        // with `prefix`. The ASSERT stops the test before substr runs on a message without the
        // prefix.
        const std::string message = LastMessage();
        EXPECT_EQ(LastBox().caption, "Error");
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        // An empty `reason` only requires some text after the prefix. For example, "Failed to
        // initiate domain join: " must be followed by at least one character.
        if (reason.empty())
            EXPECT_GT(message.size(), prefix.size()) << message;
        else
            EXPECT_EQ(message.substr(prefix.size()), reason);
    }
    // Leaves both devices attached and returns "<first> <second>". After a successful join the
    // same domain appears twice.
    std::string Domains() {
        sim.control("attach all");
        return DomainOf(kFirst) + " " + DomainOf(kSecond);
    }

    // Members are constructed in this order and destroyed in reverse, so the environment outlives
    // the devices, the server and the dialog script.
    qorvtest::TestEnv env;
    SimDevice sim{{DeviceSpec{kFirst}, DeviceSpec{kSecond}}};
    // Its requests, options and faults are reached through operator->.
    qorvtest::StandInServer server;
    qorvtest::DialogScript dialogs;
    std::string firstDomain, secondDomain;
};

TEST_F(BackupDomainTest, JoinAnsweredYesBringsTheNewDeviceIn) {
    wxString asked;
    // Three boxes in order: the confirmation, the server's question (answered after device 2 is
    // attached), and the result box.
    PressIn(CBackupDomainDlg::ID_JOIN_DOMAIN, [&](qorvtest::DialogScript& script) {
        Confirm(script);
        Question(wxID_YES, &asked, [this] { sim.control("attach 2"); })(script);
        script.ExpectMessageBox();
    });
    EXPECT_EQ(asked, "Insert the new device and press Yes.");
    EXPECT_EQ(LastMessage(), "Backup domain join succeeded.");
    EXPECT_EQ(LastBox().caption, "");
    // The newly attached second device now carries the first device's domain.
    EXPECT_EQ(Domains(), firstDomain + " " + firstDomain);
}

TEST_F(BackupDomainTest, JoinAnsweredNoChangesNothingAndSaysNothing) {
    wxString asked;
    PressIn(CBackupDomainDlg::ID_JOIN_DOMAIN, [&](qorvtest::DialogScript& script) {
        Confirm(script);
        Question(wxID_NO, &asked)(script);
    });
    // Only the confirmation is among the recorded boxes, so no result box follows a No.
    EXPECT_EQ(dialogs.boxes().size(), 1u) << "only the question before the join";
    // The No answer is still sent to the server, as a promptResponse of 0.
    EXPECT_EQ(server->requests().back().body, R"({"promptResponse":0})");
    EXPECT_EQ(Domains(), firstDomain + " " + secondDomain);
}

TEST_F(BackupDomainTest, AJoinThatNeedsNoAnswerIsReportedDone) {
    qorvsim::ServerOptions options;
    // With joinAsks false the server finishes the join without a question, so only the
    // confirmation and the result box appear.
    options.joinAsks = false;
    server->SetOptions(options);
    PressIn(CBackupDomainDlg::ID_JOIN_DOMAIN, [](qorvtest::DialogScript& script) {
        Confirm(script);
        script.ExpectMessageBox();
    });
    EXPECT_EQ(LastMessage(), "Backup domain join succeeded.");
    EXPECT_EQ(LastBox().caption, "");
    // Only the icon bits of the style are compared.
    EXPECT_EQ(LastBox().style & wxICON_MASK, wxICON_INFORMATION);
}

TEST_F(BackupDomainTest, JoinAsksFirst) {
    PressIn(CBackupDomainDlg::ID_JOIN_DOMAIN,
            [](qorvtest::DialogScript& script) { script.ExpectMessageBox(wxID_NO); });
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    const qorvtest::MessageBoxRecord& question = dialogs.boxes()[0];
    EXPECT_EQ(question.caption, "Join a backup domain");
    EXPECT_EQ(question.message,
              "Joining a new device to the backup domain of this device will render the backups "
              "that the new device made in its previous domain unusable.\nDo you want to join a "
              "new device?\n\nDevice: QV00000000000001, label \"HSM1\"");
    // wxNO_DEFAULT makes No the default button, so Enter declines.
    EXPECT_EQ(question.style, wxYES_NO | wxNO_DEFAULT | wxCENTRE) << "Enter does not join";
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(Domains(), firstDomain + " " + secondDomain);
}

TEST_F(BackupDomainTest, CreateAsksFirst) {
    // The fixture's `dialogs` keeps its boxes across both runs. With false the question is box 0.
    // With true, box 0 is the earlier question, box 1 is this question and box 2 is the result,
    // hence `at(confirmed ? 1 : 0)`.
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed);
        PressIn(CBackupDomainDlg::ID_CREATE_DOMAIN, [&](qorvtest::DialogScript& script) {
            script.ExpectMessageBox(confirmed ? wxID_YES : wxID_NO);
            if (confirmed)
                script.ExpectMessageBox();
        });
        const qorvtest::MessageBoxRecord& question = dialogs.boxes().at(confirmed ? 1 : 0);
        EXPECT_EQ(question.caption, "Create a new backup domain");
        EXPECT_EQ(question.message,
                  "Creating a new backup domain will render backups made in the previous domain "
                  "unusable.\nDo you want to create a new backup domain?\n\nDevice: "
                  "QV00000000000001, label \"HSM1\"");
        EXPECT_EQ(question.style, wxYES_NO | wxNO_DEFAULT | wxCENTRE)
            << "Enter does not create it";
    }
    // Only the confirmed run made requests: the create request, then the request for its results.
    EXPECT_EQ(Paths(), std::vector<std::string>({"/updates/createdomain", "/updates/results"}))
        << "only the confirmed one reached the server";
    EXPECT_EQ(LastMessage(), "New backup domain created.");
    EXPECT_EQ(LastBox().caption, "");
    // Only device 1 was attached during the create, so its domain changes and device 2 keeps its
    // own.
    sim.control("attach all");
    EXPECT_NE(DomainOf(kFirst), firstDomain);
    EXPECT_EQ(DomainOf(kSecond), secondDomain);
}

// Without exactly one device attached nothing goes to the server.
TEST_F(BackupDomainTest, OneDeviceMustBeAttached) {
    // Each row gives how many devices are attached and the error expected for that count.
    const struct {
        const char* attached;
        const char* message;
    } cases[] = {
        {"0", "No devices found."},
        {"2", "More than one device was found - ensure that only one device is plugged in."},
    };
    for (const auto& c : cases) {
        // Both buttons are tried for each count, four presses in all, each expecting a single
        // error box.
        for (const int button : {CBackupDomainDlg::ID_JOIN_DOMAIN, CBackupDomainDlg::ID_CREATE_DOMAIN}) {
            sim.control(std::string("attach ") + c.attached);
            PressIn(button, [](qorvtest::DialogScript& script) { script.ExpectMessageBox(); });
            EXPECT_EQ(LastMessage(), c.message);
            EXPECT_EQ(LastBox().caption, "Error");
        }
    }
    // None of the four refusals reached the server.
    EXPECT_TRUE(server->requests().empty());
}

// When the module lists no devices at all (a null list), there is no list to hand back.
TEST_F(BackupDomainTest, ANullDeviceListIsNotHandedBack) {
    // The injection makes pListDevices return no list. "calls clear" empties the call log, so only
    // calls from this press are checked below.
    sim.control("inject pListDevices 1");
    sim.control("calls clear");
    PressIn(CBackupDomainDlg::ID_CREATE_DOMAIN,
            [](qorvtest::DialogScript& script) { script.ExpectMessageBox(); });
    EXPECT_EQ(LastMessage(), "No devices found.");
    const std::string calls = sim.control("calls");
    // The call log shows that the list was requested and that vFreeDeviceList was never called.
    EXPECT_NE(calls.find("pListDevices "), std::string::npos) << calls;
    EXPECT_EQ(calls.find("vFreeDeviceList"), std::string::npos) << calls;
    EXPECT_TRUE(server->requests().empty());
}

// Every failure of the server or on the way to it is shown with the reason, and the dialog
// stays open. The server's own message is shown as it is; the client words the others.
TEST_F(BackupDomainTest, ServerFailuresAreShown) {
    // An empty reason makes ExpectFailure check only that the client added some words after the
    // prefix.
    const char* const kClientsWords = "";
    const struct {
        const char* name;
        std::function<void(qorvtest::StandInServer&)> arrange;
        const char* reason;
    } cases[] = {
        {"the server refuses",
         [](qorvtest::StandInServer& s) {
             qorvsim::ServerOptions options;
             options.domainRefusal = "This device is not registered.";
             s->SetOptions(options);
         },
         "This device is not registered."},
        {"the server's text starts with a NUL",
         [](qorvtest::StandInServer& s) {
             qorvsim::ServerOptions options;
             // The explicit length of 16 (the NUL plus the 15 characters "Not registered.") keeps
             // the leading NUL that the plain C-string constructor would stop at. The box is
             // expected to show that NUL escaped as \x00.
             options.domainRefusal = std::string("\0Not registered.", 16);
             s->SetOptions(options);
         },
         "\\x00Not registered."},
        {"server error",
         [](qorvtest::StandInServer& s) {
             // Both request paths fail, so the join and the create each meet the fault.
             s->SetFault("/updates/joindomain", Fault::ServerError);
             s->SetFault("/updates/createdomain", Fault::ServerError);
         },
         kClientsWords},
        {"an answer that is not JSON",
         [](qorvtest::StandInServer& s) {
             s->SetFault("/updates/joindomain", Fault::NotJson);
             s->SetFault("/updates/createdomain", Fault::NotJson);
         },
         kClientsWords},
        {"the session's answers are not JSON",
         [](qorvtest::StandInServer& s) { s->SetFault("/updates/results", Fault::NotJson); },
         kClientsWords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new server that `arrange` configures. The failures checked below show
        // that the dialog reaches this server. The server is destroyed at the end of the
        // iteration, so the next case does not inherit this case's settings.
        qorvtest::StandInServer faulty;
        c.arrange(faulty);
        // Join expects the confirmation and then one error box. Create expects a Yes to its
        // question and then one error box.
        PressIn(CBackupDomainDlg::ID_JOIN_DOMAIN, [](qorvtest::DialogScript& script) {
            Confirm(script);
            script.ExpectMessageBox();
        });
        ExpectFailure("Failed to initiate domain join: ", c.reason);
        PressIn(CBackupDomainDlg::ID_CREATE_DOMAIN, [](qorvtest::DialogScript& script) {
            script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
        });
        ExpectFailure("Failed to create backup domain: ", c.reason);
    }
}

// The server's text goes into the program's log file as the box shows it, on its record's one
// line: an ESC, a NUL, a CR or a line feed in it neither cuts the line nor starts another
// that reads as a record of its own.
TEST_F(BackupDomainTest, TheServersTextIsLoggedOnOneLine) {
    // The explicit length of 41 keeps the embedded NUL and everything after it in the string.
    const std::string refusal("\x1b[2J\0gone\r01:02:03:0 T:1 (E): forged\nnext", 41);
    // The escaped form the box is expected to show up to the line feed. In the box, the line feed
    // stays a real line break before "next".
    const std::string shown = "\\x1B[2J\\x00gone\\x0D01:02:03:0 T:1 (E): forged";
    qorvsim::ServerOptions options;
    options.domainRefusal = refusal;
    server->SetOptions(options);
    const std::string path = env.home() + "/run.log";
    // The sink is created before the press, so records made during the press go into run.log. It
    // is flushed and deleted before the file is read, so the file is complete.
    wxLog* sink = new LogToStream(new wxFileOutputStream(path));
    PressIn(CBackupDomainDlg::ID_CREATE_DOMAIN, [](qorvtest::DialogScript& script) {
        script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
    });
    wxLog::FlushActive();
    delete sink;
    ExpectFailure("Failed to create backup domain: ", shown + "\nnext");
    const std::string written = qorvtest::ReadFile(path);
    std::vector<std::string> records;
    // Every line of the file must parse as a log record. Exactly one record may mention "forged":
    // the warning record, whose line feed is escaped as \x0A, so no line reads as a second record.
    for (const std::string& line : SplitLines(written)) {
        const LogLine parsed = ParseLogLine(line);
        EXPECT_TRUE(parsed.ok) << line;
        if (parsed.rest.find("forged") != std::string::npos)
            records.push_back(parsed.rest);
    }
    EXPECT_EQ(records, std::vector<std::string>{"(W): " + shown + "\\x0Anext"}) << written;
}

TEST_F(BackupDomainTest, AFailedAnswerIsShown) {
    wxString asked;
    PressIn(CBackupDomainDlg::ID_JOIN_DOMAIN, [&](qorvtest::DialogScript& script) {
        Confirm(script);
        // The results fault is set while the question is open, so the request that sends the Yes
        // fails. That failure carries the "complete" prefix and the client's own reason.
        Question(wxID_YES, &asked, [this] {
            server->SetFault("/updates/results", Fault::ServerError);
        })(script);
        script.ExpectMessageBox();
    });
    ExpectFailure("Failed to complete domain join: ", "");

    // A join that finds no new device after the answer.
    server->SetFault("/updates/results", Fault::None);
    PressIn(CBackupDomainDlg::ID_JOIN_DOMAIN, [&](qorvtest::DialogScript& script) {
        Confirm(script);
        Question(wxID_YES, &asked)(script);
        script.ExpectMessageBox();
    });
    ExpectFailure("Failed to complete domain join: ", "No new device was found.");
}

TEST_F(BackupDomainTest, AnUnreachableServerIsShown) {
    {
        qorvtest::StandInServer gone;  // its settings point nowhere once it has stopped
    }
    // Both commands are expected to fail at their first request, each with the client's own
    // wording after its prefix.
    PressIn(CBackupDomainDlg::ID_JOIN_DOMAIN, [](qorvtest::DialogScript& script) {
        Confirm(script);
        script.ExpectMessageBox();
    });
    ExpectFailure("Failed to initiate domain join: ", "");
    PressIn(CBackupDomainDlg::ID_CREATE_DOMAIN, [](qorvtest::DialogScript& script) {
        script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
    });
    ExpectFailure("Failed to create backup domain: ", "");
}

// The server's part runs off the window: while a request waits on a server that does not
// answer, the window's events are handled under a progress dialog that offers no Cancel
// (the server may be driving the device).
TEST_F(BackupDomainTest, TheServersPartRunsOffTheWindow) {
    // Held through a unique_ptr so the progress callback can destroy the server while the request
    // is waiting.
    auto stalled = std::make_unique<qorvtest::StandInServer>();
    (*stalled)->SetFault("/updates/createdomain", Fault::Stall);
    // Starts true, so the final EXPECT_FALSE also fails if the progress callback never runs.
    bool offeredCancel = true;
    dialogs.Run<CBackupDomainDlg>([&](CBackupDomainDlg& d) {
        // The callback receives the progress dialog that is up while the stalled request waits. It
        // checks for a Cancel button and then ends the wait by stopping the server.
        qorvtest::WhileTheNextJobRuns(d, [&](wxGenericProgressDialog* progress) {
            ASSERT_NE(progress, nullptr);
            offeredCancel = progress->FindWindow(wxID_CANCEL) != nullptr;
            stalled.reset();  // the waiting request fails now
        });
        qorvtest::Press(d, CBackupDomainDlg::ID_CREATE_DOMAIN);
    });
    // Queued after Run: Yes to the create question, then the error box once the request fails.
    dialogs.ExpectMessageBox(wxID_YES).ExpectMessageBox();
    CBackupDomainDlg dialog(nullptr, 10000, "Manage Qorv Backup Domain");
    dialog.ShowModal();
    EXPECT_FALSE(offeredCancel);
    // A null pointer here confirms that the callback ran and destroyed the server.
    EXPECT_EQ(stalled, nullptr);
    ExpectFailure("Failed to create backup domain: ", "");
}

TEST_F(BackupDomainTest, TheCommandOpensTheDialog) {
    qorvtest::OpenedWindow opened;
    // The title check runs when the menu command below opens the dialog.
    dialogs.Run<CBackupDomainDlg>([](CBackupDomainDlg& d) {
        EXPECT_EQ(d.GetTitle(), "Manage Qorv Backup Domain");
    });
    opened.Command(wxEVT_MENU, CMainWindow::ID_BACKUP_DOMAIN);
}

// The pane shows its whole warning, the last sentence included, with no scrollbar, in a
// dialog that fits the smallest screen.
TEST_F(BackupDomainTest, TheWarningIsShownWhole) {
    qorvtest::OpenedWindow opened;
    dialogs.Run<CBackupDomainDlg>([](CBackupDomainDlg& d) {
        // wxDynamicCast yields null when the window is missing or is not an HTML window, and the
        // ASSERT then stops the check.
        auto* pane = wxDynamicCast(d.FindWindow(CBackupDomainDlg::ID_HELP_TEXT), wxHtmlWindow);
        ASSERT_NE(pane, nullptr);
        EXPECT_NE(pane->ToText().Find("It is recommended to perform a factory reset after "
                                      "creating a new domain."),
                  wxNOT_FOUND);
        // The laid-out text height must fit the pane's client height, and the virtual height must
        // not exceed it, so no scrollbar appears. The whole dialog must also fit within
        // kMaxWindowHeight.
        const int textHeight = pane->GetInternalRepresentation()->GetHeight();
        EXPECT_LE(textHeight, pane->GetClientSize().y);
        EXPECT_LE(pane->GetVirtualSize().y, pane->GetClientSize().y) << "nothing to scroll to";
        EXPECT_LE(d.GetSize().y, qorvtest::kMaxWindowHeight);
    });
    opened.Command(wxEVT_MENU, CMainWindow::ID_BACKUP_DOMAIN);
}

// Another maker's module has no device list: the command refuses, and so does the dialog.
TEST(BackupDomainOtherMakerTest, IsRefusedBeforeAnythingIsAsked) {
    qorvtest::TestEnv env;
    qorvtest::DialogScript dialogs;
    qorvtest::StandInServer server;
    // Switches the environment to the SoftHSM module. The assertion that follows confirms the
    // program then sees no vendor extensions.
    ASSERT_TRUE(qorvtest::UseSoftHsm(env.home(), QORV_SOFTHSM2_MODULE));
    qorvtest::OpenedWindow opened;
    ASSERT_EQ(g_hasVendorExtensions, 0);
    // The menu command is expected to show the error itself; no Run is registered, so no dialog is
    // expected.
    dialogs.ExpectMessageBox();
    opened.Command(wxEVT_MENU, CMainWindow::ID_BACKUP_DOMAIN);
    // The dialog is then built directly for each button, and each press must give the same error,
    // making three boxes in all.
    for (const int button : {CBackupDomainDlg::ID_JOIN_DOMAIN, CBackupDomainDlg::ID_CREATE_DOMAIN}) {
        dialogs.Run<CBackupDomainDlg>([button](CBackupDomainDlg& d) { qorvtest::Press(d, button); });
        dialogs.ExpectMessageBox();
        CBackupDomainDlg dialog(opened.window, 10000, "Manage Qorv Backup Domain");
        dialog.ShowModal();
    }
    ASSERT_EQ(dialogs.boxes().size(), 3u);
    for (const auto& box : dialogs.boxes()) {
        EXPECT_EQ(box.message, kNotAVarkelonDevice);
        EXPECT_EQ(box.caption, "Error");
    }
    EXPECT_TRUE(server->requests().empty());
}

}  // namespace
