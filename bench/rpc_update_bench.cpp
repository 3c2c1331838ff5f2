// A firmware update of a 512 KiB image through the command relay, against the stand-in
// server and the simulated device, measured against its reference in the same run: a bare
// client making the same update with the same libraries and nothing else, the way a careful
// client interleaves its work. One keep-alive libcurl handle makes the same requests, their
// headers included (the user agent too: the server reads every header byte); each
// reply is read with the relay's own JSON reader (ReadJson), its device commands decoded with
// the relay's own Base64 codec (tneutil::Base64Decode), written to the simulated device's port
// as soon as they arrive (the device list, one port session per batch, the reconnect after
// the restart), the replies encoded with tneutil::Base64Encode and posted as JSON
// (nlohmann::json::dump) in the next request. So both sides decode and encode with the same
// code, and the ratio shows what the relay adds around that work. Both sides run in this
// process, in turns, each from the same firmware version, and both must end with the device
// updated. Target: the relay takes at most 1.1 times the reference. Beside the times: the
// device calls of an update (from the simulated device's call log), against those the update
// requires (kUpdateFloor), the bare client's count printed beside them. Measure in a build
// without sanitizers.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/log.h>

#include "UpdateRPC.h"
#include "json_reader.h"
#include "paired_ratio.h"
#include "qorv.h"
#include "sim_device.h"
#include "stand_in_server.h"
#include "tneutil/base64.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSerial = "QV00000000000001";
constexpr size_t kImageSize = 512 * 1024;
constexpr double kTarget = 1.1;
const std::string kUpdated = "Firmware updated to version 2.0.";
// The device calls that the update of a kImageSize image requires: the port freed from the
// module and the device found; each of the server's device commands written and its reply
// read (the version, the update's start, 1,093 blocks of the image, its end, the version
// after the restart); a port session for each of the server's 70 batches and one more after
// the device's restart.
const bench::CallFloor kUpdateFloor{
    2339, "C_Finalize, pListDevices, vFreeDeviceList; 1,097 commands of a bWrite and a bRead; 71 port sessions "
          "of a pOpenPort and a vClosePort"};

class Environment {
public:
    Environment() : m_server(Options())
    {
        // The paths of the session's opening request and of its results, from one update
        // through the relay.
        m_server->ClearRequests();
        Update();
        for (const qorvsim::RecordedRequest& r : m_server->requests()) {
            if (r.method == "GET" && m_openTarget.empty())
                m_openTarget = r.target;
            else if (r.method == "POST" && m_resultsTarget.empty())
                m_resultsTarget = r.target;
        }
        m_roundTrips = m_server->requests().size();
        if (m_openTarget.empty() || m_resultsTarget.empty())
            throw std::runtime_error("the update made no round trips");
    }

    size_t roundTrips() const { return m_roundTrips; }

    // Seconds of one update through the relay.
    double Relay()
    {
        ResetFirmware();
        const auto start = Clock::now();
        Update();
        return Since(start);
    }

    // Seconds of one update by the bare client.
    double Bare()
    {
        ResetFirmware();
        const auto start = Clock::now();
        const std::string outcome = BareUpdate();
        const double seconds = Since(start);
        if (outcome != kUpdated)
            throw std::runtime_error("the bare client's update ended with \"" + outcome + "\"");
        return seconds;
    }

    // The device calls (Cryptoki and port) of one update by `update`.
    double DeviceCalls(const std::function<double()>& update)
    {
        ResetFirmware();
        m_sim.control("calls clear");
        update();
        return static_cast<double>(m_sim.calls());
    }

private:
    static qorvsim::ServerOptions Options()
    {
        qorvsim::ServerOptions options;
        options.image = qorvsim::ServerOptions::DefaultImage(kImageSize, 2, 0);
        return options;
    }

    static double Since(Clock::time_point start)
    {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    static size_t Collect(char* data, size_t size, size_t count, void* reply)
    {
        static_cast<std::string*>(reply)->append(data, size * count);
        return size * count;
    }

    static std::vector<uint8_t> Decode(const std::string& text)
    {
        std::vector<uint8_t> bytes;
        if (!tneutil::Base64Decode(text.data(), text.size(), bytes))
            throw std::runtime_error("the server sent a command that is not Base64");
        return bytes;
    }

    static void* OpenPort(const nlohmann::json& commands)
    {
        const std::string serial = commands.value("serialNumber", std::string());
        void* port = g_vendor.pOpenPort(kQorvUsbVendorId, kQorvUsbProductId, 6000, nullptr, serial.c_str());
        if (!port)
            throw std::runtime_error("the device port did not open");
        return port;
    }

    // The replies of the device to one batch of commands, in one port session.
    static nlohmann::json RunBatch(const nlohmann::json& commands)
    {
        const nlohmann::json& list = commands["deviceCmds"];
        const auto meta = commands.find("cmdMeta");
        void* port = OpenPort(commands);
        nlohmann::json replies = nlohmann::json::array();
        for (size_t i = 0; i < list.size(); ++i) {
            const std::vector<uint8_t> command = Decode(list[i].get_ref<const std::string&>());
            uint8_t reply[512];
            uint32_t length = sizeof reply;
            if (!g_vendor.bWrite(port, command.data(), static_cast<uint32_t>(command.size())) ||
                !g_vendor.bRead(port, reply, &length)) {
                g_vendor.vClosePort(port);
                throw std::runtime_error("a device command failed");
            }
            replies.push_back(tneutil::Base64Encode(reply, length));
            if (meta != commands.end() && meta->contains(std::to_string(i)) &&
                (*meta)[std::to_string(i)].value("reconnectPort", false)) {
                g_vendor.vClosePort(port);
                port = OpenPort(commands);
            }
        }
        g_vendor.vClosePort(port);
        return replies;
    }

    // The update made by the bare client; returns the message it ended with.
    std::string BareUpdate()
    {
        g_pFunctionList->C_Finalize(nullptr);  // as the relay frees the port from the module
        const std::string base = m_server->url();
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_server->caPath().c_str());
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Qorv Tool");  // the relay's requests, byte for byte
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        std::string reply, body, failure;
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_URL, (base + m_openTarget).c_str());
        std::string sessionHeader;
        curl_slist* headers = nullptr;
        nlohmann::json commands;
        for (;;) {
            reply.clear();
            const CURLcode code = curl_easy_perform(curl);
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            if (code != CURLE_OK || status != 200) {
                failure = code != CURLE_OK ? curl_easy_strerror(code) : "status " + std::to_string(status);
                break;
            }
            nlohmann::json parsed = ReadJson(reply.data(), reply.data() + reply.size());
            if (!headers) {  // the reply that opens the session
                sessionHeader = "session: " + parsed["session"].get<std::string>();
                commands = std::move(parsed["commands"]);
            } else {
                commands = std::move(parsed);
            }
            nlohmann::json results = nlohmann::json::object();
            if (commands.value("listDevices", false)) {
                nlohmann::json devices = nlohmann::json::array();
                char** list = g_vendor.pListDevices(kQorvUsbVendorId, kQorvUsbProductId);
                for (char** entry = list; entry && *entry; ++entry)
                    devices.push_back(*entry);
                g_vendor.vFreeDeviceList(list);
                results["devices"] = std::move(devices);
            }
            if (commands.contains("deviceCmds"))
                results["deviceCmds"] = RunBatch(commands);
            if (results.empty())
                break;
            if (!headers) {
                headers = curl_slist_append(headers, "Content-Type: application/json;charset=UTF-8");
                headers = curl_slist_append(headers, sessionHeader.c_str());
                headers = curl_slist_append(headers, "Expect:");  // no wait for a 100 Continue
                curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
                curl_easy_setopt(curl, CURLOPT_URL, (base + m_resultsTarget).c_str());
            }
            body = results.dump();
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        }
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        if (!failure.empty())
            return "request failed: " + failure;
        return commands.value("error", false) ? "error: " + commands.value("message", std::string())
                                             : commands.value("message", std::string());
    }

    void ResetFirmware() { m_sim.control("firmware " + kSerial + " 1.16"); }

    void Update()
    {
        UpdateRPC rpc(6000);
        std::string message;
        if (!rpc.PerformUpdate(kSerial, message))
            throw std::runtime_error("the update failed: " + message);
        if (message != kUpdated)
            throw std::runtime_error("the update through the relay ended with \"" + message + "\"");
    }

    qorvtest::SimDevice m_sim;
    qorvtest::StandInServer m_server;
    std::string m_openTarget, m_resultsTarget;
    size_t m_roundTrips = 0;
};

void RelayAgainstBareClient(bench::Verdicts& verdicts)
{
    Environment env;
    bench::RatioOptions options;
    options.pairs = 400;
    const bench::RatioResult r =
        bench::MeasureRatio([&] { return env.Relay(); }, [&] { return env.Bare(); }, kTarget, options);
    verdicts.Add(bench::ReportRatio("Firmware update of 512 KiB through the command relay", "relay",
                                    "bare client, interleaved", r));
    std::printf("  round trips per update: %zu\n", env.roundTrips());
    verdicts.Add(bench::ReportCalls("update (device calls, port included)", "relay",
                                    env.DeviceCalls([&] { return env.Relay(); }), kUpdateFloor, "bare client",
                                    env.DeviceCalls([&] { return env.Bare(); })));
}

}  // namespace

int main()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    wxLog::SetLogLevel(wxLOG_Info);  // as the program runs: debug lines are dropped
    const int status =
        bench::RunBenchmark([](bench::Verdicts& verdicts) { RelayAgainstBareClient(verdicts); });
    curl_global_cleanup();
    return status;
}
