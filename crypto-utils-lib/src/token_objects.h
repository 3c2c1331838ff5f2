// The token work of the object browser and of the TOTP keys. Each operation opens and closes
// its own module hold and logged-in session (SessionHold), but for the TOTP codes: a dialog
// shows them for as long as it is open, and TotpKeys holds its session that long.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "cryptoutils.h"

class SessionHold;

// One object of a listing: its class, what was read of it and, when other listed objects
// of its class have its ID and label, what tells it apart from them.
struct ListedObject {
    CK_OBJECT_CLASS cls;
    ObjectRow row;
    std::string fingerprint;  // CryptoUtils::ReadObjectFingerprint; empty when it has no namesake
};

// The object a command acts on: of the objects of class `cls` whose CKA_ID and CKA_LABEL are
// exactly `id` and `label`, the `index`-th (from 0) of the `count` whose fingerprint is
// `fingerprint`, in the token's order; those cannot be told apart, so any of them would do.
// An empty fingerprint names the only object of its class with that ID and label.
struct ObjectKey {
    CK_OBJECT_CLASS cls;
    std::string id;                // CKA_ID as stored
    std::string label;             // CKA_LABEL as stored
    std::string fingerprint = {};  // CryptoUtils::ReadObjectFingerprint
    size_t index = 0;
    size_t count = 1;
};

// The key of `rows[chosen]`, among the rows of a listing as it stands now (their class, ID,
// label and fingerprint; the index and count are not read): its fingerprint when another
// row has its class, ID and label, and its place among the rows with that fingerprint too.
ObjectKey KeyOfRow(const std::vector<ObjectKey>& rows, size_t chosen);

// How an object operation ended: the step that failed, for the caller to word, and the code
// of the call that failed (CKR_OK for kNotFound and kChanged, where none did).
struct ObjectOutcome {
    // kNotFound: no object has the key's class, ID, label and fingerprint any more.
    // kChanged: the token does not hold the objects the key counts (more or fewer objects
    // have its class, ID, label and fingerprint): it changed since they were listed.
    // kIdTaken: another object of the class has the new ID; nothing was changed.
    enum Step { kDone, kModule, kLogin, kSearch, kNotFound, kChanged, kChange, kIdTaken };

    Step step = kDone;
    CK_RV rv = CKR_OK;
    // kLogin: why, as OpenTokenSession says it (and the LoginFailed hook left it).
    // kIdTaken: IdTakenText of the class and the ID.
    std::string error;

    bool ok() const { return step == kDone; }
};

// The object browser's work on the token in `slot`, logged in as the user with `pin`, which
// is read at each operation and must outlive the object.
class TokenObjects {
public:
    // Told the code of a session or login that failed, with the error text to amend, while
    // the module is still initialised and the session open: the token's state after a
    // refused password can be read within the same hold.
    using LoginFailed = std::function<void(CK_RV rv, std::string& error)>;

    TokenObjects(varkel::ILogTarget* log, CK_SLOT_ID slot, const std::string& pin,
                 LoginFailed loginFailed = nullptr);
    TokenObjects(varkel::ILogTarget*, CK_SLOT_ID, std::string&&, LoginFailed = nullptr) = delete;

    // Lists the private keys, public keys, certificates and secret keys, in this order, each
    // class in the order the token gives it, in a read-only session. A row holds the ID, the
    // label and, for a key, the key type (empty when unread); an object whose ID or label
    // cannot be read is left out. Only objects that share their class, ID and label with
    // another have their fingerprints read; a fingerprint that cannot be read fails the
    // search of its class (kSearch). After a failure `objects` keeps the classes listed
    // before.
    ObjectOutcome ReadAllObjects(std::vector<ListedObject>& objects);
    // Each in a read-write session: finds the object of `object` and changes it, refusing
    // (kChanged) when the token no longer holds the objects the key counts. A new label or
    // ID that gives the object the class, ID and label of others leaves objects that only
    // a new listing tells apart.
    ObjectOutcome SetObjectLabel(const ObjectKey& object, const std::string& label);
    // Refuses (kIdTaken) an ID that another object of the object's class has.
    ObjectOutcome SetObjectId(const ObjectKey& object, const std::string& id);
    ObjectOutcome DeleteObject(const ObjectKey& object);

private:
    using Change = std::function<CK_RV(CryptoUtils&, const CK_SESSION_HANDLE*, CK_OBJECT_HANDLE)>;

    // The outcome of opening `session`; kLogin tells the hook first.
    ObjectOutcome Opened(const SessionHold& session) const;
    ObjectOutcome ReadObjects(CryptoUtils& crypto, const SessionHold& session, CK_OBJECT_CLASS cls,
                              std::vector<ListedObject>& objects) const;
    // Finds the object `object` names and makes `change` to it.
    ObjectOutcome ChangeObject(const ObjectKey& object, const Change& change) const;

    varkel::ILogTarget* m_log;
    CK_SLOT_ID m_slot;
    const std::string& m_pin;
    LoginFailed m_loginFailed;
};

// The TOTP keys of one token and their codes, for a dialog that shows them: from Open until
// the object goes, the module stays initialised and the user's read-only session open.
class TotpKeys {
public:
    static constexpr CK_ULONG kMaxKeys = 256;  // the most keys listed

    explicit TotpKeys(varkel::ILogTarget* log);
    ~TotpKeys();  // closes the session, then lets the module go
    TotpKeys(const TotpKeys&) = delete;
    TotpKeys& operator=(const TotpKeys&) = delete;

    // Initialises the module and opens the session on `slot`, logged in with `pin`: CKR_OK or
    // the failing code. What was opened, a session whose login failed too, stays held.
    CK_RV Open(CK_SLOT_ID slot, const std::string& pin);
    // Lists the keys, at most kMaxKeys, in the token's order: `ids` gets each one's ID as
    // stored (empty when it cannot be read).
    CK_RV ListKeys(std::vector<std::string>& ids);
    // The code of listed key `key` for the time step `counter`, `digits` decimal digits.
    CK_RV Code(size_t key, unsigned digits, uint64_t counter, std::string& code);

    // Stores the TOTP secret `secret` on the token in `slot` as a key that ListKeys lists,
    // with the ID `keyId`, not extractable, private when `isPrivate`; in a read-write session
    // of its own.
    static CK_RV Store(varkel::ILogTarget* log, CK_SLOT_ID slot, const std::string& pin,
                       const std::string& keyId, const std::vector<unsigned char>& secret,
                       bool isPrivate);

private:
    // The open, logged-in session's handle; null before Open succeeded.
    const CK_SESSION_HANDLE* Session() const;

    CryptoUtils m_crypto;
    std::unique_ptr<SessionHold> m_session;
    std::vector<CK_OBJECT_HANDLE> m_keys;  // the listed keys, in the token's order
};
