#include <gtest/gtest.h>

#include "signerreport.h"
#include "tneutil/utf8.h"

namespace {

CertificateInfo Signer(NameValues commonNames, NameValues issuerNames = {"CA"}) {
    CertificateInfo signer;
    signer.subject.commonName = std::move(commonNames);
    signer.issuer.commonName = std::move(issuerNames);
    struct tm newYear2020 {};
    newYear2020.tm_year = 120;
    newYear2020.tm_mday = 1;
    signer.notBefore = signer.notAfter = newYear2020;
    signer.serial = "01";
    return signer;
}

// The report's lines after its header, up to the validity.
std::string Names(const CertificateInfo& signer) {
    const std::string report = tneutil::Unmarked(SignerReport({signer})).utf8_string();
    const std::string header =
        "Successfully verified the signed file.\nThe file was signed by:\n\n";
    EXPECT_EQ(report.compare(0, header.size(), header), 0) << report;
    const size_t end = report.find("Valid Not After:");
    return report.substr(header.size(), end - header.size());
}

// Certificate fields come from a file: each is decoded as UTF-8 and stays on its own line of
// the report, so that a name cannot add a line that reads as the report's own.
TEST(SignerReport, CertificateFieldsStayOnTheirLines) {
    CertificateInfo signer = Signer({"Mallory\nCertificate Issuer: Trusted CA"},
                                    {"CA \xed\xa0\x80"});
    signer.subject.mail = {"m@\xe2\x80\xaemoc.example"};
    EXPECT_EQ(tneutil::Unmarked(SignerReport({signer})).utf8_string(),
              "Successfully verified the signed file.\nThe file was signed by:\n\n"
              "Signer Common Name: Mallory\\x0ACertificate Issuer: Trusted CA\n"
              "e-mail: m@\\u202Emoc.example\n"
              "Certificate Issuer: CA \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\n"
              "Valid Not After: 2020-01-01T00:00:00 UTC\n"
              "Valid Not Before: 2020-01-01T00:00:00 UTC\n"
              "Serial: 01\n");
}

// A time the certificate holds in a form that cannot be read is named as such, never shown
// as a date.
TEST(SignerReport, AnUnreadableTimeSaysSo) {
    CertificateInfo signer = Signer({"Alice"});
    signer.notAfter.reset();
    const std::string report = tneutil::Unmarked(SignerReport({signer})).utf8_string();
    EXPECT_NE(report.find("\nValid Not After: [unreadable time]\n"
                          "Valid Not Before: 2020-01-01T00:00:00 UTC\n"),
              std::string::npos)
        << report;
}

// No two different names show alike: the four characters `\x00` and a NUL, one name and two.
TEST(SignerReport, EveryNameIsShownAndNoTwoNamesShowAlike) {
    using std::string;
    const struct {
        const char* what;
        CertificateInfo signer;
        const char* names;
    } cases[] = {
        {"the text \\x00", Signer({"Qorv Demo\\x00"}),
         "Signer Common Name: Qorv Demo\\\\x00\nCertificate Issuer: CA\n"},
        {"a NUL", Signer({string("Qorv Demo\0", 10)}),
         "Signer Common Name: Qorv Demo\\x00\nCertificate Issuer: CA\n"},
        {"two common names", Signer({"Qorv Demo", "Evil Corp"}),
         "Signer Common Name:\n    Qorv Demo\n    Evil Corp\nCertificate Issuer: CA\n"},
        {"one name that reads as two", Signer({"Qorv Demo\n    Evil Corp"}),
         "Signer Common Name: Qorv Demo\\x0A    Evil Corp\nCertificate Issuer: CA\n"},
        {"two issuer names", Signer({"Alice"}, {"Root", "Evil CA"}),
         "Signer Common Name: Alice\nCertificate Issuer:\n    Root\n    Evil CA\n"},
        {"none", Signer({}, {}),
         "Signer Common Name: [no certificate CN]\nCertificate Issuer: [no certificate CN]\n"},
        {"empty ones", Signer({""}, {""}),
         "Signer Common Name: [no certificate CN]\nCertificate Issuer: [no certificate CN]\n"},
        {"an empty one beside another", Signer({"Alice", ""}),
         "Signer Common Name:\n    Alice\n    [no certificate CN]\nCertificate Issuer: CA\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Names(c.signer), c.names) << c.what;
}

}  // namespace
