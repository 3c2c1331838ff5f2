// Plain records describing the certificates of a file signature, for display.
#pragma once

#include <ctime>
#include <string>

// The fields of one X.509 distinguished name, each the first entry of its kind in UTF-8, read
// by its string type with every character kept, a NUL too (empty when there is none).
struct CertNameInfo {
    std::string commonName;    // commonName
    std::string country;       // countryName
    std::string locality;      // localityName
    std::string organisation;  // organizationName
    std::string mail;          // rfc822Mailbox, else emailAddress
};

// One certificate: its subject and issuer names, validity (UTC) and serial number in hex.
struct CertificateInfo {
    CertNameInfo subject;
    CertNameInfo issuer;
    struct tm notBefore {};
    struct tm notAfter {};
    std::string serial;  // as BN_bn2hex writes it: upper-case, whole bytes, "0" for zero
};
