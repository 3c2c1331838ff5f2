// Waiting for the main window's workers in a test, and looking at what they leave behind and
// at their progress dialogs while they run.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/progdlg.h>
#include <wx/thread.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "workerlink.h"

namespace qorvtest {

// Lets the queued events through until `done` holds; false when it never did. The long
// limit only keeps a broken worker from hanging the test run.
template <class Condition>
bool HandleEventsUntil(Condition done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        wxTheApp->ProcessPendingEvents();
        wxMilliSleep(2);
    }
    return true;
}

// Lets the queued events through until every worker has ended and its last events have
// been handled.
inline void FinishWorkers() {
    ASSERT_TRUE(HandleEventsUntil([] { return WorkerToken::Alive() == 0; }))
        << "a worker never ended";
    wxTheApp->ProcessPendingEvents();
}

// The progress dialogs on screen (one that was destroyed is hidden at once).
inline int OpenProgressDialogs() {
    int open = 0;
    for (wxWindow* window : wxTopLevelWindows) {
        if (dynamic_cast<wxGenericProgressDialog*>(window) != nullptr && window->IsShown())
            ++open;
    }
    return open;
}

// The progress dialog on screen; null when none is.
inline wxGenericProgressDialog* ShownProgressDialog() {
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxGenericProgressDialog*>(window);
        if (dialog != nullptr && dialog->IsShown())
            return dialog;
    }
    return nullptr;
}

// Runs `look` on the window thread, from its event loop, while the calling thread (a job's)
// holds on in the middle of its work; false, without running it, when called on the window
// thread itself: work done there blocks the window, which can handle nothing meanwhile.
inline bool WhileThisCallWaits(const std::function<void()>& look) {
    if (wxThread::IsMain())
        return false;
    std::promise<void> looked;
    wxTheApp->CallAfter([&look, &looked] {
        look();
        looked.set_value();
    });
    looked.get_future().wait();
    return true;
}

// Queues `during` on `window`: it runs from the event loop that waits for the job the
// window starts next, with that job's progress dialog (null when none is shown). A job
// that ran on the window thread would find it long gone.
inline void WhileTheNextJobRuns(wxEvtHandler& window,
                                std::function<void(wxGenericProgressDialog*)> during) {
    window.CallAfter([during] { during(ShownProgressDialog()); });
}

}  // namespace qorvtest
