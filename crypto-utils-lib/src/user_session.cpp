#include "user_session.h"

UserSession::UserSession(CryptoUtils& crypto, CK_SLOT_ID slot, const std::string& pin,
                         CK_FLAGS flags)
    : m_rv(m_module.result()) {
    if (m_rv == CKR_OK)
        m_rv = crypto.OpenUserSession(m_session, m_error, slot, pin, flags);
}
