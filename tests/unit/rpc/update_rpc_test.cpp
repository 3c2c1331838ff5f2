// The server operations end to end over HTTPS against the stand-in server, with fake
// port functions standing in for the device module.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "UpdateRPC.h"
#include "fake_port.h"
#include "log_capture.h"
#include "server_settings.h"
#include "stand_in_server.h"
#include "tneutil/curlhelper.h"
#include "tneutil/exception.h"

namespace {

using nlohmann::json;
using qorvsim::Fault;
using qorvsim::RecordedRequest;
using rpctest::FakePort;

const std::string kSn1 = "QV00000000000001";
const std::string kSn2 = "QV00000000000002";

// Reads the whole file as raw bytes. An unopened stream is not checked, so a missing file yields
// an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class RpcSession : public testing::Test {
protected:
    std::vector<RecordedRequest> Requests(const std::string& path)
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& r : server->requests()) {
            if (r.path == path)
                found.push_back(r);
        }
        return found;
    }

    qorvtest::StandInServer server;
    FakePort port{{kSn1}};
};

TEST_F(RpcSession, VersionCurrentAndOutdated)
{
    UpdateRPC rpc(6001);
    std::string url = "unchanged";
    // The version is current here, so CheckVersion returns false and leaves its out-parameter
    // untouched.
    EXPECT_FALSE(rpc.CheckVersion(url));
    EXPECT_EQ(url, "unchanged");

    qorvsim::ServerOptions outdated;
    outdated.versionOk = false;
    server->SetOptions(outdated);
    // Only when the server reports the client outdated does CheckVersion return true and write the
    // server's update URL.
    EXPECT_TRUE(rpc.CheckVersion(url));
    EXPECT_EQ(url, outdated.updateUrl);

    const auto requests = Requests("/updates/version");
    ASSERT_EQ(requests.size(), 2u);
    // The first request carries the client version 3.2 as a query parameter, uses HTTP/1.1, sends
    // the Qorv Tool user agent and no Expect header.
    EXPECT_EQ(requests[0].target, "/updates/version?version=3.2");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].Header("user-agent"), "Qorv Tool");
    EXPECT_FALSE(requests[0].HasHeader("expect"));
}

TEST_F(RpcSession, TheServerUrlSetIsWhereTheUpdateOperationsGo)
{
    UpdateRPC rpc(6001);
    std::string url;
    rpc.SetServerUrl("https://127.0.0.1:1/updates");  // where nothing listens
    EXPECT_THROW(rpc.CheckVersion(url), tneutil::Exception);
    EXPECT_TRUE(server->requests().empty());
    rpc.SetServerUrl(GetServerSettings().baseUrl + "/updates");
    EXPECT_FALSE(rpc.CheckVersion(url));
    EXPECT_EQ(Requests("/updates/version").size(), 1u);
}

TEST_F(RpcSession, UpdateCheckReadsTheDeviceVersion)
{
    struct Case {
        uint8_t deviceMajor;
        bool available;
        const char* message;
    };
    // Device major 1 is below the server's 2.0, so an update is offered; major 2 matches it, so
    // none is.
    for (const Case& c : {Case{1, true, "Firmware 2.0 is available."},
                          Case{2, false, "The device firmware is up to date."}}) {
        // The version is set on the fake device before each fresh UpdateRPC, so each check reads
        // it from the port.
        port.device(kSn1).firmwareMajor = c.deviceMajor;
        UpdateRPC rpc(6000);
        std::string message;
        EXPECT_EQ(rpc.CheckForUpdate(kSn1, message), c.available);
        EXPECT_EQ(message, c.message);
    }
    // Two checks and two finalize calls: each check closed the module once.
    EXPECT_EQ(port.finalizeCalls, 2u);
}

TEST_F(RpcSession, UpdateCheckWithoutASessionLeavesTheDeviceAlone)
{
    qorvsim::ServerOptions options;
    // With checkWithSession off, the check never touches the device: no finalize call, an empty
    // port trace, and a generic availability message.
    options.checkWithSession = false;
    server->SetOptions(options);
    UpdateRPC rpc(6000);
    std::string message;
    // A serial that would add a query parameter of its own if it were not escaped.
    EXPECT_TRUE(rpc.CheckForUpdate("QV&checkOnly=false", message));
    EXPECT_EQ(message, "A firmware update is available.");
    EXPECT_EQ(port.finalizeCalls, 0u);
    EXPECT_TRUE(port.trace.empty());
    const auto requests = Requests("/updates/update");
    ASSERT_EQ(requests.size(), 1u);
    // The serial's & and = go out as %26 and %3D, so the server sees one sn value and a single
    // checkOnly=true.
    EXPECT_EQ(requests[0].target, "/updates/update?version=3.2&sn=QV%26checkOnly%3Dfalse&checkOnly=true");
}

// Collects the text of every thread event it receives. The id check ties each event to the id
// given to the UpdateRPC constructor, 6000.
class Progress : public wxEvtHandler {
public:
    std::vector<std::wstring> texts;
    void OnThread(wxThreadEvent& event)
    {
        EXPECT_EQ(event.GetId(), 6000);
        texts.push_back(event.GetString().ToStdWstring());
    }
};

TEST_F(RpcSession, FirmwareUpdateChangesTheDeviceVersion)
{
    wxInitializer toolkit;  // queued events need an application object
    Progress progress;
    progress.Bind(wxEVT_THREAD, &Progress::OnThread, &progress);
    qorvsim::ServerOptions options;
    // The update must then post its firmware blocks in several batches instead of one.
    options.blocksPerBatch = 4;  // several posts of firmware blocks
    server->SetOptions(options);
    UpdateRPC rpc(6000);
    // Setting owner routes the progress texts from PerformUpdate to this handler.
    rpc.owner = &progress;
    std::string message;
    EXPECT_TRUE(rpc.PerformUpdate(kSn1, message));
    EXPECT_EQ(message, "Firmware updated to version 2.0.");
    EXPECT_EQ(port.device(kSn1).firmwareMajor, 2);
    EXPECT_EQ(port.finalizeCalls, 1u);
    EXPECT_TRUE(port.misuse.empty());
    // The events are queued, not delivered on the spot, so the texts only arrive here, after
    // PerformUpdate has returned.
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    ASSERT_FALSE(progress.texts.empty());
    EXPECT_EQ(progress.texts.front(), L"Preparing the firmware update...");
    EXPECT_EQ(progress.texts.back(), L"Writing the firmware and restarting the device...");

    // The opening GET carries no session; every post carries this session's.
    const auto opening = Requests("/updates/update");
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_EQ(opening[0].method, "GET");
    EXPECT_FALSE(opening[0].HasHeader("session"));
    // The session id comes from the server's reply to the opening GET, and every later post must
    // carry that same value in its header.
    const std::string session = json::parse(opening[0].responseBody)["session"];
    const auto posts = Requests("/updates/results");
    ASSERT_EQ(posts.size(), 5u);  // devices, version, three batches of blocks
    for (const RecordedRequest& post : posts) {
        EXPECT_EQ(post.Header("session"), session);
        EXPECT_EQ(post.Header("content-type"), "application/json;charset=UTF-8");
    }
    // The first post lists the attached devices as a JSON array of serials.
    EXPECT_EQ(posts[0].body, R"({"devices":[")" + kSn1 + R"("]})");
}

TEST_F(RpcSession, APortThatDoesNotOpenFailsTheUpdate)
{
    // The fake port refuses the open listed in failOpens. The update stops after posting the
    // device list, and the device keeps firmware 1.
    port.failOpens = {0};
    UpdateRPC rpc(6000);
    std::string message;
    try {
        rpc.PerformUpdate(kSn1, message);
        FAIL() << "no exception";
    } catch (const tneutil::Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot open the device port.");
    }
    EXPECT_EQ(Requests("/updates/results").size(), 1u);  // only the device list was posted
    EXPECT_EQ(port.device(kSn1).firmwareMajor, 1);
}

TEST_F(RpcSession, ServerMessagesAreDecodedAsUtf8)
{
    wxInitializer toolkit;
    Progress progress;
    progress.Bind(wxEVT_THREAD, &Progress::OnThread, &progress);
    UpdateRPC rpc(6000);
    // With no owner set, this text reaches no handler; the final list holds only the later one.
    rpc.SendUpdateEvent("no owner yet");
    rpc.owner = &progress;
    // The UTF-8 byte pairs must arrive as the single wide characters U+00FC and U+00DF, not as
    // four separate characters.
    rpc.SendUpdateEvent("Gr\xC3\xBC\xC3\x9F" "e");
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    EXPECT_EQ(progress.texts, std::vector<std::wstring>{L"Gr\u00FC\u00DFe"});
}

TEST_F(RpcSession, CreateDomain)
{
    UpdateRPC rpc(6000);
    std::string message;
    EXPECT_TRUE(rpc.CreateDomain(kSn1, message));
    EXPECT_EQ(message, "New backup domain created.");
    // The server's reply drives the fake device to store the new domain name.
    EXPECT_EQ(port.device(kSn1).domain, "domain-of-000001");
}

TEST_F(RpcSession, JoinDomainAnsweredYesAndNo)
{
    port.device(kSn1).domain = "the-old-domain-1";
    for (const bool yes : {false, true}) {
        UpdateRPC rpc(6000);  // one object for the whole conversation, as the dialog keeps it
        std::string message, session;
        bool prompt = false;
        ASSERT_TRUE(rpc.JoinDomain(kSn1, message, session, prompt));
        EXPECT_TRUE(prompt);
        EXPECT_EQ(message, "Insert the new device and press Yes.");
        EXPECT_FALSE(session.empty());
        if (yes)
            port.Plug(kSn2);
        EXPECT_TRUE(rpc.SendPromptResponse(session, message, yes));
        EXPECT_EQ(message, yes ? "Device " + kSn2 + " joined the backup domain." : "Domain join cancelled.");
        // The prompt answer is posted with the session that JoinDomain returned.
        EXPECT_EQ(Requests("/updates/results").back().Header("session"), session);

        // A later session of the same object starts without the old session header.
        std::string created;
        EXPECT_TRUE(rpc.CreateDomain(kSn1, created));
        EXPECT_FALSE(Requests("/updates/createdomain").back().HasHeader("session"));
        // The domain is restored after CreateDomain so the next round's join starts from the same
        // state.
        port.device(kSn1).domain = "the-old-domain-1";
    }
    EXPECT_EQ(port.device(kSn2).domain, "the-old-domain-1");
    bool sawNo = false;
    // The No round must have posted promptResponse 0.
    for (const RecordedRequest& post : Requests("/updates/results"))
        sawNo = sawNo || post.body == R"({"promptResponse":0})";
    EXPECT_TRUE(sawNo);
}

TEST_F(RpcSession, JoinWithoutANewDeviceFails)
{
    UpdateRPC rpc(6000);
    std::string message, session;
    bool prompt = false;
    ASSERT_TRUE(rpc.JoinDomain(kSn1, message, session, prompt));
    // With no second device plugged in, Yes fails and the message says so.
    EXPECT_FALSE(rpc.SendPromptResponse(session, message, true));
    EXPECT_EQ(message, "No new device was found.");
}

// Builds a PEM certificate request for a fresh P-256 key, signed with SHA-256, with CN=commonName
// as its only subject entry. The key is freed, so the text is the only result.
std::string MakeCsr(const char* commonName)
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509_REQ* request = X509_REQ_new();
    X509_NAME* name = X509_REQ_get_subject_name(request);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_REQ_set_pubkey(request, key);
    X509_REQ_sign(request, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_REQ(bio, request);
    char* data = nullptr;
    // The pointer aims into the BIO's own buffer, so the string copy must be made before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    X509_REQ_free(request);
    EVP_PKEY_free(key);
    return pem;
}

TEST_F(RpcSession, CertificateRequestIsAnsweredWithACertificate)
{
    UpdateRPC rpc(6001);
    const std::string csr = MakeCsr("qorvd.example");
    std::string result;
    EXPECT_TRUE(rpc.GetCert(kSn1 + " \r\n\t", "", csr, result));
    BIO* bio = BIO_new_mem_buf(result.data(), static_cast<int>(result.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr) << result;
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    EXPECT_STREQ(subject, "/CN=qorvd.example");
    X509_free(cert);

    const auto requests = Requests("/certs/request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/certs/request?version=3.2");
    // The body is the JSON dump of the CSR, the trimmed serial and the empty email.
    EXPECT_EQ(requests[0].body, json({{"csr", csr}, {"deviceSN", kSn1}, {"email", ""}}).dump());
    EXPECT_FALSE(requests[0].HasHeader("session"));

    // A later bodiless request of the same object is a GET without the old body.
    std::string url;
    rpc.CheckVersion(url);
    const auto version = Requests("/updates/version");
    ASSERT_EQ(version.size(), 1u);
    // Method, body and content type must not carry over from the certificate POST made on the same
    // object.
    EXPECT_EQ(version[0].method, "GET");
    EXPECT_TRUE(version[0].body.empty());
    EXPECT_FALSE(version[0].HasHeader("content-type"));
}

TEST_F(RpcSession, CertificateRequestRefused)
{
    UpdateRPC rpc(6001);
    std::string result;
    // A text that is not a CSR is refused: GetCert returns false and puts the server's reason in
    // result.
    EXPECT_FALSE(rpc.GetCert(kSn1, "a@b.c", "not a request", result));
    EXPECT_EQ(result, "The certificate request is not valid.");
}

// One row of the fault table: the path the server misbehaves on, the kind of fault, the operation
// that reaches that path, and the exact what() text expected.
struct FaultCase {
    const char* name;
    const char* path;
    Fault fault;
    std::function<void(UpdateRPC&)> operation;
    std::string message;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

// This wrapper and the next two drop their outputs so each fits std::function<void(UpdateRPC&)>;
// only the exception matters.
void CheckVersion(UpdateRPC& rpc)
{
    std::string url;
    rpc.CheckVersion(url);
}

void PerformUpdate(UpdateRPC& rpc)
{
    std::string message;
    rpc.PerformUpdate(kSn1, message);
}

void GetCert(UpdateRPC& rpc)
{
    std::string result;
    rpc.GetCert(kSn1, "a@b.c", "csr", result);
}

class ServerFault : public RpcSession, public testing::WithParamInterface<FaultCase> {};

TEST_P(ServerFault, EndsInAClearMessage)
{
    const FaultCase& c = GetParam();
    // The settings are taken by reference and changed before the UpdateRPC is built. maxReplyBytes
    // is a quarter of kHugeReplyBytes, so a huge reply always passes the limit. A one-second stall
    // limit keeps the timeout cases short.
    ServerSettings& settings = qorvtest::TestServerSettings();
    settings.maxRoundTrips = 5;
    settings.stallSeconds = 1;
    settings.requestSeconds = 2;
    settings.maxReplyBytes = qorvsim::kHugeReplyBytes / 4;
    settings.maxSessionDelaySeconds = 1;
    // The fault applies only to requests on c.path; other paths answer normally.
    server->SetFault(c.path, c.fault);
    UpdateRPC rpc(6000);
    try {
        c.operation(rpc);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

const std::string kTimedOut = "Connection to server timed out";
const std::string kTooLarge = "The server's reply is too large";

// The prefixes show how each path wraps errors. Version failures start with "Update check failed",
// the opening update request with "Update failed", and certificate errors with "Certificate
// request failed: ". An empty version reply is reported with status 200.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerFault,
    testing::Values(
        FaultCase{"VersionStatus", "/updates/version", Fault::ServerError, CheckVersion,
                  "Update check failed - error 500 encountered while communicating with the server."},
        FaultCase{"VersionEmpty", "/updates/version", Fault::EmptyBody, CheckVersion,
                  "Update check failed - error 200 encountered while communicating with the server."},
        FaultCase{"VersionStalls", "/updates/version", Fault::Stall, CheckVersion, "Update check failed: " + kTimedOut},
        FaultCase{"VersionTrickles", "/updates/version", Fault::Trickle, CheckVersion,
                  "Update check failed: " + kTimedOut},
        FaultCase{"VersionHuge", "/updates/version", Fault::HugeReply, CheckVersion, "Update check failed: " + kTooLarge},
        FaultCase{"OpenHugeWithoutLength", "/updates/update", Fault::HugeStreamedReply, PerformUpdate,
                  "Update failed: " + kTooLarge},
        FaultCase{"OpenWaitsTooLong", "/updates/update", Fault::LongWaits, PerformUpdate,
                  "Update failed: the server asked the device to wait too long."},
        FaultCase{"OpenStatus", "/updates/update", Fault::ServerError, PerformUpdate, "Update failed, server error: 500"},
        FaultCase{"OpenEmpty", "/updates/update", Fault::EmptyBody, PerformUpdate,
                  kUnreadableReply},
        FaultCase{"OpenCommandsNotObject", "/updates/update", Fault::CommandsNotObject, PerformUpdate,
                  "Update failed: unable to parse server response."},
        FaultCase{"OpenStalls", "/updates/update", Fault::Stall, PerformUpdate, "Update failed: " + kTimedOut},
        FaultCase{"ResultsStatus", "/updates/results", Fault::ServerError, PerformUpdate, "Server error: 500"},
        FaultCase{"ResultsContentType", "/updates/results", Fault::WrongContentType, PerformUpdate,
                  "Cannot parse server response: content type not supported"},
        FaultCase{"ResultsEmpty", "/updates/results", Fault::EmptyBody, PerformUpdate,
                  kUnreadableReply},
        FaultCase{"ResultsNotObject", "/updates/results", Fault::NotObject, PerformUpdate,
                  "Update failed: unable to parse server response."},
        FaultCase{"ResultsEndless", "/updates/results", Fault::EndlessSession, PerformUpdate,
                  "Update failed: the server session did not end."},
        FaultCase{"ResultsStall", "/updates/results", Fault::Stall, PerformUpdate,
                  "Server connection failed: " + kTimedOut},
        FaultCase{"ResultsHuge", "/updates/results", Fault::HugeReply, PerformUpdate,
                  "Server connection failed: " + kTooLarge},
        FaultCase{"CertStatus", "/certs/request", Fault::ServerError, GetCert,
                  "Certificate request failed: Server error: 500"},
        FaultCase{"CertContentType", "/certs/request", Fault::WrongContentType, GetCert,
                  "Certificate request failed: Cannot parse server response: content type not supported"},
        FaultCase{"CertWithoutResult", "/certs/request", Fault::EmptyCommands, GetCert,
                  "Certificate request failed: the server's reply holds no result"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

void CheckForUpdate(UpdateRPC& rpc) {
    std::string message;
    rpc.CheckForUpdate(kSn1, message);
}

void JoinDomain(UpdateRPC& rpc) {
    std::string message, session;
    bool prompt = false;
    rpc.JoinDomain(kSn1, message, session, prompt);
}

void CreateDomain(UpdateRPC& rpc) {
    std::string message;
    rpc.CreateDomain(kSn1, message);
}

// Answers Yes with a fixed session string, without any JoinDomain call first.
void AnswerPrompt(UpdateRPC& rpc) {
    std::string message;
    rpc.SendPromptResponse("s1-0123456789abcdef", message, true);
}

// Every reply the client reads, answered with text that is not JSON: one message for the
// user, the reader's account of it in the log.
struct UnreadableCase {
    const char* name;
    const char* path;
    std::function<void(UpdateRPC&)> operation;
    std::string message;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnreadableReply : public RpcSession, public testing::WithParamInterface<UnreadableCase> {};

// Each of the three unreadable forms must throw the one user message and log exactly one error
// line. That line starts with the JSON parser's parse_error 101 text.
TEST_P(UnreadableReply, IsSaidPlainlyAndLoggedInFull) {
    const UnreadableCase& c = GetParam();
    for (const Fault fault : {Fault::NotJson, Fault::Truncated, Fault::NotUtf8}) {
        server->SetFault(c.path, fault);
        // A new capture and a new UpdateRPC for each fault keep the error count to one attempt.
        LogCapture log;
        UpdateRPC rpc(6000);
        try {
            c.operation(rpc);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        const std::vector<LogLine> errors = log.atLevel(wxLOG_Error);
        ASSERT_EQ(errors.size(), 1u);
        const std::string logged = "Unreadable server reply: [json.exception.parse_error.101] ";
        // rfind with position 0 returning 0 means the logged text starts with the prefix.
        EXPECT_EQ(errors[0].text.rfind(logged, 0), 0u) << errors[0].text;
    }
}

const std::string kUnreadable = kUnreadableReply;

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableReply,
    testing::Values(UnreadableCase{"Version", "/updates/version", CheckVersion, kUnreadable},
                    UnreadableCase{"UpdateCheck", "/updates/update", CheckForUpdate, kUnreadable},
                    UnreadableCase{"Update", "/updates/update", PerformUpdate, kUnreadable},
                    UnreadableCase{"Join", "/updates/joindomain", JoinDomain, kUnreadable},
                    UnreadableCase{"Create", "/updates/createdomain", CreateDomain, kUnreadable},
                    UnreadableCase{"UpdateResults", "/updates/results", PerformUpdate, kUnreadable},
                    UnreadableCase{"CreateResults", "/updates/results", CreateDomain, kUnreadable},
                    UnreadableCase{"PromptAnswer", "/updates/results", AnswerPrompt, kUnreadable},
                    UnreadableCase{"Certificate", "/certs/request", GetCert,
                                   "Certificate request failed: " + kUnreadable}),
    [](const testing::TestParamInfo<UnreadableCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(RpcSession, UntrustedServerCertificateIsRefused)
{
    qorvtest::TestServerSettings().caBundle = "/etc/ssl/certs/ca-certificates.crt";
    UpdateRPC rpc(6001);
    std::string url;
    try {
        rpc.CheckVersion(url);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("Update check failed: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
    }
    EXPECT_TRUE(server->requests().empty());
}

// Another thread cancels while the client waits for a server that never answers.
TEST_F(RpcSession, ACancelStopsARequestUnderWay)
{
    server->SetFault("/updates/version", Fault::Stall);
    // The token is shared between the client and the canceller thread.
    const auto cancel = std::make_shared<tneutil::CancelToken>();
    UpdateRPC rpc(6001);
    rpc.SetCancel(cancel);
    // The canceller waits until the stalled request is recorded, so the cancel lands while the
    // transfer is under way.
    std::thread canceller([&] {
        while (Requests("/updates/version").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel->Cancel();
    });
    for (int attempt = 0; attempt < 2; ++attempt) {  // and the next request never starts
        try {
            CheckVersion(rpc);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Update check failed: The transfer was cancelled");
        }
    }
    canceller.join();
    // Only one request reached the server: the second attempt failed on the already-cancelled
    // token without sending anything.
    EXPECT_EQ(Requests("/updates/version").size(), 1u);
}

// libcurl's own CA directory (the system's CAs) must not stand beside the configured bundle.
TEST_F(RpcSession, TheConfiguredBundleIsTheOnlyTrust)
{
    // Turns on curl's verbose output through the inherited curl handle and collects only its
    // informational text lines into trace.
    class Traced : public UpdateRPC {
    public:
        Traced() : UpdateRPC(6001)
        {
            CURL* handle = dynamic_cast<tneutil::CCURLHelper&>(*curl).GetHandle();
            curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
            curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &trace);
            curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &Traced::Record);
        }
        std::string trace;

    private:
        // Only CURLINFO_TEXT is kept; returning 0 lets curl go on.
        static int Record(CURL*, curl_infotype type, char* data, size_t size, void* trace)
        {
            if (type == CURLINFO_TEXT)
                static_cast<std::string*>(trace)->append(data, size);
            return 0;
        }
    } rpc;
    std::string url;
    EXPECT_FALSE(rpc.CheckVersion(url));
    EXPECT_NE(rpc.trace.find("CAfile: " + server->caPath()), std::string::npos) << rpc.trace;
    EXPECT_NE(rpc.trace.find("CApath: none"), std::string::npos) << rpc.trace;
}

// A stand-in started on the port of another keeps out of its way; the first one goes on
// answering with the CA its clients trust.
TEST_F(RpcSession, AStandInRefusesAPortInUse)
{
    const std::string caFile = server->caPath();
    // The CA text is saved before the second start, to prove afterwards that the failed start did
    // not rewrite it.
    const std::string ca = ReadFile(caFile);
    const std::string caDir = std::filesystem::path(caFile).parent_path();
    try {
        // Constructing a second server on the first one's port must throw instead of taking the
        // port over.
        qorvsim::UpdateServer second(qorvsim::ServerOptions(), server->port(), caDir);
        FAIL() << "two servers on one port";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot listen on 127.0.0.1:" + std::to_string(server->port()) + ": another program listens there");
    }
    EXPECT_EQ(ReadFile(caFile), ca);
    // Four fresh clients in a row show the first server still answers over TLS with the CA its
    // clients trust.
    for (int i = 0; i < 4; ++i) {
        UpdateRPC rpc(6001);  // a new connection each time
        std::string url;
        EXPECT_NO_THROW(rpc.CheckVersion(url));
    }
}

// The record keeps the latest exchanges within its bytes, the latest one whatever its size;
// reading it once older ones are gone fails loudly instead of answering with part of them.
TEST_F(RpcSession, TheStandInKeepsTheLatestRequestsWithinItsBytes) {
    // One case: its name, the sizes of the certificate requests sent, and how many of them the
    // record should still hold.
    struct Case {
        const char* name;
        std::vector<size_t> requestBytes;  // the certificate requests sent, by size
        size_t kept;
    };
    const size_t kK = 1024;
    const std::vector<Case> cases = {
        {"two fit", {40 * kK, 40 * kK}, 2},
        {"a third pushes the first out", {40 * kK, 40 * kK, 40 * kK}, 2},
        {"many small ones fit", std::vector<size_t>(20, kK), 20},
        {"the latest stays over the bound", {200 * kK}, 1},
        {"a small one pushes a huge one out", {200 * kK, kK}, 1},
    };
    qorvsim::ServerOptions options;
    // The bound is 100 KiB, the 102400 bytes named in the error. Two 40 KiB requests with their
    // replies fit; a third pushes the first out, so 2 are kept.
    options.recordBytes = 100 * kK;
    server->SetOptions(options);
    UpdateRPC rpc(6001);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->ClearRequests();
        for (const size_t bytes : c.requestBytes) {
            std::string result;
            rpc.GetCert(kSn1, "a@b.c", std::string(bytes, 'x'), result);
        }
        const size_t sent = c.requestBytes.size();
        if (c.kept == sent) {
            const std::vector<RecordedRequest> requests = server->requests();
            ASSERT_EQ(requests.size(), sent);
            // Each recorded body is larger than its CSR because the CSR is wrapped in JSON with
            // the serial and email.
            EXPECT_GT(requests.back().body.size(), c.requestBytes.back());
            continue;
        }
        try {
            // Reading a record that has lost older exchanges must throw logic_error rather than
            // return the part that is left.
            server->requests();
            ADD_FAILURE() << "the record read in part";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), "the stand-in server kept only the last " + std::to_string(c.kept) +
                                                 " of " + std::to_string(sent) +
                                                 " requests (at most 102400 bytes of requests and replies)");
        }
    }
}

TEST_F(RpcSession, UnreachableServer)
{
    // Nothing answers on localhost port 1. The connection error comes out nested inside both the
    // server-connection and the certificate-request prefixes.
    qorvtest::TestServerSettings().baseUrl = "https://localhost:1";
    UpdateRPC rpc(6001);
    try {
        GetCert(rpc);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Certificate request failed: Server connection failed: Connection to server failed");
    }
}

TEST(RpcWithoutModule, SessionsNeedTheDeviceModule)
{
    // No FakePort exists here, so the device module is absent and the update fails with the
    // not-a-device message.
    qorvtest::StandInServer server;
    UpdateRPC rpc(6000);
    std::string message;
    try {
        rpc.PerformUpdate(kSn1, message);
        FAIL() << "no exception";
    } catch (const tneutil::Exception& e) {
        EXPECT_STREQ(e.what(), "Function not available - not an Varkelon device.");
    }
}

}  // namespace
