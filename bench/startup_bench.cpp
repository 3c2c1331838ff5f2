// Start-up time of the program: from process start until its main window is mapped on the
// X display (the window is shown once its device list is filled from the simulated
// device), against a minimal toolkit program that shows one frame, in the same run.
// Target: at most 1.3 times the minimal program. Needs an X display (run under xvfb-run).
//
// Second: start-up with the program's version check due against start-up with it not due,
// in the same run, with a stand-in update server on loopback. The check runs off the GUI
// thread, so the target is at most 1.05.

// Before Xlib, whose macros (None) would clash with its names.
#include "update_server.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim_device.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the first top-level window to be mapped; false after `timeout`.
bool WaitForMappedWindow(Display* display, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect)
                return true;
        }
        const int fd = ConnectionNumber(display);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 10000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    return false;
}

// Starts `program` and returns the seconds until its window was mapped (negative when it
// never was); the program is then ended.
double SecondsToWindow(Display* display, const std::string& program) {
    XSync(display, True);  // forget the events of earlier runs
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const bool mapped = WaitForMappedWindow(display, std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return mapped ? seconds : -1;
}

// The X display and a private HOME that one benchmark's program runs use.
class StartUpEnvironment {
public:
    explicit StartUpEnvironment(benchmark::State& state) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            state.SkipWithError("no X display: run under xvfb-run");
            return;
        }
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        home = (std::filesystem::temp_directory_path() / "qorv-bench-XXXXXX").string();
        if (mkdtemp(home.data()) == nullptr) {
            state.SkipWithError("cannot create a temporary HOME");
            home.clear();
            return;
        }
        setenv("HOME", home.c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    ~StartUpEnvironment() {
        if (!home.empty())
            std::filesystem::remove_all(home);
        if (display != nullptr)
            XCloseDisplay(display);
    }
    bool ok() const { return display != nullptr && !home.empty(); }

    Display* display = nullptr;
    std::string home;
};

// Reports the mean times of the measured and the reference runs and their ratio.
void ReportRatio(benchmark::State& state, const char* measuredName, double measured,
                 const char* referenceName, double reference, double target,
                 const std::string& what) {
    if (reference <= 0)
        return;
    const double runs = static_cast<double>(state.iterations());
    state.counters[measuredName] = measured * 1000 / runs;
    state.counters[referenceName] = reference * 1000 / runs;
    state.counters["ratio"] = measured / reference;
    char label[128];
    std::snprintf(label, sizeof label, "%s %gx of %s",
                  measured / reference <= target ? "within" : "OVER", target, what.c_str());
    state.SetLabel(label);
}

void BM_StartUpToFilledDeviceList(benchmark::State& state) {
    StartUpEnvironment env(state);
    if (!env.ok())
        return;
    qorvtest::SimDevice sim({qorvtest::DeviceSpec{"QV00000000000001"},
                             qorvtest::DeviceSpec{"QV00000000000002"}});

    double manager = 0, minimal = 0;
    for (auto _ : state) {
        const double reference = SecondsToWindow(env.display, QORV_MINIMAL_FRAME);
        const double program = SecondsToWindow(env.display, QORV_MANAGER_PROGRAM);
        if (reference < 0 || program < 0) {
            state.SkipWithError("a window was never shown");
            break;
        }
        state.SetIterationTime(program);
        manager += program;
        minimal += reference;
    }
    ReportRatio(state, "manager_ms", manager, "minimal_ms", minimal, 1.3, "the minimal program");
}

BENCHMARK(BM_StartUpToFilledDeviceList)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The settings file the program wrote under `home` (its per-user data directory).
std::filesystem::path FindSettings(const std::string& home) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (entry.path().filename() == "qorv_manager.json")
            return entry.path();
    }
    return {};
}

// Settings whose last update check lies at `lastCheck` (local time).
void WriteSettings(const std::filesystem::path& file, std::time_t lastCheck) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", std::localtime(&lastCheck));
    std::ofstream(file, std::ios::trunc)
        << "{\"lastCheck\":\"" << stamp << "\",\"pkcs11_lib\":null,\"updatechk\":true}";
}

void BM_StartUpWithVersionCheckDue(benchmark::State& state) {
    StartUpEnvironment env(state);
    if (!env.ok())
        return;
    qorvtest::SimDevice sim({qorvtest::DeviceSpec{"QV00000000000001"}});
    qorvsim::UpdateServer server;
    setenv("QORV_BENCH_SERVER_URL", server.url().c_str(), 1);
    setenv("QORV_BENCH_SERVER_CA", server.caPath().c_str(), 1);

    SecondsToWindow(env.display, QORV_MANAGER_BENCH_PROGRAM);  // writes the settings file
    const std::filesystem::path settings = FindSettings(env.home);
    if (settings.empty()) {
        state.SkipWithError("the program wrote no settings file");
        return;
    }
    const std::time_t monthAgo = std::time(nullptr) - 30 * 24 * 3600;

    double due = 0, notDue = 0;
    for (auto _ : state) {
        WriteSettings(settings, std::time(nullptr));
        const double quiet = SecondsToWindow(env.display, QORV_MANAGER_BENCH_PROGRAM);
        WriteSettings(settings, monthAgo);
        const double checking = SecondsToWindow(env.display, QORV_MANAGER_BENCH_PROGRAM);
        if (quiet < 0 || checking < 0) {
            state.SkipWithError("a window was never shown");
            break;
        }
        state.SetIterationTime(checking);
        due += checking;
        notDue += quiet;
    }
    state.counters["version_requests"] = static_cast<double>(server.requests().size());
    ReportRatio(state, "due_ms", due, "not_due_ms", notDue, 1.05, "start-up without the check");
}

BENCHMARK(BM_StartUpWithVersionCheckDue)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
