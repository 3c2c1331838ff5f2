// The main window's side of its workers: the progress dialog, the results of key
// generation and of the certificate request, firmware-update messages, two workers at
// once, a thread that cannot be made, and a window closed under a running worker.
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <string>
#include <vector>
#include <wx/filedlg.h>

#include "cryptoutils.h"
#include "dialog_script.h"
#include "file_size_limit.h"
#include "main_window_helpers.h"
#include "sim_device.h"
#include "stand_in_server.h"
#include "test_env.h"
#include "worker_helpers.h"
#include "workerthread.h"

namespace {

using qorvsim::Fault;
using qorvtest::SimDevice;

const char* const kPem = "-----BEGIN PUBLIC KEY-----\nMFww\n-----END PUBLIC KEY-----\n";

// The event a worker queues at its end.
wxThreadEvent WorkerResult(int operation, int result, const wxString& text) {
    wxThreadEvent event(wxEVT_THREAD, ID_WORKER_EVENT);
    event.SetInt(result);
    event.SetExtraLong(operation);
    event.SetString(text);
    return event;
}

std::string MakeCsr() {
    CryptoUtils crypto;
    std::string csr, key;
    EXPECT_TRUE(crypto.CreateDaemonCertRequest("CN=daemon", csr, key));
    return csr;
}

class WorkerEventsTest : public testing::Test {
protected:
    void TearDown() override { qorvtest::FinishWorkers(); }

    qorvtest::TestEnv env;
    SimDevice sim;
};

TEST_F(WorkerEventsTest, AGeneratedPublicKeyIsSavedAsReceived) {
    const std::string target = env.home() + "/key.pem";
    std::vector<seams::FilePrompt> asked;
    env.AnswerFilePrompts(wxString::FromUTF8(target), &asked);
    qorvtest::OpenedWindow window;
    qorvtest::DialogScript dialogs;

    wxThreadEvent event = WorkerResult(OP_GENERATE_KEY_PAIR, kWorkerSucceeded, "");
    event.SetPayload(std::string(kPem));
    window.window->ProcessWindowEvent(event);

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Save the public key PEM file");
    EXPECT_EQ(asked[0].wildcard, "PEM files (*.pem)|*.pem");
    EXPECT_EQ(asked[0].style, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    EXPECT_EQ(qorvtest::ReadFile(target), kPem);
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask) << "a public key is readable by all";
}

TEST_F(WorkerEventsTest, AKeyThatCannotBeSavedLeavesTheChosenFileAsItWas) {
    const std::string target = env.home() + "/key.pem";
    const std::string old = "-----BEGIN PUBLIC KEY-----\nthe key saved last week\n";
    qorvtest::WriteFile(target, old);
    env.AnswerFilePrompts(wxString::FromUTF8(target));
    qorvtest::OpenedWindow window;
    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox();
    wxThreadEvent event = WorkerResult(OP_GENERATE_KEY_PAIR, kWorkerSucceeded, "");
    event.SetPayload(std::string(kPem));
    {
        FileSizeLimit full(10);  // the disk fills up while the key is written
        window.window->ProcessWindowEvent(event);
    }
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].message, "Unable to save to file.");
    EXPECT_EQ(dialogs.boxes()[0].caption, "Error");
    EXPECT_EQ(qorvtest::ReadFile(target), old);
    for (const auto& entry : std::filesystem::directory_iterator(env.home()))
        EXPECT_EQ(entry.path().filename().string().rfind("key.pem.", 0), std::string::npos)
            << "a temporary file is left behind: " << entry.path();
}

TEST_F(WorkerEventsTest, KeyResultsThatAreNotSavedSaySo) {
    struct Case {
        const char* name;
        int result;
        std::string savePath;  // the answer to the file prompt; empty: cancelled
        std::vector<std::pair<std::string, std::string>> boxes;  // message, caption
    };
    const Case cases[] = {
        {"cancelled", kWorkerSucceeded, "", {}},
        {"unwritable", kWorkerSucceeded, "/nonexistent/dir/key.pem",
         {{"Unable to save to file.", "Error"}}},
        {"failed", kWorkerFailed, "", {{"Failed to login, incorrect password", ""}}},
    };
    qorvtest::OpenedWindow window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.AnswerFilePrompts(wxString::FromUTF8(c.savePath));
        qorvtest::DialogScript dialogs;
        for (size_t i = 0; i < c.boxes.size(); ++i)
            dialogs.ExpectMessageBox();
        wxThreadEvent event = WorkerResult(OP_GENERATE_KEY_PAIR, c.result,
                                           "Failed to login, incorrect password");
        if (c.result == kWorkerSucceeded)
            event.SetPayload(std::string(kPem));
        else
            event.SetPayload(CK_RV(CKR_PIN_INCORRECT));  // a failure carries the token's answer
        window.window->ProcessWindowEvent(event);
        ASSERT_EQ(dialogs.boxes().size(), c.boxes.size());
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(dialogs.boxes()[i].message, c.boxes[i].first);
            EXPECT_EQ(dialogs.boxes()[i].caption, c.boxes[i].second);
        }
    }
}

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
        dialogs.ExpectMessageBox();
        window.window->SubmitCertificateRequest("a@b.example", c.validCsr ? csr : "garbage");
        EXPECT_EQ(qorvtest::OpenProgressDialogs(), 1);
        EXPECT_FALSE(window.window->IsEnabled()) << "the progress dialog is application-modal";
        qorvtest::FinishWorkers();
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_TRUE(dialogs.boxes()[0].message.StartsWith(c.message)) << dialogs.boxes()[0].message;
        EXPECT_EQ(dialogs.boxes()[0].caption, "");
        EXPECT_EQ(qorvtest::OpenProgressDialogs(), 0);
        EXPECT_TRUE(window.window->IsEnabled());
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

TEST_F(WorkerEventsTest, HeartbeatsPulseOnlyAnOpenProgressDialog) {
    qorvtest::OpenedWindow window;
    for (int heartbeat : {0, 7}) {
        wxThreadEvent event = WorkerResult(OP_REQUEST_CERTIFICATE, heartbeat, "");
        window.window->ProcessWindowEvent(event);  // nothing open: nothing happens
    }
    EXPECT_EQ(qorvtest::OpenProgressDialogs(), 0);
    EXPECT_TRUE(window.window->IsEnabled());
}

// The start-up version check answers while the certificate request still waits for the
// server: only the request's own answer closes its progress dialog.
TEST_F(WorkerEventsTest, TwoWorkersAtOnceEachCloseOnlyTheirOwn) {
    env.SetClock(wxDateTime(5, wxDateTime::Mar, 2024, 9, 30, 0));
    qorvtest::WriteFile(env.settingsPath(),
                        "{\"lastCheck\":\"2024-01-01T00:00:00\",\"pkcs11_lib\":null,"
                        "\"updatechk\":true}");
    std::vector<wxString> opened;
    env.RecordBrowser(&opened);
    qorvsim::ServerOptions outdated;
    outdated.versionOk = false;
    auto server = std::make_unique<qorvtest::StandInServer>(outdated);
    server->server().SetFault("/certs/request", Fault::Stall);

    qorvtest::OpenedWindow window;  // starts the version check
    window.window->Show();
    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox(wxID_YES).ExpectMessageBox();
    window.window->SubmitCertificateRequest("a@b.example", MakeCsr());
    ASSERT_EQ(qorvtest::OpenProgressDialogs(), 1);

    // Wait for the version check's answer alone.
    ASSERT_TRUE(qorvtest::HandleEventsUntil([&] { return !dialogs.boxes().empty(); }));
    EXPECT_EQ(dialogs.boxes()[0].caption, "Update available");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(qorvtest::OpenProgressDialogs(), 1) << "the request's dialog stays";
    EXPECT_FALSE(window.window->IsEnabled());

    server.reset();  // the stalled request now fails
    qorvtest::FinishWorkers();
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    EXPECT_TRUE(dialogs.boxes()[1].message.StartsWith("Certificate request failed: "))
        << dialogs.boxes()[1].message;
    EXPECT_EQ(qorvtest::OpenProgressDialogs(), 0);
    EXPECT_TRUE(window.window->IsEnabled());
}

TEST_F(WorkerEventsTest, ServerMessagesAreShownAsPlainText) {
    qorvtest::OpenedWindow window;
    wxThreadEvent event(wxEVT_THREAD, ID_RPC_WORKER_EVENT);
    event.SetInt(0);
    event.SetString("<b>Writing</b> block 1 & <img src=\"/etc/passwd\">");
    window.window->ProcessWindowEvent(event);
    EXPECT_EQ(window.pageText(), "<b>Writing</b> block 1 & <img src=\"/etc/passwd\">");
}

TEST_F(WorkerEventsTest, AnEmptyFinalUpdateMessageStillEndsTheUpdate) {
    qorvtest::OpenedWindow window;
    window.window->Disable();
    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox();
    wxThreadEvent event(wxEVT_THREAD, ID_RPC_WORKER_EVENT);
    event.SetInt(kWorkerSucceeded);
    window.window->ProcessWindowEvent(event);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].message, "");
    EXPECT_TRUE(window.window->IsEnabled());
    EXPECT_EQ(window.pageText(), "");
}

TEST_F(WorkerEventsTest, AWindowClosedUnderARunningWorkerIsLeftAlone) {
    env.SetClock(wxDateTime(5, wxDateTime::Mar, 2024, 9, 30, 0));
    qorvtest::WriteFile(env.settingsPath(),
                        "{\"lastCheck\":\"2024-01-01T00:00:00\",\"pkcs11_lib\":null,"
                        "\"updatechk\":true}");
    qorvsim::ServerOptions outdated;
    outdated.versionOk = false;
    auto server = std::make_unique<qorvtest::StandInServer>(outdated);
    server->server().SetFault("/updates/version", Fault::Stall);
    {
        qorvtest::OpenedWindow window;  // starts the version check, then closes
        EXPECT_EQ(WorkerToken::Alive(), 1u);
    }
    qorvtest::DialogScript dialogs;  // no question may appear
    server.reset();                  // the check ends after the window is gone
    qorvtest::FinishWorkers();
    EXPECT_TRUE(dialogs.boxes().empty());
}

}  // namespace
