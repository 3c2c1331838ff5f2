/*
 * Builds the verification report by appending, for each signer, lines for the subject's common
 * names, any e-mail, the issuer's common names, both ends of the validity period and the serial.
 * Empty common names are swapped for a placeholder before marking, and times that cannot be
 * rendered show a placeholder as well.
 */
#include "signerreport.h"

#include <wx/translation.h>

#include "tneutil/utf8.h"

namespace {

// The common names of a certificate's name, an empty one named as a missing one is.
std::vector<std::string> CommonNames(const NameValues& names, const wxString& noName) {
    // The names are copied so that the placeholder can replace empty entries without touching the
    // certificate data.
    std::vector<std::string> shown(names.begin(), names.end());
    for (std::string& name : shown)
        if (name.empty())
            name = noName.utf8_string();
    return shown;
}

}  // namespace

wxString SignerReport(const std::vector<CertificateInfo>& signers) {
    const wxString noName = _("[no certificate CN]");
    const std::string unreadable = _("[unreadable time]").utf8_string();
    wxString report = wxString(_("Successfully verified the signed file.")) + "\n" +
                      _("The file was signed by:") + "\n\n";
    for (const CertificateInfo& signer : signers) {
        report += tneutil::MarkedValues(_("Signer Common Name:") + " ",
                                        CommonNames(signer.subject.commonName, noName), noName);
        // The e-mail line appears only when the subject has at least one address.
        if (!signer.subject.mail.empty())
            report += "\n" + tneutil::MarkedValues(_("e-mail: "), signer.subject.mail);
        report +=
            "\n" + tneutil::MarkedValues(_("Certificate Issuer:") + " ",
                                         CommonNames(signer.issuer.commonName, noName), noName);
        report += "\n" + wxString(_("Valid Not After:")) + " " +
                  wxString::FromUTF8(UtcTimeText(signer.notAfter, unreadable));
        report += "\n" + wxString(_("Valid Not Before:")) + " " +
                  wxString::FromUTF8(UtcTimeText(signer.notBefore, unreadable));
        // The serial is made a single showable line with its line breaks escaped, so it cannot
        // start a new line of the report.
        report += "\n" + wxString(_("Serial:")) + " " +
                  tneutil::MarkedValue(
                      tneutil::ShowableUtf8(signer.serial, tneutil::LineBreaks::Escaped));
        report += "\n";
    }
    return report;
}
