// Brackets for the device module's Cryptoki state, shared by every thread of the process.
//
// CryptokiBracket keeps the module initialised for as long as it lives. The first bracket
// in the process calls C_Initialize (with CKF_OS_LOCKING_OK, since a worker thread and the
// GUI thread may both use the module); later ones only count. When the last bracket goes,
// C_Finalize(NULL) is called, but only when a bracket did the initialising: a module that
// someone else had initialised (CKR_CRYPTOKI_ALREADY_INITIALIZED, which is not a failure)
// is left as it was. So one thread's finalise never ends another thread's sessions.
//
// TokenSession is the record of one open PKCS#11 session; SessionBracket closes it when
// the scope ends. Declare the CryptokiBracket before the sessions it covers, so that the
// sessions close first.
//
//   CryptokiBracket module;
//   if (!module.ok()) return module.result();
//   TokenSession s;
//   SessionBracket closeS(s);
//   ... open and use s ...
#pragma once

#include <memory>
#include <p11-kit/pkcs11.h>

class CryptokiBracketLock;

class CryptokiBracket {
public:
    CryptokiBracket();   // through g_pFunctionList; see result()
    ~CryptokiBracket();  // the last holder finalises what a bracket initialised
    CryptokiBracket(const CryptokiBracket&) = delete;
    CryptokiBracket& operator=(const CryptokiBracket&) = delete;

    // For the loader, which holds `lock` and has just initialised `list` itself: makes that
    // initialisation the process's first bracket, as if the bracket had made it, so that the
    // module need not be initialised a second time for its first use. Null when a bracket
    // already holds a module; the caller then finalises its own initialisation.
    static std::unique_ptr<CryptokiBracket> TakeOver(CK_FUNCTION_LIST* list,
                                                     const CryptokiBracketLock& lock);

    // CKR_OK when the module is initialised for this bracket (already initialised counts),
    // else C_Initialize's error (CKR_GENERAL_ERROR when no module is loaded). A failed
    // bracket holds nothing.
    CK_RV result() const { return m_rv; }
    bool ok() const { return m_rv == CKR_OK; }

    // How many brackets of the process hold the module now.
    static unsigned holders();

private:
    struct TakenOver {};
    explicit CryptokiBracket(TakenOver) : m_rv(CKR_OK) {}

    CK_RV m_rv;
};

// Holds the lock that the brackets share: while it lives, no bracket of any thread starts or
// ends. For the loader, which initialises a module briefly to read its information; the
// module may be the one a bracket of another thread holds.
class CryptokiBracketLock {
public:
    CryptokiBracketLock();
    ~CryptokiBracketLock();
    CryptokiBracketLock(const CryptokiBracketLock&) = delete;
    CryptokiBracketLock& operator=(const CryptokiBracketLock&) = delete;
};

// For code that must free the device before it talks to its raw port (the server's command
// relay): calls C_Finalize(NULL) unless a bracket holds the module. Returns true when the
// module is (now) finalised, false when a bracket holds it; then nothing is done, and the
// caller refuses or retries rather than ending another operation's sessions.
bool FinalizeUnlessHeld();

// One open PKCS#11 session: handle 0 and closed while none is open.
struct TokenSession {
    CK_SESSION_HANDLE handle = 0;
    bool closed = true;
};

// Closes the session of `s` when it is open and marks the record closed.
void CloseTokenSession(TokenSession& s);

// Closes the record's session when the scope ends, on every exit path.
class SessionBracket {
public:
    explicit SessionBracket(TokenSession& s) : m_s(s) {}
    ~SessionBracket() { CloseTokenSession(m_s); }
    SessionBracket(const SessionBracket&) = delete;
    SessionBracket& operator=(const SessionBracket&) = delete;

private:
    TokenSession& m_s;
};
