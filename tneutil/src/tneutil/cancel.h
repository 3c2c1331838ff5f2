// A request to stop, passed from the thread that wants work stopped to the thread doing it:
// server transfers under way end at once, and waits between them end early.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tneutil {

class CancelToken {
public:
    void Cancel();
    bool IsCancelled() const;
    // Waits `milliseconds`, or less when cancelled meanwhile; false when cancelled.
    bool Sleep(unsigned long milliseconds) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    // Read without the lock: a transfer asks after every few kilobytes, the relay after
    // every device command.
    std::atomic<bool> m_cancelled{false};
};

}  // namespace tneutil
