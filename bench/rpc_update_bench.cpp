// A firmware update of a 512 KiB image through the command relay against the stand-in
// server and the simulated device, and, in the same run, a bare libcurl loop making the
// same keep-alive HTTPS round trips with bodies of the same sizes, and the simulated
// device's own time for the update's commands. The lines printed last give the relay's
// time over the bare loop's (target: at most 1.2), also without the device's own time.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/log.h>

#include "UpdateRPC.h"
#include "device_commands.h"
#include "qorv.h"
#include "sim_device.h"
#include "stand_in_server.h"

namespace {

const std::string kSerial = "QV00000000000001";
constexpr size_t kImageSize = 512 * 1024;

struct RoundTrip {
    bool post;
    std::string body;
    size_t replySize;
};

struct Environment {
    Environment() : server(Options())
    {
        Update();  // one update to learn the session's round trips and device commands
        for (const qorvsim::RecordedRequest& r : server->requests()) {
            trips.push_back({r.method == "POST", r.body, r.responseBody.size()});
            const auto reply = nlohmann::json::parse(r.responseBody);
            const auto& commands = reply.contains("commands") ? reply["commands"] : reply;
            if (!commands.contains("deviceCmds"))
                continue;
            batches.emplace_back();
            for (const auto& text : commands["deviceCmds"])
                batches.back().push_back(*qorvsim::Base64Decode(text.get<std::string>()));
        }
        server->ClearRequests();
    }

    static qorvsim::ServerOptions Options()
    {
        qorvsim::ServerOptions options;
        options.image = qorvsim::ServerOptions::DefaultImage(kImageSize, 2, 0);
        return options;
    }

    void ResetFirmware() { sim.control("firmware " + kSerial + " 1.16"); }

    void Update()
    {
        ResetFirmware();
        UpdateRPC rpc(6000);
        std::string message;
        if (!rpc.PerformUpdate(kSerial, message))
            throw std::runtime_error(message);
    }

    qorvtest::SimDevice sim;
    qorvtest::StandInServer server;
    std::vector<RoundTrip> trips;
    std::vector<std::vector<std::string>> batches;  // the device commands of the session
};

Environment* g_env = nullptr;

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

void BM_RelayFirmwareUpdate(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        g_env->ResetFirmware();
        g_env->server->ClearRequests();
        state.ResumeTiming();
        UpdateRPC rpc(6000);
        std::string message;
        if (!rpc.PerformUpdate(kSerial, message))
            state.SkipWithError(message.c_str());
    }
    state.counters["round_trips"] = static_cast<double>(g_env->trips.size());
}

void BM_BareCurlLoop(benchmark::State& state)
{
    const std::string base = g_env->server->url();
    for (auto _ : state) {
        state.PauseTiming();
        g_env->server->ClearRequests();
        state.ResumeTiming();
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_CAINFO, g_env->server->caPath().c_str());
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
        for (const RoundTrip& trip : g_env->trips) {
            const std::string url = base + "/bench/echo?size=" + std::to_string(trip.replySize);
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            if (trip.post) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(trip.body.size()));
                curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, trip.body.c_str());
            } else {
                curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            }
            if (curl_easy_perform(curl) != CURLE_OK)
                state.SkipWithError("bare transfer failed");
        }
        curl_easy_cleanup(curl);
    }
    state.counters["round_trips"] = static_cast<double>(g_env->trips.size());
}

// The device's share: the session's device commands written straight to the simulated
// device's port, one port session per batch and a new one after the device's restart, as
// the relay does.
bool WriteAndRead(void* port, const std::string& command)
{
    uint8_t reply[512];
    uint32_t length = sizeof reply;
    return port && g_vendor.bWrite(port, reinterpret_cast<const uint8_t*>(command.data()),
                                   static_cast<uint32_t>(command.size())) &&
           g_vendor.bRead(port, reply, &length);
}

void BM_DevicePortOnly(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        g_env->ResetFirmware();
        g_pFunctionList->C_Finalize(nullptr);
        state.ResumeTiming();
        for (const std::vector<std::string>& batch : g_env->batches) {
            void* port = g_vendor.pOpenPort(kQorvUsbVendorId, kQorvUsbProductId, 6000, nullptr, kSerial.c_str());
            for (const std::string& command : batch) {
                if (!WriteAndRead(port, command)) {
                    state.SkipWithError("device command failed");
                    return;
                }
                if (command[0] == qorvsim::kFirmwareEnd) {
                    g_vendor.vClosePort(port);
                    port = g_vendor.pOpenPort(kQorvUsbVendorId, kQorvUsbProductId, 6000, nullptr, kSerial.c_str());
                }
            }
            if (port)
                g_vendor.vClosePort(port);
        }
    }
}

BENCHMARK(BM_RelayFirmwareUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BareCurlLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DevicePortOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Prints the relay's time over the bare loop's after both ran.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            if (name.find("BM_RelayFirmwareUpdate") == 0)
                m_relay = run.GetAdjustedRealTime();
            if (name.find("BM_BareCurlLoop") == 0)
                m_bare = run.GetAdjustedRealTime();
            if (name.find("BM_DevicePortOnly") == 0)
                m_device = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (m_relay > 0 && m_bare > 0)
            GetOutputStream() << "relay / bare loop: " << m_relay / m_bare << " (target <= 1.2)\n";
        if (m_relay > 0 && m_bare > 0 && m_device > 0)
            GetOutputStream() << "relay without the device's own time / bare loop: "
                              << (m_relay - m_device) / m_bare << "\n";
    }

private:
    double m_relay = 0, m_bare = 0, m_device = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    wxLog::SetLogLevel(wxLOG_Info);  // as the program runs: debug lines are dropped
    benchmark::Initialize(&argc, argv);
    auto env = std::make_unique<Environment>();
    g_env = env.get();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    env.reset();
    curl_global_cleanup();
    return 0;
}
