// The main window's side of its jobs: the certificate request under its progress dialog,
// two jobs at once, a thread that cannot be made, and a window closed under a running job.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cryptoutils.h"
#include "dialog_script.h"
#include "job.h"
#include "main_window_helpers.h"
#include "sim_device.h"
#include "stand_in_server.h"
#include "test_env.h"
#include "worker_helpers.h"

namespace {

using qorvsim::Fault;
using qorvtest::SimDevice;

std::string MakeCsr() {
    CryptoUtils crypto;
    std::string csr, key;
    EXPECT_TRUE(crypto.CreateDaemonCertRequest("CN=daemon", csr, key));
    return csr;
}

// Settings under which the window starts the version check.
void MakeVersionCheckDue(qorvtest::TestEnv& env) {
    env.SetClock(wxDateTime(5, wxDateTime::Mar, 2024, 9, 30, 0));
    qorvtest::WriteFile(env.settingsPath(),
                        "{\"lastCheck\":\"2024-01-01T00:00:00\",\"pkcs11_lib\":null,"
                        "\"updatechk\":true}");
}

// A message box as it was shown, with what was on screen then.
struct ShownBox {
    wxString message;
    wxString caption;
    int progressDialogs = 0;
    bool windowEnabled = false;
};

class WorkerEventsTest : public testing::Test {
protected:
    void TearDown() override { qorvtest::FinishWorkers(); }

    // Expects a message box, answered with `answer`, into `shown`.
    static void ExpectBox(qorvtest::DialogScript& dialogs, wxWindow* window,
                          std::vector<ShownBox>& shown, int answer = wxID_OK) {
        dialogs.Expect<wxMessageDialog>([window, &shown, answer](wxMessageDialog& box) {
            shown.push_back({box.GetMessage(), box.GetCaption(),
                             qorvtest::OpenProgressDialogs(), window->IsEnabled()});
            return answer;
        });
    }

    qorvtest::TestEnv env;
    SimDevice sim;
};

TEST_F(WorkerEventsTest, CertificateRequestShowsItsOutcome) {
    struct Case {
        const char* name;
        bool validCsr;
        Fault fault;
        std::string message;  // what the box's text begins with
    };
    const Case cases[] = {
        {"issued", true, Fault::None, "Certificate requested. Please check your email."},
        {"rejected", false, Fault::None, "The certificate request is not valid."},
        {"server_error", true, Fault::ServerError, "Certificate request failed: "},
    };
    const std::string csr = MakeCsr();
    qorvtest::StandInServer server;
    qorvtest::OpenedWindow window;
    window.window->Show();  // an application-modal dialog disables the windows on screen
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->SetFault("/certs/request", c.fault);
        qorvtest::DialogScript dialogs;
        std::vector<ShownBox> shown;
        ExpectBox(dialogs, window.window, shown);
        std::pair<int, bool> whileRunning;  // progress dialogs, window enabled
        window.window->CallAfter([&] {
            whileRunning = {qorvtest::OpenProgressDialogs(), window.window->IsEnabled()};
        });
        window.window->SubmitCertificateRequest("a@b.example", c.validCsr ? csr : "garbage");
        EXPECT_EQ(whileRunning, std::make_pair(1, false)) << "the dialog is application-modal";
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].message.StartsWith(c.message)) << shown[0].message;
        EXPECT_EQ(shown[0].caption, "");
        EXPECT_EQ(shown[0].progressDialogs, 0) << "the answer comes after the dialog has gone";
        EXPECT_TRUE(shown[0].windowEnabled);
    }
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().body.find("\"deviceSN\":\"QV00000000000001\""), std::string::npos);
    EXPECT_NE(requests.back().body.find("\"email\":\"a@b.example\""), std::string::npos);
}

TEST_F(WorkerEventsTest, AThreadThatCannotBeMadeLeavesNoProgressDialog) {
    qorvtest::OpenedWindow window;
    const auto realCreate = seams::createThread;
    seams::createThread = [](wxThread&) { return wxTHREAD_NO_RESOURCE; };
    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox();
    window.window->SubmitCertificateRequest("a@b.example", MakeCsr());
    seams::createThread = realCreate;
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].message, "Can't create thread!");
    EXPECT_EQ(dialogs.boxes()[0].caption, "Error");
    EXPECT_EQ(qorvtest::OpenProgressDialogs(), 0);
    EXPECT_TRUE(window.window->IsEnabled());
}

// The start-up version check answers while the certificate request still waits for the
// server: only the request's own end closes its progress dialog.
TEST_F(WorkerEventsTest, TwoJobsAtOnceEachCloseOnlyTheirOwn) {
    MakeVersionCheckDue(env);
    std::vector<wxString> opened;
    env.RecordBrowser(&opened);
    qorvsim::ServerOptions outdated;
    outdated.versionOk = false;
    auto server = std::make_unique<qorvtest::StandInServer>(outdated);
    server->server().SetFault("/certs/request", Fault::Stall);

    qorvtest::OpenedWindow window;  // starts the version check
    window.window->Show();
    qorvtest::DialogScript dialogs;
    std::vector<ShownBox> shown;
    dialogs.Expect<wxMessageDialog>([&](wxMessageDialog& box) {
        shown.push_back({box.GetMessage(), box.GetCaption(), qorvtest::OpenProgressDialogs(),
                         window.window->IsEnabled()});
        server.reset();  // the stalled request now fails
        return wxID_YES;
    });
    ExpectBox(dialogs, window.window, shown);
    window.window->SubmitCertificateRequest("a@b.example", MakeCsr());

    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Update available");
    EXPECT_EQ(shown[0].progressDialogs, 1) << "the request's dialog stays";
    EXPECT_FALSE(shown[0].windowEnabled);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_TRUE(shown[1].message.StartsWith("Certificate request failed: ")) << shown[1].message;
    EXPECT_EQ(shown[1].progressDialogs, 0);
    EXPECT_TRUE(window.window->IsEnabled());
}

TEST_F(WorkerEventsTest, AWindowClosedUnderARunningJobIsLeftAlone) {
    MakeVersionCheckDue(env);
    qorvsim::ServerOptions outdated;
    outdated.versionOk = false;
    auto server = std::make_unique<qorvtest::StandInServer>(outdated);
    server->server().SetFault("/updates/version", Fault::Stall);
    {
        qorvtest::OpenedWindow window;  // starts the version check, then closes
        EXPECT_EQ(WorkerToken::Alive(), 1u);
        ASSERT_TRUE(qorvtest::HandleEventsUntil([&] { return !(*server)->requests().empty(); }))
            << "the check never asked";
    }
    qorvtest::DialogScript dialogs;  // no question may appear
    server.reset();                  // the check ends after the window is gone
    qorvtest::FinishWorkers();
    EXPECT_TRUE(dialogs.boxes().empty());
}

}  // namespace
