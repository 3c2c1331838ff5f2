#include "signerreport.h"

#include <wx/translation.h>

#include "tneutil/utf8.h"

wxString SignerReport(const std::vector<CertificateInfo>& signers) {
    const wxString noName = _("[no certificate CN]");
    const std::string unreadable = _("[unreadable time]").utf8_string();
    wxString report = wxString(_("Successfully verified the signed file.")) + "\n" +
                      _("The file was signed by:") + "\n\n";
    for (const CertificateInfo& signer : signers) {
        report += tneutil::ShowableValues(_("Signer Common Name:") + " ", signer.subject.commonName,
                                          noName);
        if (!signer.subject.mail.empty())
            report += "\n" + tneutil::ShowableValues(_("e-mail: "), signer.subject.mail);
        report += "\n" + tneutil::ShowableValues(_("Certificate Issuer:") + " ",
                                                 signer.issuer.commonName, noName);
        report += "\n" + wxString(_("Valid Not After:")) + " " +
                  wxString::FromUTF8(UtcTimeText(signer.notAfter, unreadable));
        report += "\n" + wxString(_("Valid Not Before:")) + " " +
                  wxString::FromUTF8(UtcTimeText(signer.notBefore, unreadable));
        report += "\n" + wxString(_("Serial:")) + " " +
                  tneutil::ShowableUtf8(signer.serial, tneutil::LineBreaks::Escaped);
        report += "\n";
    }
    return report;
}
