// The main window's key commands: an RSA or EC key pair, or a symmetric key, made in the
// token from what its form asks, and an RSA private key imported from a file.
#include "mainwindow.h"

#include <optional>
#include <string>
#include <utility>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include "failuretext.h"
#include "formloop.h"
#include "generateeckeypairdlg.h"
#include "generatersakeypairdlg.h"
#include "generatesymmetrickeydlg.h"
#include "importjobs.h"
#include "keyjobs.h"
#include "messageboxes.h"
#include "objectidentitydlg.h"
#include "uiseams.h"

namespace {

// What each key's form asks beyond the key's label and ID. The RSA form is read from its
// controls; the others keep what OK accepted in members of their own.
void ReadKeyChoices(const CGenerateKeyPairDlg& form, GenerateRsaKeyPairJob& job) {
    job.bits = form.m_keySizeCtrl->GetValue();
    job.isPrivate = form.m_privateCtrl->GetValue();
    job.extractable = form.m_extractableCtrl->GetValue();
}

void ReadKeyChoices(const CGenerateECKeyPairDlg& form, GenerateEcKeyPairJob& job) {
    job.family = form.m_curveFamily;
    job.bits = form.m_keySize;
    job.isPrivate = form.m_private;
    job.extractable = form.m_extractable;
}

void ReadKeyChoices(const CGenerateSymmetricKeyDlg& form, GenerateSymmetricKeyJob& job) {
    job.bits = static_cast<unsigned>(form.m_keySize);
    job.isPrivate = form.m_private;
    job.extractable = form.m_extractable;
}

// The job that makes the key of the accepted `form` in the token of `slot`.
template <class Job, class Form>
Job KeyJob(const Form& form, CK_SLOT_ID slot, const std::string& password) {
    Job job;
    job.slot = slot;
    job.password->value = password;  // the job wipes its copy
    job.label = form.m_label.utf8_string();
    job.id = form.m_id.utf8_string();
    ReadKeyChoices(form, job);
    return job;
}

// Makes the key of the accepted `form` in the selected token under the progress dialog, once
// the user password is at hand. The outcome is NotStarted when the command ended before the
// job: the password prompt was cancelled, or the user has been told why.
template <class Job, class Form>
JobOutcome<JobResult<Job>> GenerateKey(CMainWindow& window, const Form& form) {
    const std::string& password = window.GetUserPassword(&window);
    if (password.empty())
        return {};
    return RunJob(&window, _("Please wait while the key is being generated..."),
                  KeyJob<Job>(form, window.GetSelectedSlot(), password));
}

// Whether the token refused the key's ID alone, so that its form is worth showing again.
template <class Answer>
bool KeyIdRefused(const JobOutcome<Answer>& outcome) {
    return outcome.done() && outcome.result.keyIdRefused;
}

// The key file chosen for an import, read before anything is asked about it: nothing when
// the user cancelled.
std::optional<KeyFileFacts> ChooseKeyFile(CMainWindow& window, wxString& path) {
    path = ChooseFile(&window, _("Select the key file"), "Key files (*.pem;*.key)|*.pem;*.key",
                      wxFD_OPEN);
    if (path.empty())
        return std::nullopt;
    const JobOutcome<KeyFileFacts> read =
        RunJob(&window, _("Please wait while the key file is being read..."),
               ExamineKeyFile{FilePath(path)});
    if (read.quiet())
        return std::nullopt;
    KeyFileFacts facts = read.result;
    if (read.failed())
        facts = KeyFileFacts{CKR_FUNCTION_FAILED, read.error.utf8_string()};
    return facts;
}

// The label and ID form of a key import, showing what the user typed before (nothing at
// first). False when it was cancelled.
bool AskKeyIdentity(CMainWindow& window, wxString& label, wxString& id) {
    CObjectIdentityDlg dialog(&window, kDialogId, _("Object Identity"));
    dialog.m_introText->SetLabel(_("Enter a label and ID for the imported key."));
    dialog.m_label = label;
    dialog.m_id = id;
    if (dialog.ShowModal() != wxID_OK)
        return false;
    label = dialog.m_label;
    id = dialog.m_id;
    return true;
}

// Asks for the key file's password and the user password, then imports the key of `path`
// into the selected token under the progress dialog, whose Cancel stops it before the
// token. Nothing when the user cancelled.
std::optional<KeyImportAnswer> ImportKey(CMainWindow& window, const wxString& path,
                                         const wxString& label, const wxString& id) {
    ImportPrivateKeyJob job;  // the key file's password may be empty: a file without one
    if (!AskPassword(&window, _("Please enter the key file password (or leave empty if none set)."),
                     _("Key password"), job.keyPassword->value))
        return std::nullopt;
    const std::string& password = window.GetUserPassword(&window);
    if (password.empty())
        return std::nullopt;
    job.password->value = password;
    job.slot = window.GetSelectedSlot();
    job.label = label.utf8_string();
    job.id = id.utf8_string();
    job.path = FilePath(path);
    const JobOutcome<KeyImportAnswer> outcome =
        RunJob(&window, _("Please wait while the key is being imported..."), std::move(job),
               JobCancel::Offered);
    if (outcome.quiet())
        return std::nullopt;
    if (outcome.failed())
        return KeyImportAnswer{KeyAnswer{CKR_FUNCTION_FAILED, outcome.error.utf8_string()}};
    return outcome.result;
}

}  // namespace

void CMainWindow::OnImportPrivateKeyClick(wxCommandEvent&) {
    if (!RequireDevice())
        return;
    wxString path, label, id;  // what the user chose and typed, kept across refusals
    for (ImportMend mend = ImportMend::File; mend != ImportMend::None;) {
        if (mend == ImportMend::File) {
            const std::optional<KeyFileFacts> file = ChooseKeyFile(*this, path);
            if (!file)
                return;
            if (file->rv != CKR_OK)
                return ReportImport(file->rv, file->error, path);
        }
        if (!AskKeyIdentity(*this, label, id))
            return;
        const std::optional<KeyImportAnswer> made = ImportKey(*this, path, label, id);
        if (!made)
            return;
        ReportImport(made->rv, made->error, path);
        mend = made->rv == CKR_OK ? ImportMend::None : made->mend;
    }
}

void CMainWindow::OnGenerateRSAKeyPairMiClick(wxCommandEvent&) {
    if (!RequireDevice())
        return;
    CGenerateKeyPairDlg dialog(this, kDialogId, _("Generate RSA Key Pair"));
    ShowFormUntilUsed(dialog, [this, &dialog] {
        const JobOutcome<RsaKeyPair> outcome = GenerateKey<GenerateRsaKeyPairJob>(*this, dialog);
        ReportRsaKeyPair(outcome);
        return !KeyIdRefused(outcome);
    });
}

void CMainWindow::ReportRsaKeyPair(const JobOutcome<RsaKeyPair>& outcome) {
    const RsaKeyPair& made = outcome.result;
    if (outcome.done() && made.rv == CKR_OK) {
        // A save that is cancelled leaves the key in the token.
        SaveToChosenFile(_("Save the public key PEM file"), "PEM files (*.pem)|*.pem",
                         made.publicKeyPem, 0644, "Cannot save pem in file '%s'.");
        return;
    }
    if (outcome.end == JobEnd::NotStarted)
        return;  // the user has been told, or has cancelled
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
    ShowFormUntilUsed(dialog, [this, &dialog] {
        const JobOutcome<KeyAnswer> outcome = GenerateKey<GenerateEcKeyPairJob>(*this, dialog);
        ReportKeyAnswer(outcome, _("EC Key Pair generated."),
                        _("Failed to generate EC Key Pair: %s"));
        return !KeyIdRefused(outcome);
    });
}

void CMainWindow::OnGenerateSymmetricKeyMiClick(wxCommandEvent&) {
    if (!CheckDeviceReady())
        return;
    CGenerateSymmetricKeyDlg dialog(this, kDialogId, _("Generate Symmetric Key"));
    ShowFormUntilUsed(dialog, [this, &dialog] {
        const JobOutcome<KeyAnswer> outcome = GenerateKey<GenerateSymmetricKeyJob>(*this, dialog);
        ReportKeyAnswer(outcome, _("Key generated."), _("Failed to generate Key: %s"));
        return !KeyIdRefused(outcome);
    });
}

void CMainWindow::ReportKeyAnswer(const JobOutcome<KeyAnswer>& outcome, const wxString& success,
                                  const wxString& failureFormat) {
    if (outcome.end == JobEnd::NotStarted)
        return;  // the user has been told, or has cancelled
    // The token's answer, or the failure of the job itself.
    KeyAnswer made = outcome.result;
    if (outcome.failed()) {
        made = KeyAnswer{};
        made.error = outcome.error.utf8_string();
    }
    ReportOutcome(made.rv, made.error, success, failureFormat);
}
