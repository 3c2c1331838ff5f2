// What the user waits for once the device log has been read: from the log's bytes to the
// page that shows it drawn (DeviceLogPage, then the page fitted to and set on an HTML window
// like the main window's information page, as the main window shows it, until it is drawn),
// for logs of 1, 4 and 16 MiB of the device's lines (the program takes logs of up to 16 MiB).
// In the same run and in pairs:
// - against the same window setting and drawing the same page made beforehand: what the
//   shown entries cost to lay out and draw. The log's length may hardly add to it, at most
//   1.25 times it at each size: a budget for the page's making, not a peer doing the same
//   work;
// - the page's making alone (DeviceLogPage) against the same for the 1 MiB log: the page holds
//   a bounded part of any log, so its making may grow at most with the square root of the
//   log's growth (at most 2 times for 4 MiB, 4 times for 16 MiB).
// And the peak memory of a process that shows a log once (this program, run with "--show MIB",
// or "--show MIB line" for a log of one line): each log, and a 16 MiB log of one line, may
// take at most 2 bytes more per byte of log than the 1 MiB log.
// Needs an X display (run under xvfb-run); compare in a Release build.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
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
#include "textlayout.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSizesMiB[] = {1, 4, 16};
constexpr double kLayoutTarget = 1.25;
constexpr double kMemoryPerLogByte = 2;

// The page shows a bounded part of the log, whatever its size: only the count of the entries it
// leaves out walks the whole log. So its making may grow with the square root of the size at
// most (2 for four times the log, 4 for sixteen times): a making that decodes, escapes or lays
// out the whole log grows in proportion to it and fails.
double MakingGrowthTarget(size_t mib) {
    return std::sqrt(static_cast<double>(mib) / static_cast<double>(kSizesMiB[0]));
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A device log of at most `mib` MiB (as near as whole lines come) in the device's own lines:
// a stamp, a tag and a text; or, with `oneLine`, the same text on one line.
std::string MakeLog(size_t mib, bool oneLine = false) {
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
            break;
        log.append(line, length);
    }
    if (oneLine)
        std::replace(log.begin(), log.end() - 1, '\n', ' ');
    return log;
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

    // Seconds from the bytes of `log` to its page drawn, as the main window shows it.
    double ShowLog(const std::string& log) { return Show([&] { return Made(log); }); }
    // Seconds from setting `page` to its drawing.
    double ShowMade(const wxString& page) { return Show([&] { return page; }); }
    // The page of `log`, as the main window shows it.
    wxString Made(const std::string& log) const {
        return FitPageWidth(DeviceLogPage(log), *m_page);
    }

private:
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

    wxFrame* m_frame;
    wxHtmlWindow* m_page;
    bool m_drawn = false;
};

// Seconds to make the page of `log` (DeviceLogPage).
double PageMade(const std::string& log) {
    const Clock::time_point start = Clock::now();
    const wxString page = DeviceLogPage(log);
    const double seconds = Seconds(start);
    if (page.empty())
        throw std::runtime_error("a log made an empty page");
    return seconds;
}

void TimeToPage(bench::Verdicts& verdicts) {
    PageWindow window;
    const std::string smallest = MakeLog(kSizesMiB[0]);
    for (const size_t mib : kSizesMiB) {
        const std::string log = MakeLog(mib);
        const wxString page = window.Made(log);
        const std::string size = std::to_string(mib) + " MiB";
        verdicts.Add(bench::ReportRatio(
            "Device log of " + size + " from its bytes to its page drawn", "the log's page",
            "the same page made beforehand, set and drawn (a budget)",
            bench::MeasureRatio([&] { return window.ShowLog(log); },
                                [&] { return window.ShowMade(page); }, kLayoutTarget)));
        if (mib == kSizesMiB[0])
            continue;
        verdicts.Add(bench::ReportRatio(
            "Growth of the page's making (DeviceLogPage) from the 1 MiB log to the " + size +
                " log",
            size, "1 MiB",
            bench::MeasureRatio([&] { return PageMade(log); }, [&] { return PageMade(smallest); },
                                MakingGrowthTarget(mib))));
    }
}

// A log that the peak memory is measured for.
struct ShownLog {
    size_t mib;
    bool oneLine;
};
constexpr ShownLog kShownLogs[] = {{1, false}, {4, false}, {16, false}, {16, true}};

void PeakMemory(const bench::ProcessLauncher& launcher, bench::Verdicts& verdicts) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string output = std::filesystem::temp_directory_path() / "device_log_bench.log";
    std::printf("Peak memory of a process that shows the log once:");
    double smallest = 0;
    bool proportional = true;
    for (const ShownLog& shown : kShownLogs) {
        std::vector<std::string> argv{self, "--show", std::to_string(shown.mib)};
        if (shown.oneLine)
            argv.push_back("line");
        const double peak = launcher.Run(argv, {}, output).peakMiB;
        std::printf(" %zu MiB%s: %.1f MiB;", shown.mib, shown.oneLine ? " in one line" : "", peak);
        const size_t grown = shown.mib - kShownLogs[0].mib;
        if (grown == 0)
            smallest = peak;
        proportional =
            proportional && peak - smallest <= kMemoryPerLogByte * static_cast<double>(grown);
    }
    std::printf("\n");
    verdicts.Add(bench::ReportTarget("at most " +
                                         std::to_string(static_cast<int>(kMemoryPerLogByte)) +
                                         " bytes more per byte of log than for the 1 MiB log",
                                     proportional));
}

// "--show MIB [line]": shows the page of a log of MIB MiB (of one line) once, for the peak
// memory.
int ShowOnce(int argc, char** argv) {
    if (!wxEntryStart(argc, argv))
        return 1;
    {
        PageWindow window;
        window.ShowLog(MakeLog(std::strtoul(argv[2], nullptr, 10), argc == 4));
    }
    wxEntryCleanup();
    return 0;
}

}  // namespace

// The toolkit's application object for wxEntryStart; the benchmark runs its own loop.
class BenchApp : public wxApp {};
wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
    if ((argc == 3 || (argc == 4 && std::string(argv[3]) == "line")) &&
        std::string(argv[1]) == "--show")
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
