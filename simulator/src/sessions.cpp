/*
 * Keeps one process-wide map from session handle to slot, created on first use inside open().
 * Every function takes moduleMutex before touching the map, and because that lock is recursive,
 * Cryptoki entry points that already hold it can call these without deadlock. Opening a handle
 * that is already present overwrites its slot.
 */
#include "sessions.h"

#include "softhsm.h"

#include <map>

namespace qorvsim {

namespace {

std::map<CK_SESSION_HANDLE, CK_SLOT_ID>& open() {
    static std::map<CK_SESSION_HANDLE, CK_SLOT_ID> sessions;
    return sessions;
}

}  // namespace

void sessionOpened(CK_SESSION_HANDLE session, CK_SLOT_ID slot) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    open()[session] = slot;
}

bool sessionClosed(CK_SESSION_HANDLE session) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    return open().erase(session) > 0;
}

unsigned sessionsClosedOnSlot(CK_SLOT_ID slot) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    unsigned n = 0;
    // erase returns the iterator after the removed entry, so the loop advances only in the else
    // branch; a plain ++ after erase would use an invalidated iterator.
    for (auto it = open().begin(); it != open().end();) {
        if (it->second == slot) {
            it = open().erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

unsigned allSessionsClosed() {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    unsigned n = static_cast<unsigned>(open().size());
    open().clear();
    return n;
}

std::optional<CK_SLOT_ID> slotOfSession(CK_SESSION_HANDLE session) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    auto it = open().find(session);
    if (it == open().end()) return std::nullopt;
    return it->second;
}

bool sessionsOpenOn(CK_SLOT_ID slot) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    for (auto& [session, s] : open())
        if (s == slot) return true;
    return false;
}

bool anySessionOpen() {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    return !open().empty();
}

}  // namespace qorvsim
