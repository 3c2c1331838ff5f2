#include "signerreport.h"

#include <wx/translation.h>

#include "tneutil/utf8.h"

namespace {

// A field of a certificate, on its line of the report.
wxString FieldText(const std::string& field) {
    return tneutil::ShowableUtf8(field, tneutil::LineBreaks::Escaped);
}

wxString CommonNameText(const std::string& commonName) {
    return commonName.empty() ? wxString(_("[no certificate CN]")) : FieldText(commonName);
}

}  // namespace

wxString UtcTimeText(const struct tm& time) {
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &time) == 0)
        return wxString();
    return wxString(text) + " UTC";
}

wxString SignerReport(const std::vector<CertificateInfo>& signers) {
    wxString report = wxString(_("Successfully verified the signed file.")) + "\n" +
                      _("The file was signed by:") + "\n\n";
    for (const CertificateInfo& signer : signers) {
        report +=
            wxString(_("Signer Common Name:")) + " " + CommonNameText(signer.subject.commonName);
        if (!signer.subject.mail.empty())
            report += "\n" + wxString(_("e-mail: ")) + FieldText(signer.subject.mail);
        report += "\n" + wxString(_("Certificate Issuer:")) + " " +
                  CommonNameText(signer.issuer.commonName);
        report += "\n" + wxString(_("Valid Not After:")) + " " + UtcTimeText(signer.notAfter);
        report += "\n" + wxString(_("Valid Not Before:")) + " " + UtcTimeText(signer.notBefore);
        report += "\n" + wxString(_("Serial:")) + " " + FieldText(signer.serial);
        report += "\n";
    }
    return report;
}
