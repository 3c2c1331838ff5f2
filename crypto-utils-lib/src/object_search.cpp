// Object search on the token, and the ID rule for new keys.
#include "cryptoutils.h"

#include "qorv.h"
#include "session_hold.h"
#include "token_fields.h"
#include "token_util.h"

namespace {

// The first *count objects that `search` finds; *count becomes how many were found.
CK_RV Find(CK_SESSION_HANDLE session, CK_ATTRIBUTE* search, CK_ULONG n, CK_OBJECT_HANDLE* handles,
           CK_ULONG* count) {
    // Returns at most *count handles from a single C_FindObjects call, and any further matches are
    // dropped. On entry *count is the buffer's capacity; on return it is how many were written.
    const CK_RV rv = g_pFunctionList->C_FindObjectsInit(session, search, n);
    if (rv != CKR_OK)
        return rv;
    CK_ULONG found = 0;
    // Once Init has succeeded, Final is always called, even when this call fails, so the session's
    // search is closed before the next one starts.
    const CK_RV result = g_pFunctionList->C_FindObjects(session, handles, *count, &found);
    *count = found;
    // Final's own result is not checked; the caller gets C_FindObjects's result.
    g_pFunctionList->C_FindObjectsFinal(session);
    return result;
}

// Every object that `search` finds, 256 handles a call.
CK_RV FindAll(CK_SESSION_HANDLE session, CK_ATTRIBUTE* search, CK_ULONG n,
              std::vector<CK_OBJECT_HANDLE>& handles) {
    // Keeps asking while a whole batch comes back. With 600 matches the calls return 256, 256 and
    // 88, and the loop stops. With exactly 256 matches, a second call returning 0 ends it.
    constexpr CK_ULONG kBatch = 256;
    handles.clear();
    CK_RV rv = g_pFunctionList->C_FindObjectsInit(session, search, n);
    if (rv != CKR_OK)
        return rv;
    CK_ULONG found = kBatch;
    while (rv == CKR_OK && found == kBatch) {
        const size_t start = handles.size();
        // Grows by a full batch for the module to write into.
        handles.resize(start + kBatch);
        found = 0;
        rv = g_pFunctionList->C_FindObjects(session, handles.data() + start, kBatch, &found);
        // Trims to what was written. On an error, this batch's slots are removed, so handles keeps
        // only the earlier batches and the error is returned.
        handles.resize(start + (rv == CKR_OK ? found : 0));
    }
    g_pFunctionList->C_FindObjectsFinal(session);
    return rv;
}

}  // namespace

CK_RV CryptoUtils::FindObjectsByClass(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                      CK_OBJECT_HANDLE* handles, CK_ULONG* count) {
    CK_ATTRIBUTE search[] = {Attr(CKA_CLASS, &cls, sizeof cls)};
    return Find(*session, search, 1, handles, count);
}

CK_RV CryptoUtils::FindObjectsByLabel(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                      CK_OBJECT_HANDLE* handles, CK_ULONG* count,
                                      const std::string& label) {
    // Label and class are matched by exact bytes, with no terminator, so a label that differs only
    // by a trailing NUL does not match.
    CK_ATTRIBUTE search[] = {Attr(CKA_LABEL, label.data(), label.size()),
                             Attr(CKA_CLASS, &cls, sizeof cls)};
    return Find(*session, search, 2, handles, count);
}

CK_RV CryptoUtils::FindObjectsById(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                   CK_OBJECT_HANDLE* handles, CK_ULONG* count,
                                   const unsigned char* id, CK_ULONG idLen) {
    CK_ATTRIBUTE search[] = {Attr(CKA_ID, id, idLen), Attr(CKA_CLASS, &cls, sizeof cls)};
    return Find(*session, search, 2, handles, count);
}

CK_RV CryptoUtils::FindAllObjectsByClass(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                         std::vector<CK_OBJECT_HANDLE>& handles) {
    CK_ATTRIBUTE search[] = {Attr(CKA_CLASS, &cls, sizeof cls)};
    return FindAll(*session, search, 1, handles);
}

CK_RV CryptoUtils::FindObjectsByIdAndLabel(const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                                           const std::string& id, const std::string& label,
                                           std::vector<CK_OBJECT_HANDLE>& handles) {
    // All three attributes must match; an empty ID or label matches only an object whose attribute
    // is empty.
    CK_ATTRIBUTE search[] = {Attr(CKA_ID, id.data(), id.size()),
                             Attr(CKA_LABEL, label.data(), label.size()),
                             Attr(CKA_CLASS, &cls, sizeof cls)};
    return FindAll(*session, search, 3, handles);
}

// keyIdRefused is reset first and set only when a key with this ID already exists. A caller can
// thus tell a taken ID apart from a session or search failure, both of which leave it false. A
// pair is checked against the private and public key classes, a secret against the secret key
// class.
CK_RV CryptoUtils::CheckNewKeySession(std::string& error, const SessionHold& session, KeyKind kind,
                                      const std::string& id) {
    keyIdRefused = false;
    const CK_RV opened = session.Check(error);
    if (opened != CKR_OK)
        return opened;
    static const struct {
        KeyKind kind;
        CK_OBJECT_CLASS cls;
    } kKeys[] = {
        {KeyKind::kPair, CKO_PRIVATE_KEY},
        {KeyKind::kPair, CKO_PUBLIC_KEY},
        {KeyKind::kSecret, CKO_SECRET_KEY},
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(id.data());
    for (const auto& key : kKeys) {
        if (key.kind != kind)
            continue;
        CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
        // Room for one handle is enough, because only existence matters.
        CK_ULONG count = 1;
        const CK_RV rv =
            FindObjectsById(session.handle(), key.cls, &found, &count, bytes, id.size());
        if (rv != CKR_OK) {
            error = "Failed to look for keys with this ID.";
            return rv;
        }
        // Stops at the first class in kKeys that already has the ID.
        if (count != 0) {
            error = IdTakenText(key.cls, id);
            keyIdRefused = true;
            return CKR_FUNCTION_FAILED;
        }
    }
    return CKR_OK;
}
