// The jobs without a window: the thread that runs a job and reports how it ended, and the
// program's jobs against the simulated device and the stand-in server, each run caught as the
// events it queues.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>
#include <wx/utils.h>

#include "cryptoutils.h"
#include "keyjobs.h"
#include "message_catalogue.h"
#include "serverjobs.h"
#include "sim_device.h"
#include "stand_in_server.h"
#include "tneutil/utf8.h"

namespace {

using qorvsim::Fault;

// Serial of the simulated device the tests address; its slot and its entry in the device list are
// looked up by it.
const std::string kSerial = "QV00000000000001";

// Stands where a window's run would: keeps every event queued on it.
class Recorder : public wxEvtHandler {
public:
    // Takes ownership of each queued event. The unique_ptr frees the event if the assertion below
    // returns early, and it lets go only once the event is known to be a wxThreadEvent, whose new
    // owner is m_events.
    void QueueEvent(wxEvent* event) override {
        std::unique_ptr<wxEvent> owned(event);
        auto* thread = dynamic_cast<wxThreadEvent*>(event);
        ASSERT_NE(thread, nullptr);
        owned.release();
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.emplace_back(thread);
        // Wakes WaitForEnd, which rechecks its predicate under the lock.
        m_arrived.notify_all();
    }

    // Waits (with a generous guard against a hang) for a job's end event.
    void WaitForEnd() {
        std::unique_lock<std::mutex> hold(m_lock);
        // Only the newest event counts: the wait ends once the last queued event is a job end, so
        // progress events queued earlier do not satisfy it.
        const bool ended = m_arrived.wait_for(hold, std::chrono::minutes(3), [this] {
            return !m_events.empty() && m_events.back()->GetId() == ID_JOB_END;
        });
        EXPECT_TRUE(ended) << "the job never reported its end";
    }

    // The outcome of the job whose end came last.
    template <class Result>
    JobOutcome<Result> Outcome() {
        std::lock_guard<std::mutex> hold(m_lock);
        // When the latest event is not an end, a default outcome comes back, so the expectations
        // on it fail rather than read a missing payload.
        if (m_events.empty() || m_events.back()->GetId() != ID_JOB_END)
            return {};
        return m_events.back()->GetPayload<JobOutcome<Result>>();
    }

    // The texts of the progress events, in order.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::string> texts;
        for (const auto& event : m_events) {
            // End events are skipped; progress texts are converted from wxString to UTF-8.
            if (event->GetId() == ID_JOB_MESSAGE)
                texts.push_back(event->GetString().utf8_string());
        }
        return texts;
    }

    // Counts every end event kept since the last Clear, so a job that reported its end twice shows
    // up.
    size_t Ends() {
        std::lock_guard<std::mutex> hold(m_lock);
        size_t ends = 0;
        for (const auto& event : m_events)
            ends += event->GetId() == ID_JOB_END ? 1 : 0;
        return ends;
    }

    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_events.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    // Owned events in arrival order, guarded by m_lock because job threads append while the test
    // thread reads.
    std::vector<std::unique_ptr<wxThreadEvent>> m_events;
};

class JobsTest : public testing::Test {
protected:
    // Blocks until WorkerToken reports none alive, so a job started by the test is not still
    // running when its recorder is destroyed.
    void TearDown() override { WorkerToken::WaitUntilNoneAlive(); }

    // Starts `job` on its thread, reporting to `to`; returns its cancel token.
    template <class Job>
    std::shared_ptr<tneutil::CancelToken> Start(Job job, WorkerParent to = nullptr) {
        // The thread reports to `to` when one is given, else to the fixture's receiver; the job is
        // wrapped by MakeJobBody.
        auto* thread = new JobThread(to ? to : receiver, MakeJobBody(std::move(job)));
        // The cancel token is taken from the thread before the thread is handed to CreateJobThread
        // and run.
        std::shared_ptr<tneutil::CancelToken> cancel = thread->cancel();
        CreateJobThread(thread);
        EXPECT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
        return cancel;
    }

    // Runs `job` to its end and returns its outcome; it queued one end event.
    template <class Job>
    JobOutcome<JobResult<Job>> RunToEnd(Job job) {
        // Clears first so that Ends and Outcome see only this job's events.
        recorder.Clear();
        Start(std::move(job));
        recorder.WaitForEnd();
        // Waits for the thread itself as well as its end event, so a second end event would
        // already be counted by Ends.
        WorkerToken::WaitUntilNoneAlive();
        EXPECT_EQ(recorder.Ends(), 1u);
        return recorder.Outcome<JobResult<Job>>();
    }

    Recorder recorder;
    WorkerParent receiver = std::make_shared<WorkerReceiver>(&recorder);
};

// --- the thread ---------------------------------------------------------------------------

struct Counted {
    // A result type of the test's own, showing that the payload keeps the job's return type.
    int count = 0;
    std::string name;
};

TEST_F(JobsTest, TheResultArrivesAsTheJobsOwnType) {
    const JobOutcome<Counted> outcome = RunToEnd([](const JobContext&) {
        return Counted{42, "forty-two"};
    });
    EXPECT_EQ(outcome.end, JobEnd::Done);
    EXPECT_EQ(outcome.result.count, 42);
    EXPECT_EQ(outcome.result.name, "forty-two");
    EXPECT_EQ(outcome.error, "");
}

TEST_F(JobsTest, WhatAJobThrowsIsWhyItFailed) {
    struct Case {
        std::string thrown;  // bytes
        std::string error;   // UTF-8
    };
    // The second case throws Latin-1 bytes; each invalid byte must come back as the UTF-8 form of
    // U+FFFD rather than be dropped.
    for (const Case& c : {Case{"Update failed: no route", "Update failed: no route"},
                          Case{"Gr\xFC\xDF"
                               "e",
                               "Gr\xEF\xBF\xBD\xEF\xBF\xBD"
                               "e"}}) {
        const JobOutcome<Counted> outcome =
            RunToEnd([&c](const JobContext&) -> Counted { throw std::runtime_error(c.thrown); });
        EXPECT_EQ(outcome.end, JobEnd::Failed);
        EXPECT_EQ(outcome.error.utf8_string(), c.error) << "not UTF-8: replaced, not lost";
    }
}

// A job asked to stop that throws ends as cancelled, with nothing to tell; one that
// finishes its work all the same ends with its result.
TEST_F(JobsTest, AJobAskedToStopEndsCancelledUnlessItFinished) {
    // Runs once with a job that throws after the stop and once with a job that returns normally.
    for (const bool finishes : {false, true}) {
        recorder.Clear();
        const auto cancel = Start([finishes](const JobContext& job) {
            // The job spins until it is cancelled, so calling Cancel after Start cannot race with
            // the job ending on its own.
            while (!job.cancel()->IsCancelled())
                wxMilliSleep(1);
            if (!finishes)
                throw std::runtime_error("The operation was cancelled.");
            return Counted{1, "finished"};
        });
        cancel->Cancel();
        recorder.WaitForEnd();
        const JobOutcome<Counted> outcome = recorder.Outcome<Counted>();
        EXPECT_EQ(outcome.end, finishes ? JobEnd::Done : JobEnd::Cancelled);
        EXPECT_EQ(outcome.error, "");
        // A cancelled job carries a default-constructed result, so count stays 0.
        EXPECT_EQ(outcome.result.count, finishes ? 1 : 0);
    }
}

TEST_F(JobsTest, AJobThatOutlivesItsReceiverQueuesNothing) {
    {
        qorvtest::StandInServer server;
        // The stalled version request keeps the check waiting long enough for the receiver to be
        // disconnected under it.
        server->SetFault("/updates/version", Fault::Stall);
        Start(CheckVersionJob{});
        receiver->Disconnect();  // the window closes while the check hangs
        // Exactly one worker is alive: the check still waiting on the server.
        EXPECT_EQ(WorkerToken::Alive(), 1u);
    }  // the server stops, the check fails
    // Waits for the job to finish its failed check; with the receiver disconnected, its end event
    // must not reach the recorder.
    WorkerToken::WaitUntilNoneAlive();
    EXPECT_EQ(recorder.Ends(), 0u);
}

TEST_F(JobsTest, AThreadThatCannotBeCreatedIsDeletedAndReported) {
    // The thread-creation seam is swapped for one that always fails and is restored afterwards, so
    // later tests create real threads.
    const auto realCreate = seams::createThread;
    seams::createThread = [](wxThread&) { return wxTHREAD_NO_RESOURCE; };
    bool ran = false;
    try {
        // The new JobThread is passed straight in; CreateJobThread must delete it and throw, and
        // the job body must never run.
        CreateJobThread(new JobThread(receiver, MakeJobBody([&ran](const JobContext&) {
                                          ran = true;
                                          return 0;
                                      })));
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't create thread!");
    }
    seams::createThread = realCreate;
    EXPECT_EQ(WorkerToken::Alive(), 0u) << "the thread object is gone";
    EXPECT_FALSE(ran);
    EXPECT_EQ(recorder.Ends(), 0u);
}

// What the program does as it exits: jobs that wait for a server that never answers, or for
// a device the server made wait a minute, stop at once.
TEST_F(JobsTest, StopAllEndsTheWaitsOfEveryJob) {
    qorvtest::SimDevice sim;
    qorvtest::StandInServer server;
    server->SetFault("/updates/version", Fault::Stall);
    server->SetFault("/updates/update", Fault::LongWaits);
    // Without a stop, the check would end only by these limits, the update by its second wait.
    ServerSettings& settings = qorvtest::TestServerSettings();
    // Sixty-second request limits and a two-minute session delay keep both jobs waiting when
    // StopAll is called.
    settings.stallSeconds = settings.requestSeconds = 60;
    settings.maxSessionDelaySeconds = 120;

    // The update reports to its own recorder, so each job's end is read on its own; the fixture's
    // recorder holds only the check's events.
    Recorder updates;
    Start(CheckVersionJob{});
    Start(UpdateFirmwareJob{kSerial}, std::make_shared<WorkerReceiver>(&updates));
    // Both are under way: the check's request is at the server, the update's relay at its port.
    while (server->requests().empty() ||
           sim.control("calls").find("pOpenPort") == std::string::npos)
        wxMilliSleep(5);

    WorkerToken::StopAll();
    // StopAll returns with no worker alive, and the outcomes are then read at once, without
    // WaitForEnd.
    EXPECT_EQ(WorkerToken::Alive(), 0u);
    EXPECT_EQ(recorder.Outcome<ProgramVersion>().end, JobEnd::Cancelled);
    EXPECT_EQ(updates.Outcome<std::string>().end, JobEnd::Cancelled);
    // The device still reports the version it had, so the stopped update changed nothing on it.
    EXPECT_NE(sim.control("devices").find(kSerial + " initialised 1.16"), std::string::npos);
}

// --- key generation -----------------------------------------------------------------------

CK_ULONG ObjectsLabelled(const qorvtest::SimDevice& sim, const std::string& label) {
    // Counts the token objects whose CKA_LABEL matches, in a session of its own, fetching at most
    // 8, which is enough for a key pair. The Initialize/Finalize pair leaves the simulated
    // device's initialized counter as it found it.
    CK_FUNCTION_LIST* p11 = sim.functions();
    p11->C_Initialize(nullptr);
    CK_SESSION_HANDLE session = 0;
    p11->C_OpenSession(sim.slotOf(kSerial), CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    // The label is matched by its bytes and length; no terminator is passed.
    CK_ATTRIBUTE byLabel{CKA_LABEL, const_cast<char*>(label.data()), label.size()};
    p11->C_FindObjectsInit(session, &byLabel, 1);
    CK_OBJECT_HANDLE found[8];
    CK_ULONG count = 0;
    p11->C_FindObjects(session, found, 8, &count);
    p11->C_FindObjectsFinal(session);
    p11->C_CloseSession(session);
    p11->C_Finalize(nullptr);
    return count;
}

GenerateRsaKeyPairJob KeyPairJob(const qorvtest::SimDevice& sim, const std::string& password,
                                 const std::string& label) {
    // Builds the job for the token in kSerial's slot; the password goes into the job's password
    // holder, and the id and bit size are the same for every test.
    GenerateRsaKeyPairJob job;
    job.slot = sim.slotOf(kSerial);
    job.password->value = password;
    job.label = label;
    job.id = "01";
    job.bits = 1024;
    return job;
}

TEST_F(JobsTest, KeyPairIsMadeInTheTokenAndItsPublicKeyReturned) {
    qorvtest::SimDevice sim;
    const JobOutcome<RsaKeyPair> outcome = RunToEnd(KeyPairJob(sim, "userpass1", "worker1"));
    ASSERT_EQ(outcome.end, JobEnd::Done);
    EXPECT_EQ(outcome.result.rv, CKR_OK);
    // rfind at position 0 is a starts-with test: the PEM must begin with the public-key header.
    EXPECT_EQ(outcome.result.publicKeyPem.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u)
        << outcome.result.publicKeyPem;
    EXPECT_EQ(ObjectsLabelled(sim, "worker1"), 2u) << "public and private key";
    // Checked after ObjectsLabelled, whose initialise and finalise calls come in pairs, so a
    // nonzero count would come from the job.
    EXPECT_EQ(sim.counter("initialized"), 0) << "the job finalises what it initialised";
}

TEST_F(JobsTest, KeyPairWithAWrongPasswordReportsTheTokensAnswer) {
    qorvtest::SimDevice sim;
    const JobOutcome<RsaKeyPair> outcome = RunToEnd(KeyPairJob(sim, "wrongpass", "worker2"));
    // A refused PIN is not a failed job: the job ends Done, and the token's return value and text
    // come back in the result.
    ASSERT_EQ(outcome.end, JobEnd::Done);
    EXPECT_EQ(outcome.result.rv, CKR_PIN_INCORRECT);
    EXPECT_FALSE(outcome.result.error.empty());
    EXPECT_EQ(outcome.result.publicKeyPem, "");
    EXPECT_EQ(ObjectsLabelled(sim, "worker2"), 0u);
}

// --- the server's jobs --------------------------------------------------------------------

struct VersionCase {
    const char* name;
    // With serverRuns false no server is started, so the check cannot connect; with versionOk
    // false the server makes the check report outdated.
    bool serverRuns;
    bool versionOk;
    Fault fault;
    JobEnd end;
    bool outdated;
    std::string text;  // what the download address or the error begins with; empty: is empty
};

void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << c.name;
}

class VersionCheck : public JobsTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheck, ReportsTheServersAnswer) {
    const VersionCase& c = GetParam();
    std::unique_ptr<qorvtest::StandInServer> server;
    if (c.serverRuns) {
        qorvsim::ServerOptions options;
        options.versionOk = c.versionOk;
        server = std::make_unique<qorvtest::StandInServer>(options);
        server->server().SetFault("/updates/version", c.fault);
    }
    const JobOutcome<ProgramVersion> outcome = RunToEnd(CheckVersionJob{});
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.result.outdated, c.outdated);
    // A finished check is judged by its download address, a failed one by its error text.
    const std::string text =
        c.end == JobEnd::Done ? outcome.result.downloadUrl : outcome.error.utf8_string();
    EXPECT_TRUE(c.text.empty() ? text.empty() : text.rfind(c.text, 0) == 0) << text;
}

// Current ends Done with no address; only Outdated returns one, while a server error and an
// unreachable server both fail.
INSTANTIATE_TEST_SUITE_P(
    Answers, VersionCheck,
    testing::Values(
        VersionCase{"Current", true, true, Fault::None, JobEnd::Done, false, ""},
        VersionCase{"Outdated", true, false, Fault::None, JobEnd::Done, true,
                    "https://localhost/varkelon/download"},
        VersionCase{"ServerError", true, true, Fault::ServerError, JobEnd::Failed, false,
                    "Update check failed - error 500 encountered while communicating with the "
                    "server."},
        VersionCase{"Unreachable", false, true, Fault::None, JobEnd::Failed, false,
                    "Update check failed: "}),
    [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST_F(JobsTest, CertificateRequestReturnsTheIssuedCertificate) {
    qorvtest::StandInServer server;
    CryptoUtils crypto;
    std::string csr, key;
    // A real certificate request is built first, so the server receives a well-formed request.
    ASSERT_TRUE(crypto.CreateDaemonCertRequest("CN=daemon,emailAddress=a@b.example", csr, key));
    const JobOutcome<std::string> outcome =
        RunToEnd(RequestCertificateJob{kSerial, "a@b.example", csr});
    EXPECT_EQ(outcome.end, JobEnd::Done);
    EXPECT_EQ(outcome.result.rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << outcome.result;
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    // The request body the server received must carry the serial as its deviceSN field.
    EXPECT_NE(requests.back().body.find("\"deviceSN\":\"" + kSerial + "\""), std::string::npos);
}

TEST_F(JobsTest, CertificateRequestFailuresCarryTheirText) {
    struct Case {
        Fault fault;
        std::string text;  // what the error begins with
    };
    // The invalid request alone gives the first message; a server error gives the job's own prefix
    // instead.
    for (const Case& c : {Case{Fault::None, "The certificate request is not valid."},
                          Case{Fault::ServerError, "Certificate request failed: "}}) {
        qorvtest::StandInServer server;
        server->SetFault("/certs/request", c.fault);
        const JobOutcome<std::string> outcome =
            RunToEnd(RequestCertificateJob{kSerial, "", "not a request"});
        EXPECT_EQ(outcome.end, JobEnd::Failed);
        EXPECT_TRUE(tneutil::Unmarked(outcome.error).StartsWith(c.text)) << outcome.error;
    }
}

TEST_F(JobsTest, FirmwareUpdatePassesOnEachServerMessageThenItsLast) {
    qorvtest::SimDevice sim;
    // The device starts at version 1.5, and the update must bring it to 2.0.
    sim.control("firmware " + kSerial + " 1.5");
    qorvtest::StandInServer server;
    const JobOutcome<std::string> outcome = RunToEnd(UpdateFirmwareJob{kSerial});
    EXPECT_EQ(outcome.end, JobEnd::Done);
    EXPECT_EQ(outcome.result, "Firmware updated to version 2.0.");
    const std::vector<std::string> messages = recorder.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Preparing the firmware update...");
    for (const std::string& message : messages)
        EXPECT_FALSE(message.empty());
    EXPECT_NE(sim.control("devices").find(kSerial + " initialised 2.0"), std::string::npos)
        << sim.control("devices");
}

// A firmware update that does not happen is a failure, whatever its text.
TEST_F(JobsTest, FirmwareUpdateFailuresFailWithTheirText) {
    struct Case {
        bool serverRuns;
        Fault fault;
        std::string text;  // what the error begins with; empty: is empty
    };
    // FailsWithoutText is the only case whose error must be empty; DoneWithoutWork joins the
    // server's last message and the job's own sentence with a newline.
    for (const Case& c : {Case{false, Fault::None, "Update failed: "},
                          Case{true, Fault::ServerError, "Update failed, server error: 500"},
                          Case{true, Fault::CommandsNotObject, "Update failed: unable to parse"},
                          Case{true, Fault::NotUtf8, "The server's reply could not be read."},
                          Case{true, Fault::FailsWithoutText, ""},
                          Case{true, Fault::EmptyCommands,
                               "The firmware update ended without the device being updated."},
                          Case{true, Fault::DoneWithoutWork,
                               "Firmware update complete.\nThe firmware update ended without "
                               "the device being updated."}}) {
        qorvtest::SimDevice sim;
        std::unique_ptr<qorvtest::StandInServer> server;
        if (c.serverRuns) {
            server = std::make_unique<qorvtest::StandInServer>();
            server->server().SetFault("/updates/update", c.fault);
        }
        const JobOutcome<std::string> outcome = RunToEnd(UpdateFirmwareJob{kSerial});
        EXPECT_EQ(outcome.end, JobEnd::Failed) << c.text;
        EXPECT_TRUE(c.text.empty() ? outcome.error.empty()
                                   : tneutil::Unmarked(outcome.error).StartsWith(c.text))
            << outcome.error;
        // In every case the device still reports its starting version.
        EXPECT_NE(sim.control("devices").find(kSerial + " initialised 1.16"), std::string::npos);
    }
}

// A failure with the server's text is in the user's language: the text is looked up as the
// server sent it, a backslash or a tab in it too, then made showable; the job's own sentence
// after it is looked up apart.
TEST_F(JobsTest, FailuresWithTheServersTextAreTranslatedAsSent) {
    // Catalogue entries act as translations, and their keys keep the backslash and the tab exactly
    // as the server sends them.
    const qorvtest::MessageCatalogue catalogue({
        {"Refused: C:\\domains\tfull", "Refus\xc3\xa9 : C:\\domaines\tplein"},
        {"Firmware update complete.", "Mise \xc3\xa0 jour termin\xc3\xa9"
                                      "e."},
        {"The firmware update ended without the device being updated.",
         "L'appareil n'a pas \xc3\xa9t\xc3\xa9 mis \xc3\xa0 jour."},
    });
    qorvtest::SimDevice sim;
    qorvsim::ServerOptions options;
    options.domainRefusal = "Refused: C:\\domains\tfull";
    qorvtest::StandInServer server(options);
    const JobOutcome<std::string> refused = RunToEnd(CreateDomainJob{kSerial});
    EXPECT_EQ(refused.end, JobEnd::Failed);
    // The translation holds one backslash before 'domaines'; the error shows it doubled, while the
    // tab stays as it is.
    EXPECT_EQ(tneutil::Unmarked(refused.error).utf8_string(), "Refus\xc3\xa9 : C:\\\\domaines\tplein");

    // Same server, now set so that the update finishes without updating the device.
    server->SetFault("/updates/update", Fault::DoneWithoutWork);
    const JobOutcome<std::string> notUpdated = RunToEnd(UpdateFirmwareJob{kSerial});
    EXPECT_EQ(notUpdated.end, JobEnd::Failed);
    EXPECT_EQ(tneutil::Unmarked(notUpdated.error).utf8_string(), "Mise \xc3\xa0 jour termin\xc3\xa9"
                                              "e.\nL'appareil n'a pas \xc3\xa9t\xc3\xa9 mis "
                                              "\xc3\xa0 jour.");
}

}  // namespace
