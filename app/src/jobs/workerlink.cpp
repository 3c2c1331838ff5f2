/*
 * Keeps a process-wide count of live worker tokens, and a set of their cancel tokens, under one
 * mutex, so the program can cancel every job and wait for all of them to end. A token counts from
 * its construction. If EndsWithThisThread bound it to its thread, the count drops in a pthread key
 * destructor when that thread exits; otherwise it drops in the token's destructor. WorkerReceiver
 * forwards events under its own lock until Disconnect clears the target.
 */
#include "workerlink.h"

#include <condition_variable>
#include <pthread.h>
#include <set>

void WorkerReceiver::Disconnect() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_target = nullptr;
}

void WorkerReceiver::QueueEvent(wxEvent* event) {
    // Owned at once, so a disconnected receiver deletes the event instead of leaking it.
    std::unique_ptr<wxEvent> owned(event);
    // Queueing under the lock means Disconnect cannot return while an event is still being handed
    // to the target.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_target != nullptr)
        m_target->QueueEvent(owned.release());
}

namespace {

std::mutex g_workersLock;
std::condition_variable g_workersGone;
unsigned g_workersAlive = 0;
std::set<tneutil::CancelToken*> g_cancelTokens;  // of the worker objects that exist

void ReleaseOne() {
    std::lock_guard<std::mutex> hold(g_workersLock);
    // Only the last release wakes the threads in WaitUntilNoneAlive.
    if (--g_workersAlive == 0)
        g_workersGone.notify_all();
}

// A thread-specific value whose destructor runs when the system thread exits.
pthread_key_t ThreadEndKey() {
    static const pthread_key_t key = [] {
        pthread_key_t created;
        pthread_key_create(&created, [](void*) { ReleaseOne(); });
        return created;
    }();
    return key;
}

}  // namespace

WorkerToken::WorkerToken() {
    std::lock_guard<std::mutex> hold(g_workersLock);
    ++g_workersAlive;
    g_cancelTokens.insert(m_cancel.get());
}

WorkerToken::~WorkerToken() {
    {
        std::lock_guard<std::mutex> hold(g_workersLock);
        g_cancelTokens.erase(m_cancel.get());
    }
    // A bound token leaves its release to the thread's exit, so it is never counted down twice.
    if (!m_boundToThread)
        ReleaseOne();
}

void WorkerToken::EndsWithThisThread() {
    static char marker;
    // The value must be non-null, because POSIX runs a key's destructor only for non-null values;
    // if the call fails, the flag stays false and the destructor releases instead.
    m_boundToThread = pthread_setspecific(ThreadEndKey(), &marker) == 0;
}

unsigned WorkerToken::Alive() {
    std::lock_guard<std::mutex> hold(g_workersLock);
    return g_workersAlive;
}

void WorkerToken::CancelAll() {
    std::lock_guard<std::mutex> hold(g_workersLock);
    for (tneutil::CancelToken* token : g_cancelTokens)
        token->Cancel();
}

void WorkerToken::StopAll() {
    CancelAll();
    WaitUntilNoneAlive();
}

void WorkerToken::WaitUntilNoneAlive() {
    std::unique_lock<std::mutex> hold(g_workersLock);
    // The predicate guards against spurious wake-ups and against a count that is already zero.
    g_workersGone.wait(hold, [] { return g_workersAlive == 0; });
}
