// The main window's key and object commands: key generation, certificate requests, imports
// and the object browser.
#include "mainwindow.h"

#include <functional>
#include <stdexcept>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "atomic_file.h"
#include "certrequestdlg.h"
#include "cryptoutils.h"
#include "failuretext.h"
#include "formrows.h"
#include "generateeckeypairdlg.h"
#include "generatersakeypairdlg.h"
#include "generatesymmetrickeydlg.h"
#include "keyjobs.h"
#include "messageboxes.h"
#include "objectbrowserdlg.h"
#include "objectidentitydlg.h"
#include "programlog.h"
#include "secrets.h"
#include "tneutil/utf8.h"
#include "uiseams.h"

namespace {

constexpr wxWindowID kDialogId = 10000;

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The job that makes the key of `form` (its label, ID and flags) in the token of `slot`.
template <class Job, class Form>
Job KeyJob(const Form& form, CK_SLOT_ID slot, const std::string& password, bool isPrivate,
           bool extractable) {
    Job job;
    job.slot = slot;
    job.password->value = password;  // the job wipes its copy
    job.label = form.m_label.utf8_string();
    job.id = form.m_id.utf8_string();
    job.isPrivate = isPrivate;
    job.extractable = extractable;
    return job;
}

// One import on a crypto object of its own. What it throws (memory running short) is a
// failure with its text in `error`, never the end of the program.
CK_RV RunImport(std::string& error, const std::function<CK_RV(CryptoUtils&)>& import) {
    try {
        CryptoUtils crypto(ProgramLog());
        return import(crypto);
    } catch (const std::exception& e) {
        error = e.what();
        return CKR_FUNCTION_FAILED;
    }
}

}  // namespace

void CMainWindow::OnGenerateRSAKeyPairMiClick(wxCommandEvent&) {
    if (!RequireDevice())
        return;
    CGenerateKeyPairDlg dialog(this, kDialogId, _("Generate RSA Key Pair"));
    const std::string& password = PasswordAfterForm(dialog);
    if (password.empty())
        return;
    auto job = KeyJob<GenerateRsaKeyPairJob>(dialog, GetSelectedSlot(), password,
                                             dialog.m_privateCtrl->GetValue(),
                                             dialog.m_extractableCtrl->GetValue());
    job.bits = dialog.m_keySizeCtrl->GetValue();
    const JobOutcome<RsaKeyPair> outcome =
        RunJob(this, _("Please wait while the key is being generated..."), std::move(job));
    const RsaKeyPair& made = outcome.result;
    if (outcome.done() && made.rv == CKR_OK) {
        // A save that is cancelled leaves the key in the token.
        SaveToChosenFile(_("Save the public key PEM file"), "PEM files (*.pem)|*.pem",
                         made.publicKeyPem, 0644, "Cannot save pem in file '%s'.");
        return;
    }
    if (outcome.end == JobEnd::NotStarted)
        return;  // the user has been told
    ForgetRefusedPassword(made.rv);
    const wxString error = outcome.Reason(made.error);
    ShowInfoBox(this, WithPasswordState(error.empty() ? _("The key pair could not be generated.")
                                                      : wxGetTranslation(error),
                                        GetSelectedSlot(), CKU_USER, made.rv));
}

void CMainWindow::OnGenerateECKeyPairMiClick(wxCommandEvent&) {
    if (!CheckDeviceReady())
        return;
    CGenerateECKeyPairDlg dialog(this, kDialogId, _("Generate EC Key Pair"));
    const std::string& password = PasswordAfterForm(dialog);
    if (password.empty())
        return;
    auto job = KeyJob<GenerateEcKeyPairJob>(dialog, GetSelectedSlot(), password, dialog.m_private,
                                            dialog.m_extractable);
    job.family = dialog.m_curveFamily;
    job.bits = dialog.m_keySize;
    ReportKeyAnswer(RunJob(this, _("Please wait while the key is being generated..."),
                           std::move(job)),
                    _("EC Key Pair generated."), _("Failed to generate EC Key Pair: %s"));
}

void CMainWindow::OnGenerateSymmetricKeyMiClick(wxCommandEvent&) {
    if (!CheckDeviceReady())
        return;
    CGenerateSymmetricKeyDlg dialog(this, kDialogId, _("Generate Symmetric Key"));
    const std::string& password = PasswordAfterForm(dialog);
    if (password.empty())
        return;
    auto job = KeyJob<GenerateSymmetricKeyJob>(dialog, GetSelectedSlot(), password,
                                               dialog.m_private, dialog.m_extractable);
    job.bits = static_cast<unsigned>(dialog.m_keySize);
    ReportKeyAnswer(RunJob(this, _("Please wait while the key is being generated..."),
                           std::move(job)),
                    _("Key generated."), _("Failed to generate Key: %s"));
}

void CMainWindow::ReportKeyAnswer(const JobOutcome<KeyAnswer>& outcome, const wxString& success,
                                  const wxString& failureFormat) {
    if (outcome.end == JobEnd::NotStarted)
        return;  // the user has been told
    // The token's answer, or the failure of the job itself.
    KeyAnswer made = outcome.result;
    if (outcome.failed()) {
        made = KeyAnswer{};
        made.error = outcome.error.utf8_string();
    }
    ReportOutcome(made.rv, made.error, success, failureFormat);
}

void CMainWindow::OnGenerateCsrMiClick(wxCommandEvent&) {
    if (!RequireDevice())
        return;
    const CK_SLOT_ID slot = GetSelectedSlot();
    CRequestCertDlg dialog(this, kDialogId, _("Certificate details"));
    dialog.m_introText->SetLabel(_("Please provide the details for the certificate request."));
    dialog.m_emailNote->SetLabel(wxEmptyString);
    if (dialog.ShowModal() != wxID_OK)
        return;
    wxString problem;
    const std::string subject = dialog.GetSubject(problem).utf8_string();
    if (!problem.empty()) {
        ShowErrorBox(this, problem);
        return;
    }
    wxString keyId;
    if (!AskText(this, _("Please enter the ID of the key pair to sign the CSR with"),
                 _("Key pair ID"), kObjectIdRule, keyId))
        return;
    const std::string& password = GetUserPassword(this);
    if (password.empty())
        return;
    const std::string id = keyId.utf8_string();
    CryptoUtils crypto(ProgramLog());
    std::string error, csr;
    const CK_RV rv = crypto.CreateCertRequest(slot, subject, Bytes(id), id.size(), password, error,
                                              csr, dialog.KeyUsageMask());
    if (rv != CKR_OK) {
        ReportOutcome(rv, error, wxEmptyString,
                      _("Failed to generate certificate signing request: %s"));
        return;
    }
    SaveToChosenFile(_("Save the key CSR file"), "CSR files (*.csr)|*.csr", csr, 0644,
                     "Cannot save csr in file '%s'.");
}

void CMainWindow::OnRequestCertMiClick(wxCommandEvent&) {
    if (!RequireVendorModule() || !RequireDevice())
        return;
    CRequestCertDlg dialog(this, kDialogId, _("Request Qorv Daemon Certificate"));
    dialog.m_keyUsageBox->Show(false);
    dialog.GetSizer()->SetSizeHints(&dialog);
    if (dialog.ShowModal() != wxID_OK)
        return;
    wxString problem;
    const std::string subject = dialog.GetSubject(problem).utf8_string();
    if (!problem.empty()) {
        ShowErrorBox(this, problem);
        return;
    }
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

void CMainWindow::OnImportCertMiClick(wxCommandEvent&) {
    if (!RequireDevice())
        return;
    CObjectIdentityDlg dialog(this, kDialogId, _("Object Identity"));
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString path = ChooseFile(this, _("Select the certificate PEM file"),
                                     "PEM files (*.pem;*.crt)|*.pem;*.crt", wxFD_OPEN);
    if (path.empty())
        return;
    const std::string id = dialog.m_id.utf8_string();
    std::string error;
    const CK_RV rv = RunImport(error, [&](CryptoUtils& crypto) {
        return crypto.ImportCertificate(error, GetSelectedSlot(), dialog.m_label.utf8_string(),
                                        Bytes(id), id.size(), FilePath(path));
    });
    ReportImport(rv, error, path);
}

void CMainWindow::OnImportPrivateKeyClick(wxCommandEvent&) {
    if (!RequireDevice())
        return;
    const wxString path = ChooseFile(this, _("Select the key file"),
                                     "Key files (*.pem;*.key)|*.pem;*.key", wxFD_OPEN);
    if (path.empty())
        return;
    CObjectIdentityDlg dialog(this, kDialogId, _("Object Identity"));
    dialog.m_introText->SetLabel(_("Enter a label and ID for the imported key."));
    if (dialog.ShowModal() != wxID_OK)
        return;
    Secret keyPassword;  // may be empty: a key file without one
    if (!AskPassword(this, _("Please enter the key file password (or leave empty if none set)."),
                     _("Key password"), keyPassword.value))
        return;
    const std::string& password = GetUserPassword(this);
    if (password.empty())
        return;
    std::string error;
    const CK_RV rv = RunImport(error, [&](CryptoUtils& crypto) {
        return crypto.ImportPrivateKey(error, keyPassword.value, password, GetSelectedSlot(),
                                       dialog.m_label.utf8_string(), dialog.m_id.utf8_string(),
                                       FilePath(path));
    });
    ReportImport(rv, error, path);
}

void CMainWindow::OnBrowseObjectsMiClick(wxCommandEvent&) {
    if (!CheckDeviceReady() || GetUserPassword(this).empty())
        return;
    CObjectBrowserDlg dialog(*this, this, kDialogId, _("Object browser"));
    dialog.ShowModal();
}

const std::string& CMainWindow::PasswordAfterForm(wxDialog& form) {
    static const std::string none;
    return form.ShowModal() == wxID_OK ? GetUserPassword(this) : none;
}

void CMainWindow::ReportImport(CK_RV rv, const std::string& error, const wxString& path) {
    if (rv == CKR_OK) {
        ShowInfoBox(this, _("Import completed."));
        return;
    }
    ForgetRefusedPassword(rv);
    const wxString message =
        wxString::Format(_("Import failed: %s (error code: 0x%lx)"), tneutil::DecodeUtf8(error),
                         static_cast<unsigned long>(rv));
    wxLogMessage("Import of %s failed: %s",
                 tneutil::ShowableText(path, tneutil::LineBreaks::Escaped), message);
    ShowErrorBox(this, WithPasswordState(message, GetSelectedSlot(), CKU_USER, rv));
}
