/*
 * Carries out the object browser's reads and changes on a token, and keeps the TOTP keys for a
 * code dialog. A listing reads each class and reads fingerprints only among objects that share an
 * ID and label. KeyOfRow turns a listed row into an ObjectKey, and FindObject later resolves that
 * key back to one handle by class, ID, label, fingerprint and position, refusing when the count no
 * longer matches. Each TokenObjects operation opens its own SessionHold and hands the found handle
 * to a Change callback, while TotpKeys keeps one session from Open through ListKeys and Code.
 */
#include "token_objects.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "session_hold.h"
#include "token_fields.h"

namespace {

// The label of every TOTP key.
const char kTotpKeyLabel[] = "2fa";

// The error text stays empty; Opened and SetObjectId set it on the returned outcome where one is
// needed.
ObjectOutcome Failed(ObjectOutcome::Step step, CK_RV rv) {
    ObjectOutcome outcome;
    outcome.step = step;
    outcome.rv = rv;
    return outcome;
}

// The fingerprint is not compared: namesakes are exactly the rows that a fingerprint then has to
// tell apart.
bool SameName(const ObjectKey& a, const ObjectKey& b) {
    return a.cls == b.cls && a.id == b.id && a.label == b.label;
}

// Reads the fingerprints of the listed objects of one class, `objects` found as `handles`,
// that share their ID and label with another; the others need none. CKR_OK or the code of
// the first read that failed.
CK_RV ReadNamesakeFingerprints(CryptoUtils& crypto, CK_SESSION_HANDLE session,
                               const std::vector<CK_OBJECT_HANDLE>& handles,
                               ListedObject* objects) {
    // Keyed by views into the rows of `objects`, which this function never resizes; the class is
    // left out of the key because the only caller passes one class at a time.
    std::map<std::pair<std::string_view, std::string_view>, size_t> names;
    for (size_t i = 0; i < handles.size(); ++i)
        ++names[{objects[i].row.id, objects[i].row.label}];
    for (size_t i = 0; i < handles.size(); ++i) {
        // A name held by a single object keeps its fingerprint empty, which matches the key
        // KeyOfRow gives such an object.
        if (names[{objects[i].row.id, objects[i].row.label}] < 2)
            continue;
        const CK_RV rv = crypto.ReadObjectFingerprint(session, handles[i], objects[i].fingerprint);
        if (rv != CKR_OK)
            return rv;
    }
    return CKR_OK;
}

// The object of `key` on the token into `handle`: of the objects of its class, ID and label,
// the one its index names among those with its fingerprint.
ObjectOutcome FindObject(CryptoUtils& crypto, CK_SESSION_HANDLE session, const ObjectKey& key,
                         CK_OBJECT_HANDLE& handle) {
    std::vector<CK_OBJECT_HANDLE> found;
    CK_RV rv = crypto.FindObjectsByIdAndLabel(&session, key.cls, key.id, key.label, found);
    if (rv != CKR_OK)
        return Failed(ObjectOutcome::kSearch, rv);
    if (found.empty())
        return Failed(ObjectOutcome::kNotFound, CKR_OK);
    // Without a fingerprint only the one object of its name can be told.
    std::vector<CK_OBJECT_HANDLE> alike = found;
    if (!key.fingerprint.empty()) {
        alike.clear();
        for (CK_OBJECT_HANDLE object : found) {
            std::string fingerprint;
            rv = crypto.ReadObjectFingerprint(session, object, fingerprint);
            if (rv != CKR_OK)
                return Failed(ObjectOutcome::kSearch, rv);
            if (fingerprint == key.fingerprint)
                alike.push_back(object);
        }
        if (alike.empty())
            return Failed(ObjectOutcome::kNotFound, CKR_OK);
    } else if (key.count != 1) {
        return Failed(ObjectOutcome::kChanged, CKR_OK);
    }
    // E.g. a key with count 2 and index 1 fails here as kChanged when three objects now share its
    // name and fingerprint, since which of them it named can no longer be known.
    if (alike.size() != key.count || key.index >= alike.size())
        return Failed(ObjectOutcome::kChanged, CKR_OK);
    handle = alike[key.index];
    return ObjectOutcome();
}

// Whether an object of class `cls` other than `object` has the ID `id`, into `taken`.
CK_RV IdHeldByAnother(CryptoUtils& crypto, const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                      const std::string& id, CK_OBJECT_HANDLE object, bool& taken) {
    CK_OBJECT_HANDLE found[2];  // the object itself and one other at most
    CK_ULONG count = 2;
    const CK_RV rv =
        crypto.FindObjectsById(session, cls, found, &count,
                               reinterpret_cast<const unsigned char*>(id.data()), id.size());
    // Two distinct handles cannot both be `object`, so another holder shows even though the search
    // stops at two; a failed search reports not taken.
    taken = rv == CKR_OK &&
            std::any_of(found, found + count, [object](CK_OBJECT_HANDLE h) { return h != object; });
    return rv;
}

}  // namespace

ObjectKey KeyOfRow(const std::vector<ObjectKey>& rows, size_t chosen) {
    // at() throws std::out_of_range for a `chosen` past the end; the index and count are rebuilt
    // below, whatever the row held.
    ObjectKey key = rows.at(chosen);
    key.index = 0;
    key.count = 0;
    size_t namesakes = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!SameName(rows[i], key))
            continue;
        ++namesakes;
        if (rows[i].fingerprint != key.fingerprint)
            continue;
        // E.g. rows 0, 2 and 5 share a name, and 0 and 5 have fingerprint F: choosing row 5 gives
        // namesakes 3, count 2 and index 1.
        key.index += i < chosen;
        ++key.count;
    }
    // With no namesake the fingerprint is dropped, so FindObject takes its no-fingerprint path,
    // which needs the object to be the only one of its name.
    if (namesakes == 1)
        key.fingerprint.clear();
    return key;
}

// m_pin binds to the caller's string; the deleted rvalue overload keeps a temporary from being
// bound to it.
TokenObjects::TokenObjects(varkel::ILogTarget* log, CK_SLOT_ID slot, const std::string& pin,
                           LoginFailed loginFailed)
    : m_log(log), m_slot(slot), m_pin(pin), m_loginFailed(std::move(loginFailed)) {}

ObjectOutcome TokenObjects::Opened(const SessionHold& session) const {
    if (session.result() == CKR_OK)
        return ObjectOutcome();
    if (!session.moduleOk())
        return Failed(ObjectOutcome::kModule, session.result());
    ObjectOutcome outcome = Failed(ObjectOutcome::kLogin, session.result());
    outcome.error = session.error();
    // The hook runs while the caller's SessionHold still lives, and it may amend outcome.error
    // before that is returned.
    if (m_loginFailed)
        m_loginFailed(outcome.rv, outcome.error);
    return outcome;
}

ObjectOutcome TokenObjects::ReadAllObjects(std::vector<ListedObject>& objects) {
    objects.clear();
    CryptoUtils crypto(m_log);
    const SessionHold session(m_log, m_slot, CKF_SERIAL_SESSION, CKU_USER, m_pin);
    ObjectOutcome outcome = Opened(session);
    for (CK_OBJECT_CLASS cls : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_CERTIFICATE, CKO_SECRET_KEY}) {
        // Once the session or a class fails, the remaining classes are skipped and the outcome is
        // that failure.
        if (!outcome.ok())
            break;
        outcome = ReadObjects(crypto, session, cls, objects);
    }
    return outcome;
}

ObjectOutcome TokenObjects::ReadObjects(CryptoUtils& crypto, const SessionHold& session,
                                        CK_OBJECT_CLASS cls,
                                        std::vector<ListedObject>& objects) const {
    std::vector<CK_OBJECT_HANDLE> handles;
    const CK_RV rv = crypto.FindAllObjectsByClass(session.handle(), cls, handles);
    if (rv != CKR_OK)
        return Failed(ObjectOutcome::kSearch, rv);
    unsigned fields = ObjectRow::kId | ObjectRow::kLabel;
    if (cls != CKO_CERTIFICATE)
        fields |= ObjectRow::kKeyType;
    // This marks where this class's rows begin in `objects`, so a failed fingerprint read removes
    // only those rows.
    const size_t first = objects.size();
    std::vector<CK_OBJECT_HANDLE> listed;
    for (CK_OBJECT_HANDLE handle : handles) {
        ListedObject object{cls, ObjectRow(), std::string()};
        // An object is kept only when its row was read with both ID and label; its handle goes
        // into `listed` at the same moment, so `listed` and the new rows stay parallel.
        if (crypto.ReadObjectRow(*session.handle(), handle, fields, object.row) == CKR_OK &&
            object.row.hasId && object.row.hasLabel) {
            objects.push_back(std::move(object));
            listed.push_back(handle);
        }
    }
    const CK_RV read =
        ReadNamesakeFingerprints(crypto, *session.handle(), listed, objects.data() + first);
    if (read == CKR_OK)
        return ObjectOutcome();
    objects.resize(first);
    return Failed(ObjectOutcome::kSearch, read);
}

ObjectOutcome TokenObjects::ChangeObject(const ObjectKey& object, const Change& change) const {
    CryptoUtils crypto(m_log);
    const SessionHold session(m_log, m_slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, CKU_USER, m_pin);
    ObjectOutcome outcome = Opened(session);
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    // The object is searched for only in a session that opened; any failure returns before
    // `change` runs.
    if (outcome.ok())
        outcome = FindObject(crypto, *session.handle(), object, handle);
    if (!outcome.ok())
        return outcome;
    const CK_RV rv = change(crypto, session.handle(), handle);
    if (rv != CKR_OK)
        return Failed(ObjectOutcome::kChange, rv);
    return ObjectOutcome();
}

ObjectOutcome TokenObjects::SetObjectLabel(const ObjectKey& object, const std::string& label) {
    return ChangeObject(object, [&label](CryptoUtils& crypto, const CK_SESSION_HANDLE* session,
                                         CK_OBJECT_HANDLE handle) {
        return crypto.SetObjectLabel(session, handle, label);
    });
}

ObjectOutcome TokenObjects::SetObjectId(const ObjectKey& object, const std::string& id) {
    bool taken = false;
    const ObjectOutcome outcome =
        ChangeObject(object, [&](CryptoUtils& crypto, const CK_SESSION_HANDLE* session,
                                 CK_OBJECT_HANDLE handle) {
            // `taken` is set here by reference; when it is true the lambda returns CKR_OK without
            // changing anything, so ChangeObject reports success and the test below turns it into
            // kIdTaken.
            const CK_RV rv = IdHeldByAnother(crypto, session, object.cls, id, handle, taken);
            if (rv != CKR_OK || taken)
                return rv;
            return crypto.SetObjectId(session, handle,
                                      std::vector<unsigned char>(id.begin(), id.end()));
        });
    if (!outcome.ok() || !taken)
        return outcome;
    ObjectOutcome refused = Failed(ObjectOutcome::kIdTaken, CKR_OK);
    refused.error = IdTakenText(object.cls, id);
    return refused;
}

ObjectOutcome TokenObjects::DeleteObject(const ObjectKey& object) {
    return ChangeObject(object, [](CryptoUtils& crypto, const CK_SESSION_HANDLE* session,
                                   CK_OBJECT_HANDLE handle) {
        return crypto.DestroyObject(session, handle);
    });
}

TotpKeys::TotpKeys(varkel::ILogTarget* log) : m_crypto(log) {}

TotpKeys::~TotpKeys() = default;

CK_RV TotpKeys::Open(CK_SLOT_ID slot, const std::string& pin) {
    m_keys.clear();
    // The old session and its module hold are released before a new one is made, so this object
    // never has two holds at once.
    m_session.reset();
    m_session =
        std::make_unique<SessionHold>(m_crypto.log, slot, CKF_SERIAL_SESSION, CKU_USER, pin);
    return m_session->result();
}

const CK_SESSION_HANDLE* TotpKeys::Session() const {
    return m_session && m_session->result() == CKR_OK ? m_session->handle() : nullptr;
}

CK_RV TotpKeys::ListKeys(std::vector<std::string>& ids) {
    ids.clear();
    // m_keys first serves as the search's output buffer of kMaxKeys handles; count is its capacity
    // going in and the number found coming out.
    m_keys.assign(kMaxKeys, 0);
    CK_ULONG count = kMaxKeys;
    const CK_RV rv = Session() == nullptr
                         ? CKR_USER_NOT_LOGGED_IN
                         : m_crypto.FindObjectsByLabel(Session(), CKO_SECRET_KEY, m_keys.data(),
                                                       &count, kTotpKeyLabel);
    // On failure m_keys is emptied, so the loop below does not run and *Session() is not
    // dereferenced when there is no session.
    m_keys.resize(rv == CKR_OK ? count : 0);
    for (CK_OBJECT_HANDLE key : m_keys) {
        ObjectRow row;  // a key whose ID cannot be read is listed without one
        // The result is ignored: an unread row leaves row.id as it was constructed.
        m_crypto.ReadObjectRow(*Session(), key, ObjectRow::kId, row);
        ids.push_back(std::move(row.id));
    }
    return rv;
}

CK_RV TotpKeys::Code(size_t key, unsigned digits, uint64_t counter, std::string& code) {
    if (Session() == nullptr)
        return CKR_USER_NOT_LOGGED_IN;
    if (key >= m_keys.size())
        return CKR_ARGUMENTS_BAD;
    return m_crypto.CalculateTOTP(Session(), CKM_SHA_1_HMAC, m_keys[key], digits, counter, code);
}

CK_RV TotpKeys::Store(varkel::ILogTarget* log, CK_SLOT_ID slot, const std::string& pin,
                      const std::string& keyId, const std::vector<unsigned char>& secret,
                      bool isPrivate) {
    CryptoUtils crypto(log);
    const SessionHold session(log, slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, CKU_USER, pin);
    if (session.result() != CKR_OK)
        return session.result();
    CK_OBJECT_HANDLE key = 0;
    return crypto.CreateSecretKeyObject(session.handle(), kTotpKeyLabel, keyId, secret,
                                        CKK_GENERIC_SECRET, isPrivate, &key);
}
