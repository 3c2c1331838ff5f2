// How the jobs on worker threads reach the window thread, and how the program knows when
// they have all ended.
#pragma once

#include <memory>
#include <mutex>
#include <wx/event.h>

#include "tneutil/cancel.h"

// Ids of the thread events that a job queues on its receiver.
enum JobEventId {
    ID_JOB_MESSAGE = 6000,  // a progress text of the running job (the event's string)
    ID_JOB_END = 6001,      // the job's end: its payload is the job's JobOutcome
};

// The receiving end of a job's events, shared by the job's thread and the window-side run
// that handles them. The run disconnects it when it goes, so a job that outlives its window
// queues its events into nothing rather than into a destroyed window.
class WorkerReceiver : public wxEvtHandler {
public:
    explicit WorkerReceiver(wxEvtHandler* target) : m_target(target) {}

    // From now on, events are dropped.
    void Disconnect();
    // Passes the event on to the target while it is connected; takes ownership of it.
    void QueueEvent(wxEvent* event) override;

private:
    std::mutex m_lock;
    wxEvtHandler* m_target;
};

using WorkerParent = std::shared_ptr<WorkerReceiver>;

// Held by every job's worker thread from its construction, so that the process can ask its
// jobs to stop (through the cancel token each holds) and wait for them before it unloads
// the device module and exits. A worker whose thread runs calls
// EndsWithThisThread() first: it then counts until its system thread has fully ended, after
// the toolkit's own clean-up of the (self-deleting) thread object, which still uses the
// toolkit's thread bookkeeping. A worker that never ran counts until it is destroyed.
class WorkerToken {
public:
    WorkerToken();
    ~WorkerToken();
    WorkerToken(const WorkerToken&) = delete;
    WorkerToken& operator=(const WorkerToken&) = delete;

    // Called on the worker's own thread.
    void EndsWithThisThread();
    const std::shared_ptr<tneutil::CancelToken>& cancel() const { return m_cancel; }

    static unsigned Alive();
    // Asks every worker that exists to stop, and returns at once.
    static void CancelAll();
    // Asks every worker that exists to stop, and waits until none is left.
    static void StopAll();
    // Blocks until no worker exists any more.
    static void WaitUntilNoneAlive();

private:
    bool m_boundToThread = false;
    const std::shared_ptr<tneutil::CancelToken> m_cancel = std::make_shared<tneutil::CancelToken>();
};
