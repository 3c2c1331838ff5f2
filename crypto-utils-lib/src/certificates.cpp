// Certificates: the records of a certificate's names, validity and serial number, read from
// X.509, and the token's certificates that a signing can name.
#include "certificates.h"

#include <utility>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "cryptoutils.h"
#include "session_hold.h"

namespace {

constexpr CK_ULONG kMaxCertificates = 256;

// A certificate's time, broken down in UTC; none when it is not a time.
std::optional<struct tm> BrokenDown(const ASN1_TIME* time) {
    struct tm out {};
    if (ASN1_TIME_to_tm(time, &out) != 1)
        return std::nullopt;
    return out;
}

// A serial number as BN_bn2hex writes it; empty when it cannot be read.
std::string SerialHex(const ASN1_INTEGER* serial) {
    BIGNUM* number = ASN1_INTEGER_to_BN(serial, nullptr);
    char* hex = number != nullptr ? BN_bn2hex(number) : nullptr;
    const std::string out = hex != nullptr ? hex : "";
    OPENSSL_free(hex);
    BN_free(number);
    return out;
}

// The text of one name entry's value.
std::string EntryText(const ASN1_STRING* data) {
    // Read by its string type (a BMPString is UTF-16, a T61String Latin-1) into UTF-8, every
    // character kept: a NUL inside a name is shown, it never ends the name.
    unsigned char* text = nullptr;
    ERR_set_mark();
    const int length = ASN1_STRING_to_UTF8(&text, data);
    std::string out;
    if (length >= 0) {
        ERR_clear_last_mark();
        out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    } else {
        // A type OpenSSL has no text reading of (a BIT STRING): its bytes as they are, which
        // the decoder shows with what is ill-formed replaced. This is no error of the
        // caller's work, so it leaves OpenSSL's error queue as it was.
        ERR_pop_to_mark();
        out.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                   static_cast<size_t>(ASN1_STRING_length(data)));
    }
    OPENSSL_free(text);
    return out;
}

}  // namespace

NameValues GetNameEntries(X509_NAME* name, int nid) {
    NameValues values;
    for (int index = X509_NAME_get_index_by_NID(name, nid, -1); index >= 0;
         index = X509_NAME_get_index_by_NID(name, nid, index))
        values.push_back(EntryText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index))));
    return values;
}

void GetNameEntry(std::string& out, X509_NAME* name, int nid) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index >= 0)
        out = EntryText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string UtcTimeText(const std::optional<struct tm>& time, const std::string& unreadable) {
    char text[32];
    if (!time || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &*time) == 0)
        return unreadable;
    return std::string(text) + " UTC";
}

CertNameInfo ReadNameFields(X509_NAME* name) {
    CertNameInfo fields{GetNameEntries(name, NID_commonName), GetNameEntries(name, NID_countryName),
                        GetNameEntries(name, NID_localityName),
                        GetNameEntries(name, NID_organizationName),
                        GetNameEntries(name, NID_rfc822Mailbox)};
    // Requests made by this program carry the address as emailAddress.
    if (fields.mail.empty())
        fields.mail = GetNameEntries(name, NID_pkcs9_emailAddress);
    return fields;
}

CertificateInfo CryptoUtils::GetCertificateInfo(X509* certificate) {
    CertificateInfo info;
    info.subject = ReadNameFields(X509_get_subject_name(certificate));
    info.issuer = ReadNameFields(X509_get_issuer_name(certificate));
    info.notAfter = BrokenDown(X509_get0_notAfter(certificate));
    info.notBefore = BrokenDown(X509_get0_notBefore(certificate));
    info.serial = SerialHex(X509_get0_serialNumber(certificate));
    return info;
}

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
        const unsigned fields = ObjectRow::kId | ObjectRow::kLabel | ObjectRow::kValue;
        if (ReadObjectRow(*session.handle(), handles[i], fields, row) == CKR_OK && row.hasId &&
            row.hasLabel)
            certificates.push_back(std::move(row));
    }
    return CKR_OK;
}
