#include "token_objects.h"

#include <utility>

#include "session_hold.h"

namespace {

// The label of every TOTP key.
const char kTotpKeyLabel[] = "2fa";

ObjectOutcome Failed(ObjectOutcome::Step step, CK_RV rv) {
    ObjectOutcome outcome;
    outcome.step = step;
    outcome.rv = rv;
    return outcome;
}

}  // namespace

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
    for (CK_OBJECT_HANDLE handle : handles) {
        ListedObject object{cls, ObjectRow()};
        if (crypto.ReadObjectRow(*session.handle(), handle, fields, object.row) == CKR_OK &&
            object.row.hasId && object.row.hasLabel)
            objects.push_back(std::move(object));
    }
    return ObjectOutcome();
}

ObjectOutcome TokenObjects::ChangeObject(const ObjectKey& object, const Change& change) const {
    CryptoUtils crypto(m_log);
    const SessionHold session(m_log, m_slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, CKU_USER, m_pin);
    const ObjectOutcome opened = Opened(session);
    if (!opened.ok())
        return opened;
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 2;
    CK_RV rv = crypto.FindObjectsByIdAndLabel(session.handle(), object.cls, found, &count,
                                              object.id, object.label);
    if (rv != CKR_OK)
        return Failed(ObjectOutcome::kSearch, rv);
    if (count == 0)
        return Failed(ObjectOutcome::kNotFound, CKR_OK);
    if (count > 1)
        return Failed(ObjectOutcome::kAmbiguous, CKR_OK);
    rv = change(crypto, session.handle(), found[0]);
    return rv == CKR_OK ? ObjectOutcome() : Failed(ObjectOutcome::kChange, rv);
}

ObjectOutcome TokenObjects::SetObjectLabel(const ObjectKey& object, const std::string& label) {
    return ChangeObject(object, [&label](CryptoUtils& crypto, const CK_SESSION_HANDLE* session,
                                         CK_OBJECT_HANDLE handle) {
        return crypto.SetObjectLabel(session, handle, label);
    });
}

ObjectOutcome TokenObjects::SetObjectId(const ObjectKey& object, const std::string& id) {
    return ChangeObject(object, [&id](CryptoUtils& crypto, const CK_SESSION_HANDLE* session,
                                      CK_OBJECT_HANDLE handle) {
        return crypto.SetObjectId(session, handle,
                                  std::vector<unsigned char>(id.begin(), id.end()));
    });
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
    m_keys.assign(kMaxKeys, 0);
    CK_ULONG count = kMaxKeys;
    const CK_RV rv = Session() == nullptr
                         ? CKR_USER_NOT_LOGGED_IN
                         : m_crypto.FindObjectsByLabel(Session(), CKO_SECRET_KEY, m_keys.data(),
                                                       &count, kTotpKeyLabel);
    m_keys.resize(rv == CKR_OK ? count : 0);
    for (CK_OBJECT_HANDLE key : m_keys) {
        ObjectRow row;  // a key whose ID cannot be read is listed without one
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
