#include "signerreport.h"

#include <wx/translation.h>

#include "tneutil/utf8.h"

namespace {

// The values of a name field after their caption: one on the caption's line, several each on
// a line of its own under it.
wxString NamesText(const wxString& caption, const NameValues& values,
                   const wxString& none = wxString()) {
    return tneutil::ShowableValues(caption + " ", values, none);
}

}  // namespace

wxString UtcTimeText(const struct tm& time) {
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &time) == 0)
        return wxString();
    return wxString(text) + " UTC";
}

wxString SignerReport(const std::vector<CertificateInfo>& signers) {
    const wxString noName = _("[no certificate CN]");
    wxString report = wxString(_("Successfully verified the signed file.")) + "\n" +
                      _("The file was signed by:") + "\n\n";
    for (const CertificateInfo& signer : signers) {
        report += NamesText(_("Signer Common Name:"), signer.subject.commonName, noName);
        if (!signer.subject.mail.empty())
            report += "\n" + tneutil::ShowableValues(_("e-mail: "), signer.subject.mail);
        report += "\n" + NamesText(_("Certificate Issuer:"), signer.issuer.commonName, noName);
        report += "\n" + wxString(_("Valid Not After:")) + " " + UtcTimeText(signer.notAfter);
        report += "\n" + wxString(_("Valid Not Before:")) + " " + UtcTimeText(signer.notBefore);
        report += "\n" + wxString(_("Serial:")) + " " +
                  tneutil::ShowableUtf8(signer.serial, tneutil::LineBreaks::Escaped);
        report += "\n";
    }
    return report;
}
