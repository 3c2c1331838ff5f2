// The one way to a session on a token. OpenTokenSession opens a session and logs someone in,
// saying why when it cannot; a SessionHold does the same with the module held, for one
// operation's work on the token, and lets both go when it goes (the session first).
//
//   const SessionHold session(log, slot, CKF_SERIAL_SESSION, CKU_USER, pin);
//   const CK_RV rv = session.Check(error);
//   if (rv != CKR_OK)
//       return rv;
//   crypto.FindObjectsByClass(session.handle(), ...);
#pragma once

#include <string>

#include <p11-kit/pkcs11.h>

#include "cryptoki_bracket.h"
#include "logtarget.h"

// Who logs in on a session, with which password (UTF-8).
struct SessionLogin {
    CK_USER_TYPE who;
    const std::string& password;
};

// Opens a session on `slot` with `flags` in `s`, after closing the session that `s` held, and
// logs `login` in when there is one (CKR_USER_ALREADY_LOGGED_IN counts as success). A session
// that does not open sets `error` to "Failed to open session.", a refused login to "Qorv Login
// failed."; each logs the code as a Warning through `log`, when there is one. A failed login
// leaves the session open for the owner of `s` to close. The module must be initialised.
CK_RV OpenTokenSession(TokenSession& s, std::string& error, CK_SLOT_ID slot, CK_FLAGS flags,
                       const SessionLogin* login, varkel::ILogTarget* log);

class SessionHold {
public:
    // A session with no one logged in.
    SessionHold(varkel::ILogTarget* log, CK_SLOT_ID slot, CK_FLAGS flags);
    // A session with `who` logged in on `password`.
    SessionHold(varkel::ILogTarget* log, CK_SLOT_ID slot, CK_FLAGS flags, CK_USER_TYPE who,
                const std::string& password);
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;

    // CKR_OK when the module is held and the session open (and logged in); else the failing
    // call's code.
    CK_RV result() const { return m_rv; }
    // Why the session failed, when it did; empty when the module did.
    const std::string& error() const { return m_error; }
    // Whether the module is initialised for this hold.
    bool moduleOk() const { return m_module.ok(); }
    // result(), with `error` set to error() when the session failed; a module that could not
    // be initialised leaves `error` as it was.
    CK_RV Check(std::string& error) const;
    const CK_SESSION_HANDLE* handle() const { return &m_session.handle; }
    // Closes every session on the slot, this one included (C_CloseAllSessions), as the end of
    // a token's initialisation does.
    void CloseAllSessions();

private:
    CryptokiBracket m_module;
    TokenSession m_session;
    SessionBracket m_close{m_session};
    CK_SLOT_ID m_slot;
    std::string m_error;
    CK_RV m_rv;
};
