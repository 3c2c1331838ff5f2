// One operation's hold on a token: the module initialised and a session on a slot, logged in
// as the user, for as long as the object lives (the session closes first).
//
//   CryptoUtils crypto(log);
//   UserSession session(crypto, slot, pin, CKF_SERIAL_SESSION);
//   if (session.result() != CKR_OK)
//       return session.result();  // session.error() says why, when OpenSession said
//   crypto.FindObjectsByClass(session.handle(), ...);
#pragma once

#include <string>

#include "cryptoutils.h"

class UserSession {
public:
    UserSession(CryptoUtils& crypto, CK_SLOT_ID slot, const std::string& pin, CK_FLAGS flags);
    UserSession(const UserSession&) = delete;
    UserSession& operator=(const UserSession&) = delete;

    // CKR_OK when the session is open and logged in; else the failing call's code.
    CK_RV result() const { return m_rv; }
    const std::string& error() const { return m_error; }
    const CK_SESSION_HANDLE* handle() const { return &m_session.handle; }

private:
    CryptokiBracket m_module;
    TokenSession m_session;
    SessionBracket m_close{m_session};
    std::string m_error;
    CK_RV m_rv;
};
