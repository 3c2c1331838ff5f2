// Opening a session and logging in.
#include "cryptoutils.h"

#include "qorv.h"
#include "token_util.h"

CK_RV CryptoUtils::OpenUserSession(TokenSession& s, std::string& error, CK_SLOT_ID slot,
                                   const std::string& pin, CK_FLAGS sessionFlags) {
    return OpenSession(s, error, slot, pin, CKU_USER, sessionFlags);
}

CK_RV CryptoUtils::OpenSession(TokenSession& s, std::string& error, CK_SLOT_ID slot,
                               const std::string& pin, CK_USER_TYPE userType,
                               CK_FLAGS sessionFlags) {
    // The old session is closed and the record marked so before reopening: a failed open
    // must not leave a stale handle that a later close would aim at someone else's session.
    CloseTokenSession(s);
    CK_RV rv = g_pFunctionList->C_OpenSession(slot, sessionFlags, nullptr, nullptr, &s.handle);
    if (rv != CKR_OK) {
        error = "Failed to open session.";
        Logf(varkel::ILogTarget::Warning, "OpenSession failed: 0x%lx", rv);
        return rv;
    }
    s.closed = false;
    rv = g_pFunctionList->C_Login(s.handle, userType, Pin(pin), pin.size());
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN)
        return CKR_OK;
    error = "Qorv Login failed.";
    Logf(varkel::ILogTarget::Warning, "Login failed: 0x%lx", rv);
    return rv;
}
