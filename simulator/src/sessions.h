// The sessions opened through this copy of the module, with the slot of each: for the
// session counters, for C_CloseAllSessions and C_Finalize, and to refuse a restore onto a
// device in use.
#pragma once

#include <p11-kit/pkcs11.h>
#include <optional>

namespace qorvsim {

void sessionOpened(CK_SESSION_HANDLE session, CK_SLOT_ID slot);
bool sessionClosed(CK_SESSION_HANDLE session);
unsigned sessionsClosedOnSlot(CK_SLOT_ID slot);  // forgets them, returns how many
unsigned allSessionsClosed();
std::optional<CK_SLOT_ID> slotOfSession(CK_SESSION_HANDLE session);
bool sessionsOpenOn(CK_SLOT_ID slot);
bool anySessionOpen();

}  // namespace qorvsim
