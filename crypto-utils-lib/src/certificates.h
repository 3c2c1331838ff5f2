// The records of a certificate's names, validity and serial number, for display (the signers
// of a file signature), and their reading from X.509. CryptoUtils::GetCertificateInfo reads a
// whole record.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <openssl/types.h>

// The values of one field of a name: every entry of its kind in the order of the name, each
// in UTF-8, read by its string type with every character kept, a NUL too. A name may hold a
// field more than once ("CN=Qorv Demo, CN=Evil Corp"); none when it has no such entry.
using NameValues = std::vector<std::string>;

// The fields of one X.509 distinguished name, not yet made showable.
struct CertNameInfo {
    NameValues commonName;    // commonName
    NameValues country;       // countryName
    NameValues locality;      // localityName
    NameValues organisation;  // organizationName
    NameValues mail;          // rfc822Mailbox, else emailAddress
};

// One certificate: its subject and issuer names, validity (UTC) and serial number in hex.
// A time the certificate holds in a form that cannot be read is none.
struct CertificateInfo {
    CertNameInfo subject;
    CertNameInfo issuer;
    std::optional<struct tm> notBefore;
    std::optional<struct tm> notAfter;
    std::string serial;  // as BN_bn2hex writes it: upper-case, whole bytes, "0" for zero
};

// The texts of every entry of `name` with that NID, in the name's order, in UTF-8, each read
// by its string type and whole (a NUL in it is kept); an entry of a type OpenSSL cannot read
// as text gives its bytes as they are. None without one.
NameValues GetNameEntries(X509_NAME* name, int nid);
// The first of them into `out`, read the same way; `out` stays as it was without one.
void GetNameEntry(std::string& out, X509_NAME* name, int nid);
// commonName, countryName, localityName, organizationName and the e-mail address (mail,
// else emailAddress).
CertNameInfo ReadNameFields(X509_NAME* name);
// A certificate time (broken down in UTC) as "2025-03-01T12:00:00 UTC"; `unreadable` when
// there is none.
std::string UtcTimeText(const std::optional<struct tm>& time, const std::string& unreadable);
