// The main window's key generation commands: an RSA or EC key pair, or a symmetric key, made
// in the token from what its form asks.
#include "mainwindow.h"

#include <string>
#include <utility>
#include <wx/checkbox.h>
#include <wx/spinctrl.h>

#include "failuretext.h"
#include "formloop.h"
#include "generateeckeypairdlg.h"
#include "generatersakeypairdlg.h"
#include "generatesymmetrickeydlg.h"
#include "keyjobs.h"
#include "messageboxes.h"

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

}  // namespace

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
