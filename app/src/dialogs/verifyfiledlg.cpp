/*
 * Builds and drives the signature verification dialog. CreateControls lays out two boxes. The
 * options box holds a custom CA bundle picker, disabled until its checkbox is ticked, and a
 * self-signed checkbox. The files box holds the signature picker, the detached checkbox and a
 * signed-file picker that stays disabled until detached is ticked. Choosing a signature file runs
 * UpdateFromSignatureFile, which guesses from the extension whether the signature is detached.
 * OnVerifyClick resolves the CA bundle, checks that a detached signature has an existing signed
 * file, packs a VerifyFileJob and runs it through RunJob, then reports the signers or the failure.
 */
#include "verifyfiledlg.h"

#include <utility>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "failuretext.h"
#include "jobrunner.h"
#include "messageboxes.h"
#include "resources.h"
#include "signerreport.h"

wxIMPLEMENT_DYNAMIC_CLASS(CVerifyfileDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CVerifyfileDlg, CDialogFrame)
    EVT_CHECKBOX(CVerifyfileDlg::ID_CUSTOM_CA, CVerifyfileDlg::OnCustomCAClick)
    EVT_FILEPICKER_CHANGED(CVerifyfileDlg::ID_SIGNATURE, CVerifyfileDlg::OnSignatureFileChanged)
    EVT_CHECKBOX(CVerifyfileDlg::ID_DETACHED, CVerifyfileDlg::OnDetachedClick)
    EVT_FILEPICKER_CHANGED(CVerifyfileDlg::ID_SIGNED_FILE, CVerifyfileDlg::OnSignedFileChanged)
    EVT_BUTTON(wxID_CLOSE, CVerifyfileDlg::OnCloseClick)
    EVT_BUTTON(CVerifyfileDlg::ID_VERIFY, CVerifyfileDlg::OnVerifyClick)
wxEND_EVENT_TABLE()

namespace {

// Used when no custom bundle is chosen and this file exists; otherwise CaBundle returns the
// program's own ca-certificates.crt resource path.
const char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// An empty picker gives a wxFileName whose full path is empty, which the callers test for.
wxFileName GetPickerFileName(const wxFilePickerCtrl* picker) {
    return wxFileName(picker->GetPath());
}

std::string FullPath(const wxFilePickerCtrl* picker) {
    // fn_str converts the path to the file system's encoding for the job's std::string fields.
    return std::string(GetPickerFileName(picker).GetFullPath().fn_str());
}

// All three pickers open existing files only; on Verify, the CA bundle and signed-file paths are
// checked again, because the user can also type them.
wxFilePickerCtrl* AddPicker(wxWindow* parent, int id, const wxString& wildcard) {
    return new wxFilePickerCtrl(parent, id, wxEmptyString, wxEmptyString, wildcard,
                                wxDefaultPosition, wxDefaultSize,
                                wxFLP_OPEN | wxFLP_FILE_MUST_EXIST);
}

}  // namespace

CVerifyfileDlg::CVerifyfileDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                               const wxPoint& pos, const wxSize& size, long style)
    : CVerifyfileDlg() {
    Create(parent, id, caption, pos, size, style);
}

void CVerifyfileDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    const int cell = wxALIGN_CENTER_VERTICAL | wxALL;
    wxFlexGridSizer* grid = nullptr;
    // AddGridBox sets grid to the grid inside the new box; the same variable is reused for the
    // files box below.
    wxStaticBox* options = AddGridBox(column, _("Verification Options:"), grid);
    m_customCACheck = new wxCheckBox(options, ID_CUSTOM_CA, _("Use custom CA certificate bundle"));
    grid->Add(m_customCACheck, 0, cell, 5);
    grid->Add(5, 5, 0, cell, 5);
    grid->Add(new wxStaticText(options, wxID_STATIC, _("CA Certificate Bundle:")), 0, cell, 5);
    m_caBundlePicker = AddPicker(options, ID_CA_BUNDLE, _("PEM Files (*.pem;*.crt)|*.pem;*.crt"));
    m_caBundlePicker->SetMinSize(wxSize(400, -1));
    // Stays disabled until Use custom CA is ticked (OnCustomCAClick).
    m_caBundlePicker->Enable(false);
    grid->Add(m_caBundlePicker, 1, wxEXPAND | cell, 5);
    m_selfSignedCheck =
        new wxCheckBox(options, ID_SELF_SIGNED, _("Accept self signed sertificates"));
    grid->Add(m_selfSignedCheck, 0, cell, 5);

    wxStaticBox* files = AddGridBox(column, _("Files:"), grid);
    grid->Add(new wxStaticText(files, wxID_STATIC, _("Signature file:")), 0, cell, 5);
    m_signaturePicker = AddPicker(files, ID_SIGNATURE, _("S-MIME Files (*.p7m;*.p7s)|*.p7m;*.p7s"));
    grid->Add(m_signaturePicker, 1, wxEXPAND | cell, 5);
    grid->Add(5, 5, 0, cell, 5);
    m_detachedCheck = new wxCheckBox(files, ID_DETACHED, _("This is a detached signature (.p7s)"));
    grid->Add(m_detachedCheck, 0, cell, 5);
    grid->Add(new wxStaticText(files, wxID_STATIC, _("Signed file:")), 0, cell, 5);
    m_signedFilePicker = AddPicker(files, ID_SIGNED_FILE, wxEmptyString);
    // Enabled only while the detached box is ticked (OnDetachedClick, UpdateFromSignatureFile).
    m_signedFilePicker->Enable(false);
    grid->Add(m_signedFilePicker, 1, wxEXPAND | cell, 5);

    // The Verify button is kept so that UpdateFromSignatureFile can enable it once a signature is
    // chosen.
    m_verifyButton = AddCloseRow(column, ID_VERIFY, _("Verify"));
}

void CVerifyfileDlg::UpdateFromSignatureFile() {
    m_verifyButton->Enable(true);
    const wxFileName signature = GetPickerFileName(m_signaturePicker);
    // Example: for /tmp/doc.pdf.p7s (or .P7S, since the case is ignored) the signed file proposed
    // is /tmp/doc.pdf, the path up to the last dot. Any other extension clears both the detached
    // box and the signed path.
    if (signature.GetExt().Lower() == "p7s") {
        m_detachedCheck->SetValue(true);
        const wxString full = signature.GetFullPath();
        m_signedFilePicker->SetPath(wxFileName(full.Mid(0, full.rfind('.'))).GetFullPath());
    } else {
        m_detachedCheck->SetValue(false);
        m_signedFilePicker->SetPath(wxEmptyString);
    }
    // The picker follows the box just set, so a .p7s signature always unlocks the signed-file
    // picker.
    m_signedFilePicker->Enable(m_detachedCheck->GetValue());
}

void CVerifyfileDlg::OnCustomCAClick(wxCommandEvent&) {
    m_caBundlePicker->Enable(m_customCACheck->GetValue());
}

void CVerifyfileDlg::OnSignatureFileChanged(wxFileDirPickerEvent&) {
    UpdateFromSignatureFile();
}

void CVerifyfileDlg::OnDetachedClick(wxCommandEvent&) {
    m_signedFilePicker->Enable(m_detachedCheck->GetValue());
}

void CVerifyfileDlg::OnSignedFileChanged(wxFileDirPickerEvent&) {}

void CVerifyfileDlg::OnCloseClick(wxCommandEvent&) {
    EndModal(wxID_CLOSE);
}

wxString CVerifyfileDlg::CaBundle() {
    if (!m_customCACheck->GetValue()) {
        // Without a custom bundle, the system file is used when it exists; otherwise the resource
        // path is returned as it is.
        if (wxFileName::Exists(kSystemCaBundle, wxFILE_EXISTS_ANY))
            return kSystemCaBundle;
        return ResourcePath("ca-certificates.crt");
    }
    const wxFileName chosen = GetPickerFileName(m_caBundlePicker);
    // An empty or missing choice shows the error here and returns empty, which OnVerifyClick takes
    // as a stop.
    if (chosen.GetFullPath().empty() || !chosen.Exists(wxFILE_EXISTS_ANY)) {
        ShowErrorBox(this, _("CA bundle file is invalid."));
        return wxString();
    }
    return chosen.GetFullPath();
}

void CVerifyfileDlg::OnVerifyClick(wxCommandEvent&) {
    const wxString caBundle = CaBundle();
    if (caBundle.empty())
        return;
    const bool detached = m_detachedCheck->GetValue();
    const wxFileName signedFile = GetPickerFileName(m_signedFilePicker);
    // Only a detached signature needs the signed file; for an enveloping one, the picker's path,
    // usually empty, is still passed as dataFile.
    if (detached && (signedFile.GetFullPath().empty() || !signedFile.Exists(wxFILE_EXISTS_ANY))) {
        ShowErrorBox(this, _("A detached signature requires the signed file to be specified."));
        return;
    }
    VerifyFileJob job;
    job.caFile = std::string(caBundle.fn_str());
    job.signatureFile = FullPath(m_signaturePicker);
    job.dataFile = FullPath(m_signedFilePicker);
    job.detached = detached;
    // Any extension but txt, whatever its case, counts as binary; an empty path has no extension,
    // so it is binary too.
    job.binary = signedFile.GetExt().Lower() != "txt";
    job.allowSelfSigned = m_selfSignedCheck->GetValue();
    const JobOutcome<Verification> outcome =
        RunJob(this, _("Please wait while the signature is verified..."), std::move(job),
               JobCancel::Offered);
    if (outcome.quiet())
        return;
    // A finished job whose result ShowVerification reports ends here; anything else falls through
    // to the error box.
    if (outcome.done() && ShowVerification(outcome.result))
        return;
    const wxString error = DetailOrLogNote(outcome.Reason(outcome.result.answer.error));
    ShowErrorBox(this, wxString::Format(_("Failed to verify: \n%s\n"), error));
}

bool CVerifyfileDlg::ShowVerification(const Verification& found) {
    // This is checked before the return code, so embedded content that differs from the chosen
    // file is reported on its own even when rv is not CKR_OK.
    if (found.embedded == EmbeddedContent::DiffersFromFile) {
        ShowErrorBox(this, _("This is not a detached signature: the signature file holds the "
                             "signed content itself, and that content is not the signed file."));
        return true;
    }
    if (found.answer.rv != CKR_OK)  // a file that could not be read says so here
        return false;
    // Verified: the report lists the signers, with a note added when the embedded content equals
    // the signed file.
    wxString report = SignerReport(found.signers);
    if (found.embedded == EmbeddedContent::SameAsFile)
        report += "\n" + wxString(_("The signature file holds the signed content itself; it "
                                    "equals the signed file."));
    ShowInfoBox(this, report, _("Signature Verified"));
    return true;
}
