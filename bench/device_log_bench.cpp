// What the user waits for once the device log has been read: from the log's bytes to the
// page that shows it drawn (DeviceLogPage, then the page set on an HTML window like the main
// window's information page, until it is drawn), for logs of 1, 4 and 16 MiB of the
// device's lines (the program takes logs of up to 16 MiB). Against, in the same run and in
// pairs:
// - the same window setting and drawing the same page made beforehand: what the shown entries
//   cost to lay out and draw, which the log's length must hardly add to (at most 1.25 times
//   it at each size);
// - the same work for the 1 MiB log: the time may grow at most in proportion to the log (at
//   most 4 times for 4 MiB, 16 times for 16 MiB).
// And the peak memory of a process that shows each log once (this program, run with
// "--show MIB"): it may grow at most 2 bytes per byte of log over the 1 MiB log's.
// Needs an X display (run under xvfb-run); compare in a Release build.
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include "devicelog.h"
#include "paired_ratio.h"
#include "process_launcher.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSizesMiB[] = {1, 4, 16};
constexpr double kLayoutTarget = 1.25;
constexpr double kMemoryPerLogByte = 2;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A device log of at most `mib` MiB (as near as whole lines come) in the device's own lines:
// a stamp, a tag and a text.
std::string MakeLog(size_t mib) {
    static const char* const kEvents[] = {
        "LOGIN: Wrong admin password (3 of 10)",
        "LOGIN: Admin login",
        "PIN: User password changed",
        "CONFIG: Session timeout set to 5 minutes",
        "BACKUP: Device storage backed up",
        "LOCK: User password locked",
    };
    const size_t size = mib << 20;
    std::string log;
    log.reserve(size);
    for (unsigned n = 0;; ++n) {
        char line[128];
        const unsigned second = n % 86400;
        const size_t length =
            static_cast<size_t>(std::snprintf(line, sizeof line, "202403%02u%02u%02u%02u %s\n",
                                              1 + n / 86400 % 28, second / 3600, second / 60 % 60,
                                              second % 60, kEvents[n % std::size(kEvents)]));
        if (log.size() + length > size)
            return log;
        log.append(line, length);
    }
}

// A window with an HTML page of the information page's style and about its size.
class PageWindow {
public:
    PageWindow() {
        m_frame = new wxFrame(nullptr, wxID_ANY, "Device log", wxDefaultPosition, wxSize(520, 500));
        auto* column = new wxBoxSizer(wxVERTICAL);
        m_page = new wxHtmlWindow(m_frame, wxID_ANY, wxDefaultPosition, wxSize(200, 150),
                                  wxHW_SCROLLBAR_AUTO | wxHSCROLL | wxVSCROLL | wxBORDER_SUNKEN);
        column->Add(m_page, 1, wxEXPAND | wxALL, 5);
        m_frame->SetSizer(column);
        m_page->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
            m_drawn = true;
            event.Skip();
        });
        m_frame->Show();
        Show([] { return wxString(); });
    }
    ~PageWindow() {
        m_frame->Destroy();
        wxTheApp->Yield(true);
    }

    // Seconds from making the page with `make` until it is set and drawn.
    double Show(const std::function<wxString()>& make) {
        const Clock::time_point start = Clock::now();
        m_drawn = false;
        m_page->SetPage(make());
        while (!m_drawn && Seconds(start) < 60)
            wxTheApp->Yield(true);
        if (!m_drawn)
            throw std::runtime_error("the page was never drawn");
        return Seconds(start);
    }

private:
    wxFrame* m_frame;
    wxHtmlWindow* m_page;
    bool m_drawn = false;
};

// Seconds from the bytes of `log` to its page drawn in `window`.
double LogShown(PageWindow& window, const std::string& log) {
    return window.Show([&log] { return DeviceLogPage(log); });
}

void TimeToPage(bench::Verdicts& verdicts) {
    PageWindow window;
    const std::string smallest = MakeLog(kSizesMiB[0]);
    for (const size_t mib : kSizesMiB) {
        const std::string log = MakeLog(mib);
        const wxString page = DeviceLogPage(log);
        const std::string size = std::to_string(mib) + " MiB";
        verdicts.Add(bench::ReportRatio(
            "Device log of " + size + " from its bytes to its page drawn", "the log's page",
            "the same page made beforehand, set and drawn",
            bench::MeasureRatio([&] { return LogShown(window, log); },
                                [&] { return window.Show([&page] { return page; }); },
                                kLayoutTarget)));
        if (mib == kSizesMiB[0])
            continue;
        verdicts.Add(
            bench::ReportRatio("Growth from the 1 MiB log to the " + size + " log", size, "1 MiB",
                               bench::MeasureRatio([&] { return LogShown(window, log); },
                                                   [&] { return LogShown(window, smallest); },
                                                   static_cast<double>(mib) / kSizesMiB[0])));
    }
}

void PeakMemory(const bench::ProcessLauncher& launcher, bench::Verdicts& verdicts) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string output = std::filesystem::temp_directory_path() / "device_log_bench.log";
    std::printf("Peak memory of a process that shows the log once:");
    double smallest = 0;
    bool proportional = true;
    for (const size_t mib : kSizesMiB) {
        const double peak = launcher.Run({self, "--show", std::to_string(mib)}, {}, output).peakMiB;
        std::printf(" %zu MiB: %.1f MiB;", mib, peak);
        if (mib == kSizesMiB[0])
            smallest = peak;
        proportional =
            proportional &&
            peak - smallest <= kMemoryPerLogByte * static_cast<double>(mib - kSizesMiB[0]);
    }
    std::printf("\n");
    verdicts.Add(bench::ReportTarget("at most " +
                                         std::to_string(static_cast<int>(kMemoryPerLogByte)) +
                                         " bytes more per byte of log than for the 1 MiB log",
                                     proportional));
}

// "--show MIB": shows the page of a log of MIB MiB once, for the peak memory.
int ShowOnce(int argc, char** argv) {
    if (!wxEntryStart(argc, argv))
        return 1;
    {
        PageWindow window;
        LogShown(window, MakeLog(std::strtoul(argv[2], nullptr, 10)));
    }
    wxEntryCleanup();
    return 0;
}

}  // namespace

// The toolkit's application object for wxEntryStart; the benchmark runs its own loop.
class BenchApp : public wxApp {};
wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--show")
        return ShowOnce(argc, argv);
    const bench::ProcessLauncher launcher;  // before the benchmark grows
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot initialise the toolkit (run under xvfb-run)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);  // never a message box
    const int status = bench::RunBenchmark([&launcher](bench::Verdicts& verdicts) {
        TimeToPage(verdicts);
        PeakMemory(launcher, verdicts);
    });
    wxEntryCleanup();
    return status;
}
