// Start-up time of the program as a whole process: from the fork until its main window, found
// by its title, shows on the X display (the program shows the window once its device list is
// filled from the simulated device), against a toolkit program that shows the same window after
// loading the same module and listing its tokens (reference_window), the two run in turns
// in one run. Target: at most 1.15 times the reference. One more run checks that the window
// shows before the libraries that wait for their first use are loaded: libcurl and the TLS
// stacks, libfido2 with libcbor and libudev.
//
// Beside it, the Cryptoki calls the program makes before its window shows (from the simulated
// device's call log); target: no more than its start-up requires (StartUpFloor), the
// reference's count printed beside it.
//
// Second: start-up with the program's version check due against start-up with it not due,
// in turns, with a stand-in update server on loopback. Target: at most 1.05.
//
// Every run starts from fresh settings and an empty data directory. Needs an X display
// (run under xvfb-run), with or without a window manager; measure in a build without
// sanitizers.

// Before Xlib, whose macros (None) would clash with its names.
#include "update_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "paired_ratio.h"
#include "sim_device.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const kManagerTitle = "Varkelon Device Manager";
const char* const kReferenceTitle = "Reference";
// Libraries that the program loads when first used, never for its first window.
const char* const kLoadedWhenUsed[] = {"/libcurl.so", "/libssl.so", "/libfido2.so", "/libcbor.so", "/libudev.so"};
// The devices plugged in when the start-up to the device list is measured.
const std::vector<qorvtest::DeviceSpec> kStartUpTokens = {{"QV00000000000001"}, {"QV00000000000002"}};

// Xlib's handler of the errors other than BadWindow.
XErrorHandler g_defaultErrorHandler = nullptr;

// Windows come and go while they are watched: a request about one already gone is no fault.
int IgnoreGoneWindows(Display* display, XErrorEvent* error) {
    return error->error_code == BadWindow ? 0 : g_defaultErrorHandler(display, error);
}

// The title of `window` as a desktop shows it: its _NET_WM_NAME, else its WM_NAME; empty
// when it has none.
std::string TitleOf(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long length = 0, after = 0;
    unsigned char* text = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &length, &after,
                           &text) == Success &&
        text != nullptr && format == 8)
        title.assign(reinterpret_cast<const char*>(text), length);
    XFree(text);
    char* name = nullptr;
    if (title.empty() && XFetchName(display, window, &name) && name != nullptr)
        title = name;
    XFree(name);
    return title;
}

// IsUnmapped, IsUnviewable (mapped in a window that is not) or IsViewable; IsUnmapped once
// the window is gone.
int MapState(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) ? attributes.map_state : IsUnmapped;
}

// Waits until a window titled `title...` shows on the screen and returns true; false after
// `timeout`. A window manager that reparents maps the window inside a frame of its own, and
// that map reaches the frame's watchers only: so each new top-level window is watched
// itself, and the titled one shows once every window above it (its frame, if any) is mapped
// too. Needs the root window's SubstructureNotify events.
bool WaitForWindowTitled(Display* display, const std::string& title, std::chrono::seconds timeout) {
    std::optional<Window> titled;  // mapped, perhaps in a frame not yet shown
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            Window window = 0;
            if (event.type == CreateNotify && !event.xcreatewindow.override_redirect) {
                window = event.xcreatewindow.window;
                XSelectInput(display, window, StructureNotifyMask);  // then see if it was mapped before
            } else if (event.type == MapNotify && !event.xmap.override_redirect) {
                window = event.xmap.window;
            } else {
                continue;
            }
            if (!titled && MapState(display, window) != IsUnmapped &&
                TitleOf(display, window).compare(0, title.size(), title) == 0)
                titled = window;
        }
        if (titled && MapState(display, *titled) == IsViewable)
            return true;
        const int fd = ConnectionNumber(display);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 1000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    return false;
}

// The X display and the private HOME that the programs run with, and the program's data
// directory there.
class StartUpEnvironment {
public:
    StartUpEnvironment() {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            throw std::runtime_error("no X display: run under xvfb-run");
        g_defaultErrorHandler = XSetErrorHandler(IgnoreGoneWindows);
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        home = (fs::temp_directory_path() / "qorv-bench-XXXXXX").string();
        if (mkdtemp(home.data()) == nullptr) {
            XCloseDisplay(display);
            throw std::runtime_error("cannot create a temporary HOME");
        }
        dataDir = fs::path(home) / (std::string(".") + kManagerTitle);
        setenv("HOME", home.c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    ~StartUpEnvironment() {
        fs::remove_all(home);
        XCloseDisplay(display);
        XSetErrorHandler(g_defaultErrorHandler);
    }

    // An empty data directory with settings whose last update check lies at `lastCheck`.
    void FreshSettings(std::time_t lastCheck) const {
        fs::remove_all(dataDir);
        fs::create_directories(dataDir);
        fs::permissions(dataDir, fs::perms::owner_all);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", std::localtime(&lastCheck));
        std::ofstream(dataDir / "qorv_manager.json")
            << "{\"lastCheck\":\"" << stamp << "\",\"pkcs11_lib\":null,\"updatechk\":true}";
    }

    // Starts `program` and returns the seconds until its window, titled `title...`, showed;
    // the program is ended once `afterwards` holds for it (at once when it is not
    // given, at most 20 s later). Nothing when no such window was shown or `afterwards` never
    // held.
    std::optional<double> SecondsToWindow(const std::string& program, const std::string& title,
                                          const std::function<bool(pid_t)>& afterwards = {}) const {
        XSync(display, True);  // forget the events of earlier runs
        const auto start = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const bool shown = WaitForWindowTitled(display, title, std::chrono::seconds(60));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        bool held = !afterwards;
        for (const auto deadline = Clock::now() + std::chrono::seconds(20); !held && Clock::now() < deadline;)
            held = afterwards(child) || (usleep(10000), false);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        if (!shown || !held)
            return std::nullopt;
        return seconds;
    }

    Display* display = nullptr;
    std::string home;
    fs::path dataDir;
};

// One side of a pair: a program, the title of the window it shows and the last update check
// of its fresh settings.
struct Side {
    std::string program;
    std::string title;
    std::time_t lastCheck;
};

// Measures `measured` against `reference` in pairs and reports the verdict; a side whose
// window is never shown fails the benchmark.
bench::Verdict Compare(const std::string& what, const StartUpEnvironment& env, const Side& measured,
                       const char* measuredName, const Side& reference, const char* referenceName, double target) {
    const auto run = [&env](const Side& side) {
        env.FreshSettings(side.lastCheck);
        const std::optional<double> seconds = env.SecondsToWindow(side.program, side.title);
        if (!seconds)
            throw std::runtime_error(side.program + " showed no window titled \"" + side.title + "\"");
        return *seconds;
    };
    bench::RatioOptions options;
    options.pairs = 200;
    const bench::RatioResult r =
        bench::MeasureRatio([&] { return run(measured); }, [&] { return run(reference); }, target, options);
    return bench::ReportRatio(what, measuredName, referenceName, r);
}

// The Cryptoki calls that `side` makes before its window shows, from the simulated device's
// call log (the program is stopped as its window is mapped).
double CallsBeforeWindow(const StartUpEnvironment& env, const qorvtest::SimDevice& sim, const Side& side) {
    env.FreshSettings(side.lastCheck);
    sim.control("calls clear");
    size_t calls = 0;
    if (!env.SecondsToWindow(side.program, side.title, [&](pid_t child) {
            kill(child, SIGSTOP);
            calls = sim.calls();
            return true;
        }))
        throw std::runtime_error(side.program + " showed no window titled \"" + side.title + "\"");
    return static_cast<double>(calls);
}

// The calls that start-up requires with `tokens` tokens: the module's loading checks it
// (C_Initialize, C_GetInfo; its C_Finalize is left out, as the module stays initialised into
// the first list); the device list reads the slots (C_GetSlotList for their count, then their
// ids), the module's information for the page and each token's, and finalises the module.
bench::CallFloor StartUpFloor(size_t tokens) {
    return {static_cast<double>(6 + tokens),
            "C_Initialize, C_GetInfo to load the module; 2 C_GetSlotList, C_GetInfo, " + std::to_string(tokens) +
                " C_GetTokenInfo, C_Finalize for the list"};
}

// The first of kLoadedWhenUsed that `child` has mapped; empty when none (or when its map
// cannot be read).
std::string LoadedTooEarly(pid_t child) {
    std::ifstream maps("/proc/" + std::to_string(child) + "/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    for (const char* library : kLoadedWhenUsed) {
        if (mapped.find(library) != std::string::npos)
            return library + 1;
    }
    return mapped.empty() ? "(no memory map)" : "";
}

void StartUpToFilledDeviceList(bench::Verdicts& verdicts) {
    StartUpEnvironment env;
    qorvtest::SimDevice sim(kStartUpTokens);
    const std::time_t now = std::time(nullptr);
    const Side ours{QORV_MANAGER_PROGRAM, kManagerTitle, now};
    const Side reference{QORV_REFERENCE_WINDOW, kReferenceTitle, now};
    verdicts.Add(Compare("Start-up to the filled device list, whole process", env, ours, "qorv-manager", reference,
                         "reference window", 1.15));
    verdicts.Add(bench::ReportCalls("start-up, before the first window", "qorv-manager",
                                    CallsBeforeWindow(env, sim, ours), StartUpFloor(kStartUpTokens.size()),
                                    "reference window", CallsBeforeWindow(env, sim, reference)));
    env.FreshSettings(now);
    std::string early;
    if (!env.SecondsToWindow(QORV_MANAGER_PROGRAM, kManagerTitle, [&early](pid_t child) {
            early = LoadedTooEarly(child);
            return true;
        }))
        throw std::runtime_error("the program showed no window");
    if (!early.empty())
        throw std::runtime_error(early + " was loaded before the window showed");
}

bench::Verdict StartUpWithVersionCheckDue() {
    StartUpEnvironment env;
    qorvtest::SimDevice sim({qorvtest::DeviceSpec{"QV00000000000001"}});
    qorvsim::UpdateServer server;
    setenv("QORV_BENCH_SERVER_URL", server.url().c_str(), 1);
    setenv("QORV_BENCH_SERVER_CA", server.caPath().c_str(), 1);
    const std::time_t now = std::time(nullptr);
    const std::time_t monthAgo = now - 30 * 24 * 3600;
    const bench::Verdict verdict = Compare("Start-up with the version check due against not due, whole process", env,
                             {QORV_MANAGER_BENCH_PROGRAM, kManagerTitle, monthAgo}, "check due",
                             {QORV_MANAGER_BENCH_PROGRAM, kManagerTitle, now}, "check not due", 1.05);
    // The measured runs end when the window shows, before their checks are done: one more
    // run shows that a due check still asks the server.
    server.ClearRequests();
    env.FreshSettings(monthAgo);
    if (!env.SecondsToWindow(QORV_MANAGER_BENCH_PROGRAM, kManagerTitle,
                             [&server](pid_t) {
                                 for (const qorvsim::RecordedRequest& request : server.requests()) {
                                     if (request.path == "/updates/version")
                                         return true;
                                 }
                                 return false;
                             }))
        throw std::runtime_error("the due version check never reached the server");
    return verdict;
}

}  // namespace

int main() {
    return bench::RunBenchmark([](bench::Verdicts& verdicts) {
        StartUpToFilledDeviceList(verdicts);
        verdicts.Add(StartUpWithVersionCheckDue());
    });
}
