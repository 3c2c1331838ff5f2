// CPU time of the open TOTP code dialog over 60 seconds, against a dialog of the same size
// whose same one-second timer moves the same countdown gauge. Target: at most 1.2 times (the
// code dialog also draws its new code once a step).
//
// The dialogs are shown side by side on the X display (run under xvfb-run) and live through
// 60 simulated seconds in the same way: the side's own clock moves on by one second, the
// dialog gets its timer's tick, draws what the tick changed (Update) and the toolkit handles
// what is pending (Yield). The code dialog does what it does every second: it reads the
// clock (the program's clock seam, which reads the code dialog's own clock) and moves its
// countdown; at each 30-second step it asks the simulated token for the new code. The
// reference moves its gauge and does nothing else: the drawing that any countdown costs,
// without clock or token. Each side has a clock of its own, so the reference's turns never
// move the code dialog on to another step.
//
// The two are measured in pairs (process CPU time), the dialogs' set-up outside the timing,
// with a HOME of this run's own. Beside the times: the Cryptoki calls per code, from the
// simulated device's call log, against the token's multi-part HMAC that a code requires
// (kCodeFloor), with a bare client's single-part code (C_SignInit and C_Sign in an open
// session) beside them; and the codes computed, against the steps the clock passed.
#include <cstdio>
#include <cstdlib>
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
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include "appinfo.h"
#include "cryptoutils.h"
#include "mainwindow.h"
#include "paired_ratio.h"
#include "qorv.h"
#include "qorvconfigapp.h"
#include "seams.h"
#include "session_hold.h"
#include "sim_device.h"
#include "totpcodesdlg.h"

namespace {

const char kSerial[] = "QV00000000000001";
const char kPassword[] = "userpass1";
constexpr int kSeconds = 60;
constexpr double kTarget = 1.2;
// A code is the token's HMAC of the step, made in parts in the session the dialog holds open.
const bench::CallFloor kCodeFloor{3, "C_SignInit, C_SignUpdate, C_SignFinal"};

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
    const SessionHold session(nullptr, slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, CKU_USER,
                              kPassword);
    const std::vector<unsigned char> secret(20, 0x5a);
    CK_OBJECT_HANDLE key = 0;
    return session.result() == CKR_OK &&
           crypto.CreateSecretKeyObject(session.handle(), "2fa", "bench", secret,
                                        CKK_GENERIC_SECRET, true, &key) == CKR_OK;
}

// The Cryptoki calls of a bare client computing a code in a session it opened before, with
// the enrolled key it found before, while the code dialog keeps the user logged in.
size_t BareCodeCalls(const qorvtest::SimDevice& sim, CK_SLOT_ID slot) {
    CK_FUNCTION_LIST* p11 = g_pFunctionList;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    char label[] = "2fa";
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &secret, sizeof secret}, {CKA_LABEL, label, sizeof label - 1}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    if (p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK ||
        p11->C_FindObjectsInit(session, search, 2) != CKR_OK || p11->C_FindObjects(session, &key, 1, &found) != CKR_OK ||
        p11->C_FindObjectsFinal(session) != CKR_OK || found != 1)
        throw std::runtime_error("the bare client found no key");
    sim.control("calls clear");
    CK_MECHANISM mechanism{CKM_SHA_1_HMAC, nullptr, 0};
    unsigned char counter[8] = {0, 0, 0, 0, 0, 0, 0, 1}, mac[64];
    CK_ULONG length = sizeof mac;
    const bool computed = p11->C_SignInit(session, &mechanism, key) == CKR_OK &&
                          p11->C_Sign(session, counter, sizeof counter, mac, &length) == CKR_OK && length == 20;
    const size_t calls = sim.calls();
    p11->C_CloseSession(session);
    if (!computed)
        throw std::runtime_error("the bare client could not compute a code");
    return calls;
}

// A dialog of `size` whose one-second timer moves a countdown gauge, laid out as the code
// dialog's: in a centred row after the words "Time left:".
class CountdownDialog : public wxDialog {
public:
    CountdownDialog(wxWindow* parent, const wxSize& size)
        : wxDialog(parent, wxID_ANY, "Countdown", wxDefaultPosition, size, wxCAPTION | wxCLOSE_BOX | wxTAB_TRAVERSAL),
          timer(this) {
        auto* column = new wxBoxSizer(wxVERTICAL);
        SetSizer(column);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        column->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
        row->Add(new wxStaticText(this, wxID_STATIC, "Time left:"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        auto* gauge = new wxGauge(this, wxID_ANY, 30);
        gauge->SetValue(30);
        row->Add(gauge, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        Bind(wxEVT_TIMER, [this, gauge](wxTimerEvent&) { gauge->SetValue(30 - ++ticks % 30); });
        timer.Start(1000);
    }
    wxTimer timer;
    int ticks = 0;
};

constexpr int64_t kStartMs = 1000000000500;  // half a second into a step
int64_t g_codesNowMs = kStartMs;  // the code dialog's clock, which the clock seam reads
int64_t g_countdownNowMs = kStartMs;

// CPU seconds of `dialog` living through kSeconds simulated seconds of `clockMs`.
double Live(wxDialog& dialog, wxTimer& timer, int64_t& clockMs) {
    const double start = CpuSeconds();
    for (int second = 0; second < kSeconds; ++second) {
        clockMs += 1000;
        wxTimerEvent tick(timer);
        dialog.ProcessWindowEvent(tick);
        dialog.Update();
        wxTheApp->Yield(true);
    }
    return CpuSeconds() - start;
}

// A fresh HOME for this run, removed when it ends.
class FreshHome {
public:
    FreshHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorv-totp-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary HOME");
        m_path = pattern;
        setenv("HOME", m_path.c_str(), 1);
    }
    ~FreshHome() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

private:
    std::string m_path;
};

void Run(bench::Verdicts& verdicts) {
    const FreshHome home;
    const std::string dataDir = wxStandardPaths::Get().GetUserDataDir().utf8_string();
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir + "/qorv_manager.json") << "{\"updatechk\":false}";

    qorvtest::SimDevice sim({qorvtest::DeviceSpec{kSerial}});
    if (!EnrolKey(sim.slotOf(kSerial)))
        throw std::runtime_error("cannot enrol the TOTP key");
    seams::now = [] { return wxDateTime(wxLongLong(g_codesNowMs)); };
    PasswordTyper typer;
    typer.Register();

    auto* window = new CMainWindow(nullptr, 10000, "Varkelon Device Manager", wxDefaultPosition,
                                   wxSize(-1, 500), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    window->GetUserPassword(window);
    auto* codes = new C2FAPINDlg(*window, window, 10000, "Generate 2FA PIN");
    auto* countdown = new CountdownDialog(window, codes->GetSize());
    codes->Move(0, 0);  // apart: neither hides the other's drawing
    countdown->Move(codes->GetSize().GetWidth() + 20, 0);
    codes->Show();
    countdown->Show();
    wxTheApp->Yield(true);
    bench::RatioOptions options;
    options.pairs = 1200;  // a pair takes some 20 ms; the ratio lies some 0.015 under its target
    sim.control("calls clear");
    const int64_t firstStep = g_codesNowMs / 30000;
    const bench::RatioResult r = bench::MeasureRatio([&] { return Live(*codes, codes->m_timer, g_codesNowMs); },
                                                     [&] { return Live(*countdown, countdown->timer, g_countdownNowMs); },
                                                     kTarget, options);
    verdicts.Add(bench::ReportRatio("CPU time over " + std::to_string(kSeconds) + " simulated seconds",
                                    "TOTP code dialog", "a dialog whose timer moves the same countdown gauge", r));
    const size_t codesComputed = sim.calls("C_SignInit");
    const int64_t steps = g_codesNowMs / 30000 - firstStep;
    std::printf("  codes computed: %zu, for the %lld steps that the code dialog's clock passed\n", codesComputed,
                static_cast<long long>(steps));
    if (codesComputed != static_cast<size_t>(steps))
        throw std::runtime_error("the code dialog computed a code other than once a step");
    const double oursPerCode = static_cast<double>(sim.calls()) / static_cast<double>(codesComputed);
    verdicts.Add(bench::ReportCalls("code", "TOTP code dialog", oursPerCode, kCodeFloor, "bare client",
                                    static_cast<double>(BareCodeCalls(sim, sim.slotOf(kSerial)))));

    codes->Destroy();
    countdown->Destroy();
    window->Destroy();
    wxTheApp->Yield(true);
    typer.Unregister();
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
