/*
 * Builds a PKCS#11 function list whose entries record what they are given and answer from a State
 * that a test fills in. Constructing a Module points the file-wide g_state at its State and
 * installs its list in g_pFunctionList; destroying it puts the previous list back. Each entry
 * calls Enter, which logs the function name and picks the result from the queued next results,
 * then the forced results, and otherwise returns CKR_OK. Record copies templates into State, and
 * the search and sign functions carry state (g_searchResult, signInput) from their Init call
 * through Update to Final.
 */
#include "fake_module.h"

#include <algorithm>
#include <cstring>

#include "qorv.h"

namespace fake {
namespace {

// Set only while a Module is alive; every function below dereferences it, so a call made outside a
// Module's lifetime has no State to use.
State* g_state = nullptr;

// Records the call and returns the result a test forced for it (CKR_OK otherwise).
CK_RV Enter(const char* name) {
    std::lock_guard<std::mutex> hold(g_state->lock);
    g_state->calls.push_back(name);
    // operator[] creates an empty queue for a name never queued, so the lookup falls through to
    // `results`. Example: next["CreateObject"] = {CKR_OK, CKR_DEVICE_MEMORY} makes the first call
    // return CKR_OK, the second CKR_DEVICE_MEMORY, and the third onward the forced result or
    // CKR_OK.
    std::vector<CK_RV>& next = g_state->next[name];
    if (!next.empty()) {
        const CK_RV rv = next.front();
        next.erase(next.begin());
        return rv;
    }
    const auto forced = g_state->results.find(name);
    return forced == g_state->results.end() ? CKR_OK : forced->second;
}

// Copies each attribute's bytes so the test can read them after the caller's buffers are gone. A
// null pValue is stored as empty bytes, and a type given twice keeps its last value. The lock is
// taken only for the push.
void Record(CK_ATTRIBUTE_PTR t, CK_ULONG n,
            std::vector<Template> State::*into = &State::templates) {
    Template copy;
    for (CK_ULONG i = 0; i < n; ++i) {
        const auto* p = static_cast<const unsigned char*>(t[i].pValue);
        copy[t[i].type] = p ? Bytes(p, p + t[i].ulValueLen) : Bytes();
    }
    std::lock_guard<std::mutex> hold(g_state->lock);
    (g_state->*into).push_back(copy);
}

// A forced failure is returned before the initialised flag is touched, so a failed Initialize
// leaves the module uninitialised.
CK_RV Initialize(void*) {
    const CK_RV rv = Enter("Initialize");
    if (rv != CKR_OK)
        return rv;
    std::lock_guard<std::mutex> hold(g_state->lock);
    if (g_state->initialised)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    g_state->initialised = true;
    return CKR_OK;
}
CK_RV Finalize(void*) {
    // The result of Finalize depends only on the flag, not on any result a test forced.
    Enter("Finalize");
    std::lock_guard<std::mutex> hold(g_state->lock);
    const bool was = g_state->initialised;
    g_state->initialised = false;
    return was ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED;
}
CK_RV OpenSession(CK_SLOT_ID, CK_FLAGS, void*, CK_NOTIFY, CK_SESSION_HANDLE_PTR session) {
    const CK_RV rv = Enter("OpenSession");
    if (rv == CKR_OK)
        *session = g_state->nextSession++;
    return rv;
}
CK_RV CloseSession(CK_SESSION_HANDLE session) {
    const CK_RV rv = Enter("CloseSession");
    std::lock_guard<std::mutex> hold(g_state->lock);
    g_state->closedSessions.push_back(session);
    return rv;
}
CK_RV Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
    return Enter("Login");
}
// Templates are recorded before Enter, so they are kept even when a test forces this call to fail.
// The public template is pushed first, then the private one.
CK_RV GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR pub, CK_ULONG npub,
                      CK_ATTRIBUTE_PTR priv, CK_ULONG npriv, CK_OBJECT_HANDLE_PTR hpub,
                      CK_OBJECT_HANDLE_PTR hpriv) {
    Record(pub, npub);
    Record(priv, npriv);
    *hpub = 11;
    *hpriv = 12;
    return Enter("GenerateKeyPair");
}
CK_RV GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR t, CK_ULONG n,
                  CK_OBJECT_HANDLE_PTR key) {
    Record(t, n);
    *key = 13;
    return Enter("GenerateKey");
}
CK_RV CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR o) {
    Record(t, n);
    *o = 14;
    return Enter("CreateObject");
}
CK_RV DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) {
    return Enter("DestroyObject");
}
CK_RV GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    // Follows the PKCS#11 length-query rules for each attribute. The loop goes on after an error,
    // so the last error seen is returned. Example: attributes[CKA_MODULUS] of 128 bytes with
    // lengths[CKA_MODULUS] = 256 reports 256 to a null-buffer query, and then fills a 256-byte
    // buffer with 128 bytes and sets ulValueLen to 128.
    CK_RV rv = Enter("GetAttributeValue");
    if (rv != CKR_OK)
        return rv;
    for (CK_ULONG i = 0; i < n; ++i) {
        const auto it = g_state->attributes.find(t[i].type);
        if (it == g_state->attributes.end()) {
            t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (!t[i].pValue) {
            const auto length = g_state->lengths.find(t[i].type);
            t[i].ulValueLen =
                length == g_state->lengths.end() ? it->second.size() : length->second;
        } else if (t[i].ulValueLen < it->second.size()) {
            t[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            if (!it->second.empty())
                memcpy(t[i].pValue, it->second.data(), it->second.size());
            t[i].ulValueLen = it->second.size();
        }
    }
    return rv;
}
CK_RV SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    Record(t, n);
    return Enter("SetAttributeValue");
}
// What the search begun last reports: the objects of its class when the test named them.
const std::vector<CK_OBJECT_HANDLE>* g_searchResult = nullptr;

CK_RV FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    // Recorded before Enter, so a search whose FindObjectsInit is forced to fail still leaves its
    // template in `searches`.
    Record(t, n, &State::searches);
    g_searchResult = &g_state->found;
    // The default is `found`. A CKA_CLASS value of exactly CK_OBJECT_CLASS size whose class has an
    // entry in foundByClass switches the result to that list, and a later CKA_CLASS that matches
    // replaces an earlier one.
    for (CK_ULONG i = 0; i < n; ++i) {
        if (t[i].type != CKA_CLASS || t[i].ulValueLen != sizeof(CK_OBJECT_CLASS))
            continue;
        const auto byClass =
            g_state->foundByClass.find(*static_cast<const CK_OBJECT_CLASS*>(t[i].pValue));
        if (byClass != g_state->foundByClass.end())
            g_searchResult = &byClass->second;
    }
    return Enter("FindObjectsInit");
}
CK_RV FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR handles, CK_ULONG max,
                  CK_ULONG_PTR count) {
    const CK_RV rv = Enter("FindObjects");
    // Copies from the front of the list on every call, up to `max` handles, and sets the count
    // even when the result was forced to fail.
    const std::vector<CK_OBJECT_HANDLE>& result = g_searchResult ? *g_searchResult : g_state->found;
    *count = std::min<CK_ULONG>(max, result.size());
    std::copy_n(result.begin(), *count, handles);
    return rv;
}
CK_RV FindObjectsFinal(CK_SESSION_HANDLE) {
    return Enter("FindObjectsFinal");
}
CK_RV SignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    // Sign and SignUpdate build on this empty input, so each operation signs only its own data.
    g_state->signInput.clear();
    return Enter("SignInit");
}
CK_RV SignOutput(CK_BYTE_PTR out, CK_ULONG_PTR length) {
    // With no `sign` callback the signature is empty and the call succeeds. A signature longer
    // than *length returns CKR_BUFFER_TOO_SMALL and leaves *length unchanged.
    const Bytes sig = g_state->sign ? g_state->sign(g_state->signInput) : Bytes();
    if (sig.size() > *length)
        return CKR_BUFFER_TOO_SMALL;
    std::copy(sig.begin(), sig.end(), out);
    *length = sig.size();
    return CKR_OK;
}
CK_RV Sign(CK_SESSION_HANDLE, CK_BYTE_PTR data, CK_ULONG n, CK_BYTE_PTR out, CK_ULONG_PTR length) {
    const CK_RV rv = Enter("Sign");
    g_state->signInput.assign(data, data + n);
    return rv != CKR_OK ? rv : SignOutput(out, length);
}
CK_RV SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR data, CK_ULONG n) {
    // Appended before Enter, so the data stays in the input even when this call is forced to fail.
    g_state->signInput.insert(g_state->signInput.end(), data, data + n);
    return Enter("SignUpdate");
}
CK_RV SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR out, CK_ULONG_PTR length) {
    const CK_RV rv = Enter("SignFinal");
    return rv != CKR_OK ? rv : SignOutput(out, length);
}

}  // namespace

// m_list{} zeroes every entry not assigned below, and the previous list is saved so that the
// destructor can restore it. g_state is a single pointer, so the functions report into the Module
// constructed last.
Module::Module() : m_list{}, m_previous(g_pFunctionList) {
    g_state = &m_state;
    m_list.version = {2, 40};
    m_list.C_Initialize = Initialize;
    m_list.C_Finalize = Finalize;
    m_list.C_OpenSession = OpenSession;
    m_list.C_CloseSession = CloseSession;
    m_list.C_Login = Login;
    m_list.C_GenerateKeyPair = GenerateKeyPair;
    m_list.C_GenerateKey = GenerateKey;
    m_list.C_CreateObject = CreateObject;
    m_list.C_DestroyObject = DestroyObject;
    m_list.C_GetAttributeValue = GetAttributeValue;
    m_list.C_SetAttributeValue = SetAttributeValue;
    m_list.C_FindObjectsInit = FindObjectsInit;
    m_list.C_FindObjects = FindObjects;
    m_list.C_FindObjectsFinal = FindObjectsFinal;
    m_list.C_SignInit = SignInit;
    m_list.C_Sign = Sign;
    m_list.C_SignUpdate = SignUpdate;
    m_list.C_SignFinal = SignFinal;
    g_pFunctionList = &m_list;
}

Module::~Module() {
    g_pFunctionList = m_previous;
    g_state = nullptr;
    // g_searchResult may point into this State's vectors, so it is cleared together with g_state.
    g_searchResult = nullptr;
}

int Module::count(const std::string& function) {
    std::lock_guard<std::mutex> hold(m_state.lock);
    // Names are stored without the "C_" prefix, so count("CreateObject") counts C_CreateObject
    // calls.
    return static_cast<int>(std::count(m_state.calls.begin(), m_state.calls.end(), function));
}

CK_ULONG Module::ulong(const Template& t, CK_ATTRIBUTE_TYPE type) {
    // ~0UL is returned when the type is missing or its bytes are not exactly sizeof(CK_ULONG).
    // Otherwise the bytes are read in native order.
    CK_ULONG value = ~0UL;
    const auto it = t.find(type);
    if (it != t.end() && it->second.size() == sizeof value)
        memcpy(&value, it->second.data(), sizeof value);
    return value;
}

}  // namespace fake
