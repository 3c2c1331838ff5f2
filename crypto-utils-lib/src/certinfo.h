// Plain records describing the certificates of a file signature, for display.
#pragma once

#include <ctime>
#include <string>
#include <vector>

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
struct CertificateInfo {
    CertNameInfo subject;
    CertNameInfo issuer;
    struct tm notBefore {};
    struct tm notAfter {};
    std::string serial;  // as BN_bn2hex writes it: upper-case, whole bytes, "0" for zero
};
