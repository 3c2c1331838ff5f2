// One operation's hold on a token: the module initialised and a session on a slot, logged in
// as the user, for as long as the object lives (the session closes first). Public() opens the
// session with no one logged in; ModuleOnly() holds the module alone, for the calls that take
// a slot rather than a session (C_GetTokenInfo).
//
//   CryptoUtils crypto(log);
//   UserSession session(crypto, slot, pin, CKF_SERIAL_SESSION);
//   const CK_RV rv = session.Check(error);
//   if (rv != CKR_OK)
//       return rv;
//   crypto.FindObjectsByClass(session.handle(), ...);
#pragma once

#include <string>

#include "cryptoutils.h"

class UserSession {
public:
    UserSession(CryptoUtils& crypto, CK_SLOT_ID slot, const std::string& pin, CK_FLAGS flags);
    static UserSession Public(CK_SLOT_ID slot, CK_FLAGS flags);
    static UserSession ModuleOnly();
    UserSession(const UserSession&) = delete;
    UserSession& operator=(const UserSession&) = delete;

    // CKR_OK when the module is held and the session, if any, open (and logged in); else
    // the failing call's code.
    CK_RV result() const { return m_rv; }
    // Why the session failed, when it did; empty when the module did.
    const std::string& error() const { return m_error; }
    // Whether the module is initialised for this hold.
    bool moduleOk() const { return m_module.ok(); }
    // result(), with `error` set to error() when the session failed; a module that could not
    // be initialised leaves `error` as it was.
    CK_RV Check(std::string& error) const;
    const CK_SESSION_HANDLE* handle() const { return &m_session.handle; }

private:
    UserSession();
    UserSession(CK_SLOT_ID slot, CK_FLAGS flags);

    CryptokiBracket m_module;
    TokenSession m_session;
    SessionBracket m_close{m_session};
    std::string m_error;
    CK_RV m_rv;
};
