// CPU time of the open TOTP code dialog over 60 seconds, against an idle toolkit dialog of
// the same size with the same one-second timer. Target: at most 1.1 times.
//
// The dialogs are shown side by side on the X display (run under xvfb-run) and live through
// 60 simulated seconds in the same way: the program's clock seam moves on by one second,
// the dialog gets its timer's tick, draws what the tick changed (Update) and the toolkit
// handles what is pending (Yield). The code dialog does what it does every second: it reads
// the clock and moves its countdown; at each 30-second step it asks the simulated token for
// the new code. A third dialog of the same size moves a gauge at every tick and does
// nothing else: the drawing that any countdown costs, without clock or token.
//
// The code dialog is measured in pairs with each reference in turn (process CPU time), the
// dialogs' set-up outside the timing.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/gauge.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/sizer.h>
#include <wx/stdpaths.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include "appinfo.h"
#include "cryptoutils.h"
#include "mainwindow.h"
#include "paired_ratio.h"
#include "qorvconfigapp.h"
#include "seams.h"
#include "sim_device.h"
#include "twofapindlg.h"
#include "user_session.h"

namespace {

const char kSerial[] = "QV00000000000001";
const char kPassword[] = "userpass1";
constexpr int kSeconds = 60;
constexpr double kTarget = 1.1;

double CpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Types the user password into the program's prompt.
class PasswordTyper : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override {
        if (auto* prompt = dynamic_cast<wxPasswordEntryDialog*>(dialog)) {
            prompt->SetValue(kPassword);
            return wxID_OK;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

// Stores a 20-byte TOTP key on the token as enrolment does.
bool EnrolKey(CK_SLOT_ID slot) {
    CryptoUtils crypto;
    const UserSession session(crypto, slot, kPassword, CKF_RW_SESSION | CKF_SERIAL_SESSION);
    const std::vector<unsigned char> secret(20, 0x5a);
    CK_OBJECT_HANDLE key = 0;
    return session.result() == CKR_OK &&
           crypto.CreateSecretKeyObject(session.handle(), "2fa", "bench", secret,
                                        CKK_GENERIC_SECRET, true, &key) == CKR_OK;
}

// A dialog of the code dialog's size with the same timer; `countdown` moves a gauge at every
// tick, otherwise a tick does nothing.
class ReferenceDialog : public wxDialog {
public:
    ReferenceDialog(wxWindow* parent, bool countdown)
        : wxDialog(parent, wxID_ANY, countdown ? "Countdown" : "Idle", wxDefaultPosition,
                   wxSize(400, 300), wxCAPTION | wxCLOSE_BOX | wxTAB_TRAVERSAL),
          timer(this) {
        if (countdown) {
            auto* column = new wxBoxSizer(wxVERTICAL);
            SetSizer(column);
            auto* gauge = new wxGauge(this, wxID_ANY, 30);
            column->Add(gauge, 0, wxEXPAND | wxALL, 5);
            Bind(wxEVT_TIMER, [this, gauge](wxTimerEvent&) { gauge->SetValue(30 - ++ticks % 30); });
        } else {
            Bind(wxEVT_TIMER, [](wxTimerEvent&) {});
        }
        timer.Start(1000);
    }
    wxTimer timer;
    int ticks = 0;
};

int64_t g_nowMs = 1000000000500;  // the simulated clock, half a second into a step

// CPU seconds of `dialog` living through kSeconds simulated seconds.
double Live(wxDialog& dialog, wxTimer& timer) {
    const double start = CpuSeconds();
    for (int second = 0; second < kSeconds; ++second) {
        g_nowMs += 1000;
        wxTimerEvent tick(timer);
        dialog.ProcessWindowEvent(tick);
        dialog.Update();
        wxTheApp->Yield(true);
    }
    return CpuSeconds() - start;
}

// The code dialog against `reference`, both living through kSeconds simulated seconds.
bool Compare(C2FAPINDlg& codes, ReferenceDialog& reference, const std::string& referenceName) {
    const bench::RatioResult r = bench::MeasureRatio([&] { return Live(codes, codes.m_timer); },
                                                     [&] { return Live(reference, reference.timer); }, kTarget);
    return bench::ReportRatio("CPU time over " + std::to_string(kSeconds) + " simulated seconds", "TOTP code dialog",
                              referenceName, r);
}

void Run(bench::Verdicts& verdicts) {
    const std::string home = std::filesystem::temp_directory_path() / "qorv-totp-bench";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    const std::string dataDir = wxStandardPaths::Get().GetUserDataDir().utf8_string();
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir + "/qorv_manager.json") << "{\"updatechk\":false}";

    qorvtest::SimDevice sim({qorvtest::DeviceSpec{kSerial}});
    if (!EnrolKey(sim.slotOf(kSerial)))
        throw std::runtime_error("cannot enrol the TOTP key");
    seams::now = [] { return wxDateTime(wxLongLong(g_nowMs)); };
    PasswordTyper typer;
    typer.Register();

    auto* window = new CMainWindow(nullptr, 10000, "Varkelon Device Manager", wxDefaultPosition,
                                   wxSize(-1, 500), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    window->GetUserPassword(window);
    auto* codes = new C2FAPINDlg(*window, window, 10000, "Generate 2FA PIN");
    auto* idle = new ReferenceDialog(window, false);
    auto* countdown = new ReferenceDialog(window, true);
    int x = 0;
    for (wxDialog* dialog : {static_cast<wxDialog*>(codes), static_cast<wxDialog*>(idle),
                             static_cast<wxDialog*>(countdown)}) {
        dialog->Move(x, 0);  // apart: none hides another's drawing
        dialog->Show();
        x += 420;
    }
    wxTheApp->Yield(true);
    verdicts.Add(Compare(*codes, *idle, "an idle dialog with the same timer"));
    verdicts.Add(Compare(*codes, *countdown, "a dialog whose timer moves a countdown gauge"));

    for (wxDialog* dialog : {static_cast<wxDialog*>(codes), static_cast<wxDialog*>(idle),
                             static_cast<wxDialog*>(countdown)})
        dialog->Destroy();
    window->Destroy();
    wxTheApp->Yield(true);
    typer.Unregister();
    std::filesystem::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot initialise the toolkit (run under xvfb-run)\n");
        return 1;
    }
    wxGetApp().SetAppName(appinfo::kAppName);
    QORVConfigApp::AddImageHandlers();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Warning);
    const int result = bench::RunBenchmark(Run);
    wxEntryCleanup();
    return result;
}
