/*
 * Cancel sets the flag under the lock and wakes every sleeper, and Sleep re-checks that flag under
 * the same lock, so a cancel arriving just before the wait still ends it.
 */
#include "tneutil/cancel.h"

#include <chrono>

namespace tneutil {

void CancelToken::Cancel() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

bool CancelToken::IsCancelled() const {
    return m_cancelled;
}

bool CancelToken::Sleep(unsigned long milliseconds) const {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::milliseconds(milliseconds),
                       [this] { return m_cancelled.load(); });
    return !m_cancelled;
}

}  // namespace tneutil
