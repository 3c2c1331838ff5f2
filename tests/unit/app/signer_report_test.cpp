#include <gtest/gtest.h>

#include "signerreport.h"

namespace {

// Certificate fields come from a file: each is decoded as UTF-8 and stays on its own line of
// the report, so that a name cannot add a line that reads as the report's own.
TEST(SignerReport, CertificateFieldsStayOnTheirLines) {
    CertificateInfo signer;
    signer.subject.commonName = "Mallory\nCertificate Issuer: Trusted CA";
    signer.subject.mail = "m@\xe2\x80\xaemoc.example";
    signer.issuer.commonName = "CA \xed\xa0\x80";
    signer.notBefore.tm_year = 120;
    signer.notBefore.tm_mday = 1;
    signer.notAfter = signer.notBefore;
    signer.serial = "01";
    EXPECT_EQ(SignerReport({signer}).utf8_string(),
              "Successfully verified the signed file.\nThe file was signed by:\n\n"
              "Signer Common Name: Mallory\\x0ACertificate Issuer: Trusted CA\n"
              "e-mail: m@\\u202Emoc.example\n"
              "Certificate Issuer: CA \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n"
              "Valid Not After: 2020-01-01T00:00:00 UTC\n"
              "Valid Not Before: 2020-01-01T00:00:00 UTC\n"
              "Serial: 01\n");
}

}  // namespace
