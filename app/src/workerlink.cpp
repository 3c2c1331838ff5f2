/*
 * Forwards worker events to the main window until the receiver is disconnected. A process-wide
 * count of live worker tokens is kept under one mutex, with a condition variable woken when the
 * count reaches zero.
 */
#include "workerlink.h"

#include <condition_variable>

void WorkerReceiver::Disconnect() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_window = nullptr;
}

void WorkerReceiver::QueueEvent(wxEvent* event) {
    // Owned first, so that an event dropped after Disconnect is deleted rather than leaked.
    std::unique_ptr<wxEvent> owned(event);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_window != nullptr)
        m_window->QueueEvent(owned.release());
}

namespace {

std::mutex g_workersLock;
std::condition_variable g_workersGone;
unsigned g_workersAlive = 0;

}  // namespace

WorkerToken::WorkerToken() {
    std::lock_guard<std::mutex> hold(g_workersLock);
    ++g_workersAlive;
}

WorkerToken::~WorkerToken() {
    std::lock_guard<std::mutex> hold(g_workersLock);
    if (--g_workersAlive == 0)
        g_workersGone.notify_all();
}

unsigned WorkerToken::Alive() {
    std::lock_guard<std::mutex> hold(g_workersLock);
    return g_workersAlive;
}

void WorkerToken::WaitUntilNoneAlive() {
    std::unique_lock<std::mutex> hold(g_workersLock);
    g_workersGone.wait(hold, [] { return g_workersAlive == 0; });
}
