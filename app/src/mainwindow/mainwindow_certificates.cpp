// The main window's certificate request commands: a CSR signed by a key pair in the token
// and saved to a file, and the daemon's certificate, whose key is made here and saved before
// its request goes to the maker's server.
#include "mainwindow.h"

#include <string>
#include <utility>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "certrequestdlg.h"
#include "cryptoutils.h"
#include "formloop.h"
#include "formrows.h"
#include "messageboxes.h"
#include "programlog.h"
#include "secrets.h"
#include "serverjobs.h"

namespace {

// The subject (UTF-8) of the accepted request form `form` in `subject`; false when it has
// none, after telling the user what is wrong with it.
bool AcceptedSubject(wxWindow* parent, const CRequestCertDlg& form, std::string& subject) {
    wxString problem;
    subject = form.GetSubject(problem).utf8_string();
    if (problem.empty())
        return true;
    ShowErrorBox(parent, problem);
    return false;
}

// Shows the request form `form` over `parent`: true with the subject it was given in
// `subject`; false when the user cancelled, or has been told what is wrong with it.
bool AskSubject(wxWindow* parent, CRequestCertDlg& form, std::string& subject) {
    return form.ShowModal() == wxID_OK && AcceptedSubject(parent, form, subject);
}

}  // namespace

void CMainWindow::OnGenerateCsrMiClick(wxCommandEvent&) {
    if (!RequireDevice())
        return;
    CRequestCertDlg dialog(this, kDialogId, _("Certificate details"));
    dialog.m_introText->SetLabel(_("Please provide the details for the certificate request."));
    dialog.m_emailNote->SetLabel(wxEmptyString);
    // A key ID that names no single key pair brings the form back as it was filled in, and
    // then the ID as it was typed.
    wxString keyId;
    ShowFormUntilUsed(dialog, [this, &dialog, &keyId] {
        std::string subject;
        return !AcceptedSubject(this, dialog, subject) ||
               MakeCertRequest(subject, dialog.KeyUsageMask(), keyId);
    });
}

bool CMainWindow::MakeCertRequest(const std::string& subject, unsigned keyUsage, wxString& keyId) {
    const CK_SLOT_ID slot = GetSelectedSlot();
    if (!AskText(this, _("Please enter the ID of the key pair to sign the CSR with"),
                 _("Key pair ID"), kObjectIdRule, keyId))
        return true;
    const std::string& password = GetUserPassword(this);
    if (password.empty())
        return true;
    const std::string id = keyId.utf8_string();
    CryptoUtils crypto(ProgramLog());
    std::string error, csr;
    const CK_RV rv =
        crypto.CreateCertRequest(slot, subject, reinterpret_cast<const unsigned char*>(id.data()),
                                 id.size(), password, error, csr, keyUsage);
    if (rv != CKR_OK) {
        ReportOutcome(rv, error, wxEmptyString,
                      _("Failed to generate certificate signing request: %s"));
        return !crypto.keyIdRefused;
    }
    SaveToChosenFile(_("Save the key CSR file"), "CSR files (*.csr)|*.csr", csr, 0644,
                     "Cannot save csr in file '%s'.");
    return true;
}

void CMainWindow::OnRequestCertMiClick(wxCommandEvent&) {
    if (!RequireVendorModule() || !RequireDevice())
        return;
    CRequestCertDlg dialog(this, kDialogId, _("Request Qorv Daemon Certificate"));
    dialog.m_keyUsageBox->Show(false);
    dialog.GetSizer()->SetSizeHints(&dialog);
    std::string subject;
    if (!AskSubject(this, dialog, subject))
        return;
    CryptoUtils crypto(ProgramLog());
    std::string csr;
    Secret key;
    if (!crypto.CreateDaemonCertRequest(subject, csr, key.value)) {
        ShowErrorBox(this, _("Failed to generate certificate signing request."));
        return;
    }
    // The file holds the key's only copy: the request goes out only once the key is safe.
    if (!SaveToChosenFile(_("Save the key PEM file"), "PEM files (*.pem)|*.pem", key.value, 0600,
                          "Cannot save pem in file '%s'."))
        return;
    SubmitCertificateRequest(dialog.m_email.utf8_string(), csr);
}

void CMainWindow::SubmitCertificateRequest(const std::string& email, const std::string& csr) {
    RequestCertificateJob request{SelectedSerial(), email, csr};
    const JobOutcome<std::string> outcome =
        RunJob(this, _("Please wait while the certificate request is submitted..."),
               std::move(request));
    if (outcome.done())
        ShowInfoBox(this, _("Certificate requested. Please check your email."));
    else if (outcome.failed())
        ShowInfoBox(this, NonEmpty(outcome.error, _("Certificate request failed.")));
}
