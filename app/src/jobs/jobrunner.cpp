#include "jobrunner.h"

#include <stdexcept>
#include <utility>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "messageboxes.h"
#include "tneutil/utf8.h"

namespace {

// How often the progress dialog moves and looks for its Cancel button being pressed.
constexpr int kProgressTickMs = 100;

// Makes the run's thread; false after telling the user when none can be made.
bool CreateOrTell(JobRun& run, wxWindow* parent) {
    try {
        run.Create();
        return true;
    } catch (const std::exception& e) {
        ShowErrorBox(parent, tneutil::DecodeUtf8(e.what()));
        return false;
    }
}

}  // namespace

JobRun::JobRun(std::unique_ptr<JobBody> body, std::function<void(wxThreadEvent&)> onEnd)
    : m_receiver(std::make_shared<WorkerReceiver>(this)),
      m_thread(new JobThread(m_receiver, std::move(body))),
      m_cancel(m_thread->cancel()),
      m_onEnd(std::move(onEnd)) {
    Bind(wxEVT_THREAD, &JobRun::OnJobMessage, this, ID_JOB_MESSAGE);
    Bind(wxEVT_THREAD, &JobRun::OnJobEnd, this, ID_JOB_END);
}

JobRun::~JobRun() {
    m_receiver->Disconnect();
    delete m_thread;  // never ran
}

void JobRun::Create() {
    JobThread* thread = std::exchange(m_thread, nullptr);
    try {
        CreateJobThread(thread);
    } catch (...) {
        m_ended = true;  // it never runs
        throw;
    }
    m_thread = thread;
}

void JobRun::Run() {
    std::exchange(m_thread, nullptr)->Run();
}

void JobRun::WaitForEnd() {
    if (m_ended)
        return;
    wxGUIEventLoop loop;
    m_waiting = &loop;
    loop.Run();
    m_waiting = nullptr;
}

void JobRun::OnJobMessage(wxThreadEvent& event) {
    if (onMessage)
        onMessage(event.GetString());
}

void JobRun::OnJobEnd(wxThreadEvent& event) {
    m_onEnd(event);
    m_ended = true;  // last: from now on the run may go
    if (m_waiting != nullptr)
        m_waiting->ScheduleExit();
}

void RunUnderProgress(JobRun& run, wxWindow* parent, const wxString& message, JobCancel cancel) {
    if (!CreateOrTell(run, parent))
        return;
    // The progress dialog disables every window, which takes the focus from the control that
    // started the work: it gets it back, so that the keyboard goes on working its window.
    const wxWeakRef<wxWindow> focus(wxWindow::FindFocus());
    {
        const int canCancel = cancel == JobCancel::Offered ? wxPD_CAN_ABORT : 0;
        wxProgressDialog dialog(_("Progress dialog"), message, 100, parent,
                                wxPD_APP_MODAL | canCancel);
        dialog.Pulse();
        wxTimer ticks;
        ticks.Bind(wxEVT_TIMER, [&dialog, &run](wxTimerEvent&) {
            // The dialog stays, its Cancel greyed, until the job has stopped.
            if (!dialog.Pulse())
                run.cancel()->Cancel();
        });
        ticks.Start(kProgressTickMs);
        run.Run();
        run.WaitForEnd();
    }
    if (focus && focus->CanAcceptFocus())
        focus->SetFocus();
}

JobRun& BackgroundJobs::Add(std::unique_ptr<JobBody> body,
                            std::function<void(wxThreadEvent&)> onEnd) {
    m_runs.remove_if([](const std::unique_ptr<JobRun>& run) { return run->ended(); });
    m_runs.push_back(std::make_unique<JobRun>(std::move(body), std::move(onEnd)));
    return *m_runs.back();
}

bool BackgroundJobs::Launch(JobRun& run) {
    if (!CreateOrTell(run, m_window))
        return false;
    run.Run();
    return true;
}

void BackgroundJobs::LaunchSoon(JobRun& run) {
    run.CallAfter([&run] {
        try {
            run.Create();
        } catch (const std::exception& e) {
            wxLogError("%s", tneutil::DecodeUtf8(e.what()));
            return;
        }
        run.Run();
    });
}
