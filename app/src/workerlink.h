// How the worker threads reach the main window, and how the program knows when they have
// all ended.
#pragma once

#include <memory>
#include <mutex>
#include <wx/event.h>

#include "tneutil/cancel.h"

// Ids of the thread events that workers queue on the main window.
enum WorkerEventId {
    ID_RPC_WORKER_EVENT = 6000,  // a firmware-update message (int 0); int -1 is the end
    ID_WORKER_EVENT = 6001,      // the result of a CWorkerThread operation
};

// The int of a worker event: -1 success, -2 failure, -3 cancelled (nothing to show); 0 or
// more is a heartbeat.
constexpr int kWorkerSucceeded = -1;
constexpr int kWorkerFailed = -2;
constexpr int kWorkerCancelled = -3;

// The receiving end of the workers' events. The main window holds one for its whole life
// and disconnects it when it is destroyed; every worker shares it, so a worker that
// outlives the window queues its events into nothing rather than into a destroyed window.
class WorkerReceiver : public wxEvtHandler {
public:
    explicit WorkerReceiver(wxEvtHandler* window) : m_window(window) {}

    // From now on, events are dropped.
    void Disconnect();
    // Passes the event on to the window while it is connected; takes ownership of it.
    void QueueEvent(wxEvent* event) override;

private:
    std::mutex m_lock;
    wxEvtHandler* m_window;
};

using WorkerParent = std::shared_ptr<WorkerReceiver>;

// Held by every worker object from its construction, so that the process can stop its
// workers' server work (through the cancel token each holds) and wait for them before it
// unloads the device module and exits. A worker whose thread runs calls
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
    // Cancels the server work of every worker that exists, and waits until none is left.
    static void StopAll();
    // Blocks until no worker exists any more.
    static void WaitUntilNoneAlive();

private:
    bool m_boundToThread = false;
    const std::shared_ptr<tneutil::CancelToken> m_cancel = std::make_shared<tneutil::CancelToken>();
};
