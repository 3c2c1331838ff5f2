/*
 * Counts, under one process-wide mutex, how many brackets hold the device module initialised. The
 * first bracket calls C_Initialize and the last calls C_Finalize, but only when a bracket's own
 * initialisation succeeded. TakeOver lets the loader, which already holds that mutex through
 * CryptokiBracketLock, record its own fresh initialisation as the first holder. FinalizeUnlessHeld
 * and CloseTokenSession act on g_pFunctionList directly.
 */
#include "cryptoki_bracket.h"

#include <mutex>

#include "qorv.h"

namespace {

// The process-wide state of the brackets, guarded by one lock.
std::mutex g_lock;
unsigned g_holders = 0;
CK_FUNCTION_LIST* g_initialisedList = nullptr;  // the module a bracket initialised, if any

}  // namespace

// Starting as CKR_GENERAL_ERROR makes the early return for a missing module a failed bracket,
// which the destructor leaves alone.
CryptokiBracket::CryptokiBracket() : m_rv(CKR_GENERAL_ERROR) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_holders == 0) {
        CK_FUNCTION_LIST* list = g_pFunctionList;
        if (!list)
            return;
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        const CK_RV rv = list->C_Initialize(&args);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            m_rv = rv;
            return;
        }
        // With CKR_CRYPTOKI_ALREADY_INITIALIZED the pointer stays null, so the last holder
        // finalises nothing.
        g_initialisedList = rv == CKR_OK ? list : nullptr;
    }
    ++g_holders;
    m_rv = CKR_OK;
}

CryptokiBracket::~CryptokiBracket() {
    // A failed bracket never raised the count, so it must not lower it.
    if (m_rv != CKR_OK)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (--g_holders == 0 && g_initialisedList) {
        g_initialisedList->C_Finalize(nullptr);
        g_initialisedList = nullptr;
    }
}

std::unique_ptr<CryptokiBracket> CryptokiBracket::TakeOver(CK_FUNCTION_LIST* list,
                                                           const CryptokiBracketLock&) {
    // The mutex is already held through the caller's lock; locking it here would lock it twice.
    if (g_holders > 0)
        return nullptr;
    g_holders = 1;
    g_initialisedList = list;
    return std::unique_ptr<CryptokiBracket>(new CryptokiBracket(TakenOver{}));
}

unsigned CryptokiBracket::holders() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_holders;
}

CryptokiBracketLock::CryptokiBracketLock() {
    g_lock.lock();
}

CryptokiBracketLock::~CryptokiBracketLock() {
    g_lock.unlock();
}

bool FinalizeUnlessHeld() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_holders > 0)
        return false;
    if (g_pFunctionList)
        g_pFunctionList->C_Finalize(nullptr);
    return true;
}

void CloseTokenSession(TokenSession& s) {
    if (!s.closed && g_pFunctionList)
        g_pFunctionList->C_CloseSession(s.handle);
    s.closed = true;
    s.handle = 0;
}
