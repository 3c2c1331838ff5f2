/*
 * Builds the three kinds of hold the header declares. Each constructor starts from the module's
 * own result and opens a session only when the module came up.
 */
#include "user_session.h"

#include "qorv.h"

UserSession::UserSession(CryptoUtils& crypto, CK_SLOT_ID slot, const std::string& pin,
                         CK_FLAGS flags)
    : m_rv(m_module.result()) {
    if (m_rv == CKR_OK)
        m_rv = crypto.OpenUserSession(m_session, m_error, slot, pin, flags);
}

UserSession::UserSession() : m_rv(m_module.result()) {}

UserSession::UserSession(CK_SLOT_ID slot, CK_FLAGS flags) : m_rv(m_module.result()) {
    if (m_rv != CKR_OK)
        return;
    m_rv = g_pFunctionList->C_OpenSession(slot, flags, nullptr, nullptr, &m_session.handle);
    if (m_rv == CKR_OK)
        m_session.closed = false;
    else
        m_error = "Failed to open session.";
}

UserSession UserSession::Public(CK_SLOT_ID slot, CK_FLAGS flags) {
    return UserSession(slot, flags);
}

UserSession UserSession::ModuleOnly() {
    return UserSession();
}

CK_RV UserSession::Check(std::string& error) const {
    // After a module failure m_error was never set, so the caller's text is kept.
    if (m_rv != CKR_OK && m_module.ok())
        error = m_error;
    return m_rv;
}
