// The worker threads without a window: key generation against the simulated device, the
// server operations against the stand-in server, each run caught as the events it queues.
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
#include "sim_device.h"
#include "stand_in_server.h"
#include "workerthread.h"

namespace {

using qorvsim::Fault;

// Serial of the simulated device, looked up for its slot and in its device list.
const std::string kSerial = "QV00000000000001";

// One queued event reduced to its fields: the id, GetInt as the result, GetExtraLong as the
// operation, and the text in UTF-8.
struct Caught {
    int id = 0;
    int result = 0;
    long operation = 0;
    std::string text;
    std::string pem;  // the payload of a successful key generation
};

// Stands where the main window would: records every event queued on it.
class Recorder : public wxEvtHandler {
public:
    // The unique_ptr owns and finally deletes each event, on the assertion's early return as well;
    // only a copy of its fields is kept.
    void QueueEvent(wxEvent* event) override {
        std::unique_ptr<wxEvent> owned(event);
        auto* thread = dynamic_cast<wxThreadEvent*>(event);
        ASSERT_NE(thread, nullptr);
        Caught caught{thread->GetId(), thread->GetInt(), thread->GetExtraLong(),
                      thread->GetString().utf8_string(), {}};
        // The string payload is read only for a successful key-pair event; other events leave pem
        // empty.
        if (caught.id == ID_WORKER_EVENT && caught.operation == OP_GENERATE_KEY_PAIR &&
            caught.result == kWorkerSucceeded)
            caught.pem = thread->GetPayload<std::string>();
        // The fields are read before locking; only the append and the notify need the lock.
        std::lock_guard<std::mutex> hold(m_lock);
        m_caught.push_back(caught);
        m_arrived.notify_all();
    }

    // Waits (with a generous guard against a hang) for the worker's final event: any event
    // of id 6001, or one of id 6000 with int -1. Returns everything caught so far.
    std::vector<Caught> WaitForEnd() {
        std::unique_lock<std::mutex> hold(m_lock);
        // The predicate scans every event caught so far, so an end that arrived before the wait
        // began still counts.
        const bool ended = m_arrived.wait_for(hold, std::chrono::minutes(3), [this] {
            for (const Caught& c : m_caught) {
                if (c.id == ID_WORKER_EVENT || c.result == kWorkerSucceeded)
                    return true;
            }
            return false;
        });
        EXPECT_TRUE(ended) << "the worker never reported its end";
        // Returns a copy taken under the lock, not the live vector.
        return m_caught;
    }

    std::vector<Caught> caught() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_caught;
    }

    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_caught.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<Caught> m_caught;
};

class WorkerTest : public testing::Test {
protected:
    // Blocks until no worker is alive, so none is still running when the recorder is destroyed.
    void TearDown() override { WorkerToken::WaitUntilNoneAlive(); }

    // Runs the operation and returns its one result event.
    Caught RunOperation(int operation, const std::function<void(CWorkerThread&)>& fill = {}) {
        recorder.Clear();
        // The fill callback sets the operation's inputs on the worker before CreateWorker and Run.
        auto* worker = new CWorkerThread(receiver, operation);
        if (fill)
            fill(*worker);
        CreateWorker(worker);
        EXPECT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        const std::vector<Caught> events = recorder.WaitForEnd();
        WorkerToken::WaitUntilNoneAlive();
        // Exactly one event is expected; when there is none, a default Caught is returned so the
        // caller's checks fail instead of reading an empty vector.
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? Caught{} : events.back();
    }

    // Runs a firmware update of `serial`; returns every event it queued.
    std::vector<Caught> RunFirmwareUpdate(const std::string& serial) {
        // Every event is returned, since an update queues its server messages before its end.
        recorder.Clear();
        auto* worker = new CRPCWorkerThread(receiver);
        worker->serialNumber = serial;
        CreateWorker(worker);
        EXPECT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        recorder.WaitForEnd();
        WorkerToken::WaitUntilNoneAlive();
        return recorder.caught();
    }

    // Generates an RSA key pair labelled `label` in the first device's token.
    Caught GenerateKeyPair(const qorvtest::SimDevice& sim, const std::string& password,
                           const std::string& label) {
        // Slot, password, label, id and bit size are set through RunOperation's fill step, before
        // the worker starts.
        return RunOperation(OP_GENERATE_KEY_PAIR, [&](CWorkerThread& w) {
            w.slot = sim.slotOf(kSerial);
            w.userPassword = password;
            w.keyLabel = label;
            w.keyId = "01";
            w.keySize = 1024;
        });
    }

    Recorder recorder;
    WorkerParent receiver = std::make_shared<WorkerReceiver>(&recorder);
};

// Counts the token objects labelled `label` in a session of its own, fetching at most 8; each
// Initialize is matched by Finalize, so the simulated device's initialized counter is left as it
// was.
CK_ULONG ObjectsLabelled(const qorvtest::SimDevice& sim, const std::string& label) {
    CK_FUNCTION_LIST* p11 = sim.functions();
    p11->C_Initialize(nullptr);
    CK_SESSION_HANDLE session = 0;
    p11->C_OpenSession(sim.slotOf(kSerial), CKF_SERIAL_SESSION, nullptr, nullptr, &session);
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

TEST_F(WorkerTest, KeyPairIsMadeInTheTokenAndItsPublicKeyReturned) {
    qorvtest::SimDevice sim;
    const Caught result = GenerateKeyPair(sim, "userpass1", "worker1");
    EXPECT_EQ(result.id, ID_WORKER_EVENT);
    EXPECT_EQ(result.result, kWorkerSucceeded);
    EXPECT_EQ(result.operation, OP_GENERATE_KEY_PAIR);
    EXPECT_EQ(result.pem.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u) << result.pem;
    EXPECT_EQ(ObjectsLabelled(sim, "worker1"), 2u) << "public and private key";
    // Read after ObjectsLabelled, whose Initialize and Finalize cancel out, so the count reflects
    // the worker alone.
    EXPECT_EQ(sim.counter("initialized"), 0) << "the worker finalises what it initialised";
}

TEST_F(WorkerTest, KeyPairWithAWrongPasswordReportsTheTokensError) {
    qorvtest::SimDevice sim;
    const Caught result = GenerateKeyPair(sim, "wrongpass", "worker2");
    // A refused PIN comes back as kWorkerFailed for the key-pair operation, with the token's text.
    EXPECT_EQ(result.result, kWorkerFailed);
    EXPECT_EQ(result.operation, OP_GENERATE_KEY_PAIR);
    EXPECT_FALSE(result.text.empty());
    EXPECT_EQ(ObjectsLabelled(sim, "worker2"), 0u);
}

struct VersionCase {
    const char* name;
    bool serverRuns;
    bool versionOk;
    Fault fault;
    // The code the event must carry in its int.
    int result;
    std::string text;  // what the text begins with; empty: the whole text is empty
};

void PrintTo(const VersionCase& c, std::ostream* out) {
    *out << c.name;
}

// Combines the worker fixture with the VersionCase parameter.
class VersionCheck : public WorkerTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheck, ReportsTheServersAnswer) {
    const VersionCase& c = GetParam();
    std::unique_ptr<qorvtest::StandInServer> server;
    if (c.serverRuns) {
        qorvsim::ServerOptions options;
        options.versionOk = c.versionOk;
        server = std::make_unique<qorvtest::StandInServer>(options);
        server->server().SetFault("/updates/version", c.fault);
    }
    // OP_CHECK_VERSION needs no inputs, so no fill step is passed.
    const Caught result = RunOperation(OP_CHECK_VERSION);
    EXPECT_EQ(result.result, c.result);
    EXPECT_EQ(result.operation, OP_CHECK_VERSION);
    if (c.text.empty())
        EXPECT_EQ(result.text, "");
    else
        EXPECT_EQ(result.text.rfind(c.text, 0), 0u) << result.text;
}

// Here an up-to-date program is reported as kWorkerFailed with empty text; only Outdated succeeds,
// and its text is the download address.
INSTANTIATE_TEST_SUITE_P(
    Answers, VersionCheck,
    testing::Values(
        VersionCase{"Current", true, true, Fault::None, kWorkerFailed, ""},
        VersionCase{"Outdated", true, false, Fault::None, kWorkerSucceeded,
                    "https://localhost/varkelon/download"},
        VersionCase{"ServerError", true, true, Fault::ServerError, kWorkerFailed,
                    "Update check failed - error 500 encountered while communicating with the "
                    "server."},
        VersionCase{"Unreachable", false, true, Fault::None, kWorkerFailed,
                    "Update check failed: "}),
    [](const testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST_F(WorkerTest, CertificateRequestReturnsTheIssuedCertificate) {
    qorvtest::StandInServer server;
    CryptoUtils crypto;
    std::string csr, key;
    ASSERT_TRUE(crypto.CreateDaemonCertRequest("CN=daemon,emailAddress=a@b.example", csr, key));
    // The issued certificate comes back as the event's text, not as a payload.
    const Caught result = RunOperation(OP_REQUEST_CERTIFICATE, [&](CWorkerThread& w) {
        w.serialNumber = kSerial;
        w.email = "a@b.example";
        w.csr = csr;
    });
    EXPECT_EQ(result.result, kWorkerSucceeded);
    EXPECT_EQ(result.operation, OP_REQUEST_CERTIFICATE);
    EXPECT_EQ(result.text.rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << result.text;
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    // The body the server received must name the serial in its deviceSN field.
    EXPECT_NE(requests.back().body.find("\"deviceSN\":\"" + kSerial + "\""), std::string::npos);
}

TEST_F(WorkerTest, CertificateRequestFailuresCarryTheirText) {
    struct Case {
        Fault fault;
        std::string text;  // what the text begins with
    };
    for (const Case& c : {Case{Fault::None, "The certificate request is not valid."},
                          Case{Fault::ServerError, "Certificate request failed: "}}) {
        qorvtest::StandInServer server;
        server->SetFault("/certs/request", c.fault);
        // The CSR is text that is not a request, and no email is set.
        const Caught result = RunOperation(OP_REQUEST_CERTIFICATE, [](CWorkerThread& w) {
            w.serialNumber = kSerial;
            w.csr = "not a request";
        });
        EXPECT_EQ(result.result, kWorkerFailed);
        EXPECT_EQ(result.text.rfind(c.text, 0), 0u) << result.text;
    }
}

TEST_F(WorkerTest, FirmwareUpdateReportsEachServerMessageThenTheEnd) {
    qorvtest::SimDevice sim;
    sim.control("firmware " + kSerial + " 1.5");
    qorvtest::StandInServer server;
    const std::vector<Caught> events = RunFirmwareUpdate(kSerial);
    // At least one server message plus the end.
    ASSERT_GE(events.size(), 2u);
    // Every event but the last is a server message, marked by result 0.
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].id, ID_RPC_WORKER_EVENT);
        EXPECT_EQ(events[i].result, 0) << "a server message";
        EXPECT_FALSE(events[i].text.empty());
    }
    EXPECT_EQ(events.back().id, ID_RPC_WORKER_EVENT);
    EXPECT_EQ(events.back().result, kWorkerSucceeded);
    EXPECT_EQ(events.back().text, "Firmware updated to version 2.0.");
    EXPECT_NE(sim.control("devices").find(kSerial + " initialised 2.0"), std::string::npos)
        << sim.control("devices");
}

TEST_F(WorkerTest, FirmwareUpdateFailuresEndWithTheirText) {
    struct Case {
        bool serverRuns;
        Fault fault;
        std::string text;  // what the final text begins with
    };
    // Each failure still ends with one event whose result is kWorkerSucceeded, and only its text
    // tells the failures apart; NotUtf8, for example, passes the JSON parser's error text through.
    for (const Case& c : {Case{false, Fault::None, "Update failed: "},
                          Case{true, Fault::ServerError, "Update failed, server error: 500"},
                          Case{true, Fault::CommandsNotObject, "Update failed: unable to parse"},
                          Case{true, Fault::NotUtf8, "[json.exception.parse_error.101] "},
                          Case{true, Fault::FailsWithoutText, "The firmware update failed."}}) {
        qorvtest::SimDevice sim;
        std::unique_ptr<qorvtest::StandInServer> server;
        if (c.serverRuns) {
            server = std::make_unique<qorvtest::StandInServer>();
            server->server().SetFault("/updates/update", c.fault);
        }
        const std::vector<Caught> events = RunFirmwareUpdate(kSerial);
        // On failure the update queues no server message, only its end.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].result, kWorkerSucceeded) << "the end, whatever the outcome";
        EXPECT_EQ(events[0].text.rfind(c.text, 0), 0u) << events[0].text;
        // The device still reports its starting version.
        EXPECT_NE(sim.control("devices").find(kSerial + " initialised 1.16"), std::string::npos);
    }
}

// What the program does as it exits: workers that wait for a server that never answers, or
// for a device the server made wait a minute, stop at once.
TEST_F(WorkerTest, StopAllEndsTheWaitsOfEveryWorker) {
    qorvtest::SimDevice sim;
    qorvtest::StandInServer server;
    server->SetFault("/updates/version", Fault::Stall);
    server->SetFault("/updates/update", Fault::LongWaits);
    // Without a stop, the check would end only by these limits, the update by its second wait.
    ServerSettings& settings = qorvtest::TestServerSettings();
    // Sixty-second request limits and a two-minute session delay keep both workers waiting when
    // StopAll is called.
    settings.stallSeconds = settings.requestSeconds = 60;
    settings.maxSessionDelaySeconds = 120;

    // The workers are started directly rather than through RunOperation, so both run at once and
    // report to the one recorder.
    auto* check = new CWorkerThread(receiver, OP_CHECK_VERSION);
    CreateWorker(check);
    check->Run();
    auto* update = new CRPCWorkerThread(receiver);
    update->serialNumber = kSerial;
    CreateWorker(update);
    update->Run();
    // Both are under way: the check's request is at the server, the update's relay at its port.
    while (server->requests().empty() || sim.control("calls").find("pOpenPort") == std::string::npos)
        wxMilliSleep(5);

    // StopAll returns with no worker alive, so the events are read at once.
    WorkerToken::StopAll();
    EXPECT_EQ(WorkerToken::Alive(), 0u);
    const std::vector<Caught> events = recorder.caught();
    // One end each: the check's ID_WORKER_EVENT carries kWorkerCancelled, and the update's event
    // carries the cancellation text.
    ASSERT_EQ(events.size(), 2u);
    for (const Caught& event : events) {
        if (event.id == ID_WORKER_EVENT)
            EXPECT_EQ(event.result, kWorkerCancelled);
        else
            EXPECT_EQ(event.text, "The operation was cancelled.");
    }
    // The stopped update left the device at its starting version.
    EXPECT_NE(sim.control("devices").find(kSerial + " initialised 1.16"), std::string::npos);
}

TEST_F(WorkerTest, AWorkerThatOutlivesItsWindowQueuesNothing) {
    {
        qorvtest::StandInServer server;
        // The stall keeps the check waiting while the receiver is disconnected.
        server->SetFault("/updates/version", Fault::Stall);
        auto* worker = new CWorkerThread(receiver, OP_CHECK_VERSION);
        CreateWorker(worker);
        worker->Run();
        receiver->Disconnect();  // the window closes while the check hangs
        EXPECT_EQ(WorkerToken::Alive(), 1u);
    }  // the server stops, the check fails
    // After the check fails, nothing may have reached the recorder through the disconnected
    // receiver.
    WorkerToken::WaitUntilNoneAlive();
    EXPECT_TRUE(recorder.caught().empty());
}

TEST_F(WorkerTest, AThreadThatCannotBeCreatedIsDeletedAndReported) {
    const auto realCreate = seams::createThread;
    // Thread creation is forced to fail and the real seam is restored afterwards, so later tests
    // create threads.
    seams::createThread = [](wxThread&) { return wxTHREAD_NO_RESOURCE; };
    try {
        CreateWorker(new CWorkerThread(receiver, OP_CHECK_VERSION));
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't create thread!");
    }
    // The firmware worker must throw too when its thread cannot be created.
    EXPECT_THROW(CreateWorker(new CRPCWorkerThread(receiver)), std::runtime_error);
    seams::createThread = realCreate;
    // Both worker objects were deleted, and neither queued anything.
    EXPECT_EQ(WorkerToken::Alive(), 0u);
    EXPECT_TRUE(recorder.caught().empty());
}

}  // namespace
