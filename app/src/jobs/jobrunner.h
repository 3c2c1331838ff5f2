// Running jobs (job.h) from a window, the main window or a dialog:
//
//   const JobOutcome<int> counted = RunJob(this, _("Please wait..."), CountJob{10});
//   if (counted.done()) ... counted.result ...
//
// RunJob waits for the job's end under the progress dialog while the event loop runs, so it
// works from inside a modal dialog too; BackgroundJobs runs jobs whose ends arrive later,
// while their window goes on.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <wx/event.h>
#include <wx/string.h>

#include "job.h"

class wxEventLoopBase;
class wxWindow;

// One job's run, seen from the window thread: it handles the job's events while it lives. A
// job that outlives its run reports into nothing.
class JobRun : public wxEvtHandler {
public:
    // `onEnd` gets the job's ID_JOB_END event.
    JobRun(std::unique_ptr<JobBody> body, std::function<void(wxThreadEvent&)> onEnd);
    ~JobRun() override;

    const std::shared_ptr<tneutil::CancelToken>& cancel() const { return m_cancel; }
    // True once the job has ended and its end has been handled, or when it never runs.
    bool ended() const { return m_ended; }

    // Makes the job's system thread; Run follows. Throws std::runtime_error("Can't create
    // thread!") when none can be made: the job then never runs.
    void Create();
    void Run();
    // Runs the event loop until the job has ended.
    void WaitForEnd();

    std::function<void(const wxString&)> onMessage;  // gets the job's progress texts

private:
    void OnJobMessage(wxThreadEvent& event);
    void OnJobEnd(wxThreadEvent& event);

    const WorkerParent m_receiver;
    JobThread* m_thread;  // until it runs; it then deletes itself
    const std::shared_ptr<tneutil::CancelToken> m_cancel;
    std::function<void(wxThreadEvent&)> m_onEnd;
    bool m_ended = false;
    wxEventLoopBase* m_waiting = nullptr;  // the loop WaitForEnd runs, while it runs
};

// Whether the progress dialog offers Cancel: only where stopping the job is safe.
enum class JobCancel { NotOffered, Offered };

// Runs `run` under the progress dialog over `parent` and returns when its job has ended, with
// the focus back on the control that had it (the one that started the work), when it still
// can take it; a thread that cannot be made is told ("Can't create thread!" in an "Error"
// box).
void RunUnderProgress(JobRun& run, wxWindow* parent, const wxString& message, JobCancel cancel);

// Runs `job` on a worker thread under the progress dialog ("Progress dialog" with `message`,
// application-modal, pulsing; its Cancel, when offered, asks the job to stop, and the dialog
// stays until the job has stopped) and returns the job's outcome once it has ended, the focus
// given back as RunUnderProgress does; the event loop runs meanwhile. A thread that cannot be
// made is told, and the outcome is NotStarted.
template <class Job>
JobOutcome<JobResult<Job>> RunJob(wxWindow* parent, const wxString& message, Job job,
                                  JobCancel cancel = JobCancel::NotOffered) {
    JobOutcome<JobResult<Job>> outcome;
    JobRun run(MakeJobBody(std::move(job)), [&outcome](wxThreadEvent& end) {
        outcome = end.GetPayload<JobOutcome<JobResult<Job>>>();
    });
    RunUnderProgress(run, parent, message, cancel);
    return outcome;
}

// The jobs a window runs without waiting for them: their progress texts and their outcomes
// come to the window through the event loop while it lives. Jobs that outlive it report into
// nothing.
class BackgroundJobs {
public:
    explicit BackgroundJobs(wxWindow* window) : m_window(window) {}
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    template <class Job>
    using EndHandler = std::function<void(const JobOutcome<JobResult<Job>>&)>;

    // Runs `job` now: its progress texts go to `onMessage`, its outcome to `onEnd`. False
    // when no thread could be made (the user has been told).
    template <class Job>
    bool Start(Job job, EndHandler<Job> onEnd,
               std::function<void(const wxString&)> onMessage = {}) {
        JobRun& run = Add(MakeJobBody(std::move(job)), Typed<Job>(std::move(onEnd)));
        run.onMessage = std::move(onMessage);
        return Launch(run);
    }

    // Makes `job` now, so that it counts among the live workers, and runs it from the event
    // loop's next pass; a thread that cannot be made is logged.
    template <class Job>
    void StartSoon(Job job, EndHandler<Job> onEnd) {
        LaunchSoon(Add(MakeJobBody(std::move(job)), Typed<Job>(std::move(onEnd))));
    }

private:
    template <class Job>
    static std::function<void(wxThreadEvent&)> Typed(EndHandler<Job> onEnd) {
        return [onEnd](wxThreadEvent& end) { onEnd(end.GetPayload<JobOutcome<JobResult<Job>>>()); };
    }

    // A new run; the runs whose jobs have ended go.
    JobRun& Add(std::unique_ptr<JobBody> body, std::function<void(wxThreadEvent&)> onEnd);
    bool Launch(JobRun& run);
    void LaunchSoon(JobRun& run);

    wxWindow* const m_window;
    std::list<std::unique_ptr<JobRun>> m_runs;
};
