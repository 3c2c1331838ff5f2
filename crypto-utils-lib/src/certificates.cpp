// The token's certificates that a signing can name.
#include "cryptoutils.h"

#include <utility>

#include "session_hold.h"

namespace {

constexpr CK_ULONG kMaxCertificates = 256;

}  // namespace

CK_RV CryptoUtils::ListCertificates(std::string& error, CK_SLOT_ID slot, const std::string& pin,
                                    std::vector<ObjectRow>& certificates) {
    certificates.clear();
    // Module and session end here: libp11's engine signs later with a module of its own.
    const SessionHold session(log, slot, CKF_SERIAL_SESSION, CKU_USER, pin);
    error = session.error();
    if (session.result() != CKR_OK)
        return session.result();
    CK_OBJECT_HANDLE handles[kMaxCertificates];
    CK_ULONG count = kMaxCertificates;
    const CK_RV rv = FindObjectsByClass(session.handle(), CKO_CERTIFICATE, handles, &count);
    if (rv != CKR_OK)
        return rv;
    // A certificate whose ID or label cannot be read is left out; the others are offered.
    for (CK_ULONG i = 0; i < count; ++i) {
        ObjectRow row;
        if (ReadObjectRow(*session.handle(), handles[i], ObjectRow::kId | ObjectRow::kLabel, row) ==
                CKR_OK &&
            row.hasId && row.hasLabel)
            certificates.push_back(std::move(row));
    }
    return CKR_OK;
}
