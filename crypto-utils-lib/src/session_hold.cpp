// Opening a session and logging in, for every service.
#include "session_hold.h"

#include "cryptoutils.h"
#include "qorv.h"
#include "token_util.h"

CK_RV OpenTokenSession(TokenSession& s, std::string& error, CK_SLOT_ID slot, CK_FLAGS flags,
                       const SessionLogin* login, varkel::ILogTarget* log) {
    // The old session is closed and the record marked so before reopening: a failed open
    // must not leave a stale handle that a later close would aim at someone else's session.
    CloseTokenSession(s);
    CK_RV rv = g_pFunctionList->C_OpenSession(slot, flags, nullptr, nullptr, &s.handle);
    if (rv != CKR_OK) {
        error = "Failed to open session.";
        LogTo(log, varkel::ILogTarget::Warning, "OpenSession failed: 0x%lx", rv);
        return rv;
    }
    // The record is marked open only once a handle exists, so closing it later aims at this
    // session alone.
    s.closed = false;
    if (login == nullptr)
        return CKR_OK;
    const std::string& password = login->password;
    // The length is the password's byte count in UTF-8, not its character count.
    rv = g_pFunctionList->C_Login(s.handle, login->who, Pin(password), password.size());
    // In PKCS#11 a login belongs to the application's link with the token, not to one session, so
    // a user already logged in through another session is treated as success.
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN)
        return CKR_OK;
    error = "Qorv Login failed.";
    LogTo(log, varkel::ILogTarget::Warning, "Login failed: 0x%lx", rv);
    return rv;
}

CK_RV CryptoUtils::OpenUserSession(TokenSession& s, std::string& error, CK_SLOT_ID slot,
                                   const std::string& pin, CK_FLAGS sessionFlags) {
    return OpenSession(s, error, slot, pin, CKU_USER, sessionFlags);
}

CK_RV CryptoUtils::OpenSession(TokenSession& s, std::string& error, CK_SLOT_ID slot,
                               const std::string& pin, CK_USER_TYPE userType,
                               CK_FLAGS sessionFlags) {
    // The login holds a reference to `pin`, so it lives only for this call.
    const SessionLogin login{userType, pin};
    return OpenTokenSession(s, error, slot, sessionFlags, &login, log);
}

SessionHold::SessionHold(varkel::ILogTarget* log, CK_SLOT_ID slot, CK_FLAGS flags)
    : m_slot(slot), m_rv(m_module.result()) {
    if (m_rv == CKR_OK)
        m_rv = OpenTokenSession(m_session, m_error, slot, flags, nullptr, log);
}

SessionHold::SessionHold(varkel::ILogTarget* log, CK_SLOT_ID slot, CK_FLAGS flags, CK_USER_TYPE who,
                         const std::string& password)
    : m_slot(slot), m_rv(m_module.result()) {
    const SessionLogin login{who, password};
    if (m_rv == CKR_OK)
        m_rv = OpenTokenSession(m_session, m_error, slot, flags, &login, log);
}

CK_RV SessionHold::Check(std::string& error) const {
    // Only a session failure has a message in m_error; a module failure keeps m_rv's code but
    // leaves the caller's text alone.
    if (m_rv != CKR_OK && m_module.ok())
        error = m_error;
    return m_rv;
}

void SessionHold::CloseAllSessions() {
    if (!m_module.ok())
        return;
    g_pFunctionList->C_CloseAllSessions(m_slot);
    // The fresh record keeps m_close from closing a handle again that C_CloseAllSessions has
    // already ended.
    m_session = TokenSession{};  // closed with the others
}
