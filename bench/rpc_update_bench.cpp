// A firmware update of a 512 KiB image through the command relay, against the stand-in
// server and the simulated device, measured against its reference in the same run: the same
// keep-alive HTTPS round trips through a bare libcurl loop (the same requests, the recorded
// results posted into a new session of the same server, so the server does the same work),
// plus the same device work written straight to the simulated device's port (the device
// list, one port session per batch, the reconnect after the restart). Both sides run in this
// process, in turns. Target: the relay takes at most 1.15 times the reference. Measure in a
// build without sanitizers.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/log.h>

#include "UpdateRPC.h"
#include "device_commands.h"
#include "paired_ratio.h"
#include "qorv.h"
#include "sim_device.h"
#include "stand_in_server.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSerial = "QV00000000000001";
constexpr size_t kImageSize = 512 * 1024;
constexpr double kTarget = 1.15;

struct RoundTrip {
    std::string target;  // path and query
    std::string body;    // posted when not empty
};

// The device's part of one command object: a device list, or a port session writing these
// commands (a new port after the command that restarts the device).
struct DeviceBatch {
    bool listDevices = false;
    std::vector<std::string> commands;  // decoded
};

class Environment {
public:
    Environment() : m_server(Options())
    {
        m_server->ClearRequests();
        Update();  // learns the session's round trips and device work
        for (const qorvsim::RecordedRequest& r : m_server->requests()) {
            m_trips.push_back({r.target, r.body});
            const auto reply = nlohmann::json::parse(r.responseBody);
            const auto& commands = reply.contains("commands") ? reply["commands"] : reply;
            DeviceBatch batch;
            batch.listDevices = commands.value("listDevices", false);
            if (commands.contains("deviceCmds")) {
                for (const auto& text : commands["deviceCmds"])
                    batch.commands.push_back(*qorvsim::Base64Decode(text.get<std::string>()));
            }
            if (batch.listDevices || !batch.commands.empty())
                m_batches.push_back(std::move(batch));
        }
        if (m_trips.empty() || m_batches.empty())
            throw std::runtime_error("the update made no round trips");
    }

    size_t roundTrips() const { return m_trips.size(); }

    // Seconds of one update through the relay.
    double Relay()
    {
        ResetFirmware();
        m_server->ClearRequests();
        const auto start = Clock::now();
        Update();
        return Since(start);
    }

    // Seconds of the bare round trips and of the device work.
    double BareLoop()
    {
        const std::string base = m_server->url();
        const auto start = Clock::now();
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_server->caPath().c_str());
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        std::string reply, session;
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        CURLcode failed = CURLE_OK;
        long refused = 200;
        for (const RoundTrip& trip : m_trips) {
            curl_easy_setopt(curl, CURLOPT_URL, (base + trip.target).c_str());
            curl_slist* headers = nullptr;
            if (trip.body.empty()) {
                curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            } else {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(trip.body.size()));
                curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, trip.body.c_str());
                headers = curl_slist_append(headers, "Content-Type: application/json;charset=UTF-8");
                headers = curl_slist_append(headers, ("session: " + session).c_str());
            }
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            reply.clear();
            const CURLcode code = curl_easy_perform(curl);
            curl_slist_free_all(headers);
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            failed = failed == CURLE_OK ? code : failed;
            refused = refused == 200 ? status : refused;
            if (session.empty())
                session = SessionOf(reply);
        }
        curl_easy_cleanup(curl);
        const double seconds = Since(start);
        if (failed != CURLE_OK)
            throw std::runtime_error(std::string("bare transfer failed: ") + curl_easy_strerror(failed));
        if (refused != 200)
            throw std::runtime_error("the server refused a bare request: " + std::to_string(refused));
        return seconds;
    }

    double DeviceWork()
    {
        ResetFirmware();
        const auto start = Clock::now();
        g_pFunctionList->C_Finalize(nullptr);  // as the relay frees the port from the module
        for (const DeviceBatch& batch : m_batches) {
            if (batch.listDevices)
                g_vendor.vFreeDeviceList(g_vendor.pListDevices(kQorvUsbVendorId, kQorvUsbProductId));
            if (!batch.commands.empty())
                RunPortSession(batch.commands);
        }
        return Since(start);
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

    // The session named in a reply that opens one, found without reading the reply whole.
    static std::string SessionOf(const std::string& reply)
    {
        const std::string key = "\"session\":\"";
        const size_t start = reply.find(key);
        if (start == std::string::npos)
            return std::string();
        const size_t from = start + key.size();
        return reply.substr(from, reply.find('"', from) - from);
    }

    static void* OpenPort()
    {
        void* port = g_vendor.pOpenPort(kQorvUsbVendorId, kQorvUsbProductId, 6000, nullptr, kSerial.c_str());
        if (!port)
            throw std::runtime_error("the device port did not open");
        return port;
    }

    static void RunPortSession(const std::vector<std::string>& commands)
    {
        void* port = OpenPort();
        for (const std::string& command : commands) {
            uint8_t reply[512];
            uint32_t length = sizeof reply;
            if (!g_vendor.bWrite(port, reinterpret_cast<const uint8_t*>(command.data()),
                                 static_cast<uint32_t>(command.size())) ||
                !g_vendor.bRead(port, reply, &length)) {
                g_vendor.vClosePort(port);
                throw std::runtime_error("a device command failed");
            }
            if (command[0] == qorvsim::kFirmwareEnd) {
                g_vendor.vClosePort(port);
                port = OpenPort();
            }
        }
        g_vendor.vClosePort(port);
    }

    void ResetFirmware() { m_sim.control("firmware " + kSerial + " 1.16"); }

    void Update()
    {
        UpdateRPC rpc(6000);
        std::string message;
        if (!rpc.PerformUpdate(kSerial, message))
            throw std::runtime_error("the update failed: " + message);
    }

    qorvtest::SimDevice m_sim;
    qorvtest::StandInServer m_server;
    std::vector<RoundTrip> m_trips;
    std::vector<DeviceBatch> m_batches;
};

bench::Verdict RelayAgainstBareLoopAndDevice()
{
    Environment env;
    bench::RatioOptions options;
    options.pairs = 400;
    const bench::RatioResult r = bench::MeasureRatio([&] { return env.Relay(); },
                                                     [&] { return env.BareLoop() + env.DeviceWork(); }, kTarget,
                                                     options);
    const bench::Verdict verdict = bench::ReportRatio("Firmware update of 512 KiB through the command relay",
                                                      "relay", "bare libcurl loop + device work", r);
    std::printf("  round trips per update: %zu\n", env.roundTrips());
    return verdict;
}

}  // namespace

int main()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    wxLog::SetLogLevel(wxLOG_Info);  // as the program runs: debug lines are dropped
    const int status =
        bench::RunBenchmark([](bench::Verdicts& verdicts) { verdicts.Add(RelayAgainstBareLoopAndDevice()); });
    curl_global_cleanup();
    return status;
}
