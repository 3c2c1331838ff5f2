/*
 * Implements the file-signing dialog. The caller calls ListCertificates before showing it. That
 * call gets the user password, fills the certificate choice and the ID and DER vectors in one
 * order, and enables the file pickers. Picking a source turns on Sign and proposes a destination
 * of the source name plus .p7s or .p7m, which is proposed again when the detached box changes.
 * Sign checks the selection, the destination, the enveloping size limit, overwriting, the password
 * and whether the module is busy. It then runs a SignFileJob built from the controls through
 * RunJob with Cancel offered, and reports success or the failure with the password state.
 */
#include "signfiledlg.h"

#include <sys/stat.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filename.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "cryptoutils.h"
#include "device_module.h"
#include "failuretext.h"
#include "jobrunner.h"
#include "messageboxes.h"
#include "programlog.h"
#include "resources.h"
#include "tneutil/utf8.h"
#include "uiseams.h"

wxIMPLEMENT_CLASS(CSignfileDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CSignfileDlg, CDialogFrame)
    EVT_CHOICE(CSignfileDlg::ID_CERTIFICATE, CSignfileDlg::OnCertificateSelected)
    EVT_FILEPICKER_CHANGED(CSignfileDlg::ID_SOURCE, CSignfileDlg::OnSourceFileChanged)
    EVT_CHECKBOX(CSignfileDlg::ID_DETACHED, CSignfileDlg::OnDetachedClick)
    EVT_FILEPICKER_CHANGED(CSignfileDlg::ID_DESTINATION, CSignfileDlg::OnDestinationFileChanged)
    EVT_BUTTON(wxID_CLOSE, CSignfileDlg::OnCloseClick)
    EVT_BUTTON(CSignfileDlg::ID_SIGN, CSignfileDlg::OnSignClick)
wxEND_EVENT_TABLE()

namespace {

// libp11's OpenSSL engine, as the resources directory holds it.
std::string EngineFile() {
    return FilePath(ResourcePath("pkcs11.dll"));
}

std::string FullPath(const wxFilePickerCtrl* picker) {
    // wxFileName turns the picker's path into its full form, and fn_str converts it with the
    // file-name encoding, so the source and destination reach the job as narrow strings.
    return std::string(wxFileName(picker->GetPath()).GetFullPath().fn_str());
}

// Refused before the signing starts on the device: an enveloping signature of the file could
// not be verified.
bool BeyondEnvelopingLimit(const std::string& source) {
    // Only an existing regular file larger than MaxEnvelopedFileSize counts. A path stat cannot
    // read, a directory or a special file gives false, so the signing goes ahead and the job meets
    // that path itself.
    struct stat st;
    return ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) > MaxEnvelopedFileSize();
}

}  // namespace

CSignfileDlg::CSignfileDlg(ISelectedDevice& device, wxWindow* parent, wxWindowID id,
                           const wxString& caption, const wxPoint& pos, const wxSize& size,
                           long style)
    : CDialogFrame(wxWS_EX_BLOCK_EVENTS), m_device(device) {
    Create(parent, id, caption, pos, size, style);
}

void CSignfileDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    const int cell = wxALIGN_CENTER_VERTICAL | wxALL;

    wxFlexGridSizer* grid = nullptr;
    wxStaticBox* signing = AddGridBox(column, _("Signing with:"), grid);
    grid->Add(new wxStaticText(signing, wxID_STATIC, _("Select Certificate:")), 0, cell, 5);
    m_certificateCtrl = new wxChoice(signing, ID_CERTIFICATE, wxDefaultPosition, wxSize(200, -1));
    grid->Add(m_certificateCtrl, 0, cell, 5);

    wxStaticBox* files = AddGridBox(column, _("Files:"), grid);
    grid->Add(new wxStaticText(files, wxID_STATIC, _("Source:")), 0, cell, 5);
    m_sourcePicker =
        new wxFilePickerCtrl(files, ID_SOURCE, wxEmptyString, wxEmptyString, wxEmptyString,
                             wxDefaultPosition, wxDefaultSize, wxFLP_OPEN | wxFLP_FILE_MUST_EXIST);
    m_sourcePicker->SetMinSize(wxSize(600, -1));
    // Both pickers start disabled; EnableFilePickers turns them on once ListCertificates has
    // filled the choice and selected a certificate.
    m_sourcePicker->Enable(false);
    grid->Add(m_sourcePicker, 1, wxEXPAND | cell, 5);
    // A 5x5 spacer takes the label cell of this row, so the detached check box lines up under the
    // source picker.
    grid->Add(5, 5, 0, cell, 5);
    m_detachedCheck = new wxCheckBox(files, ID_DETACHED, _("Create a detached signature (.p7s)"));
    // Detached is the default, so the first proposed destination ends in .p7s.
    m_detachedCheck->SetValue(true);
    grid->Add(m_detachedCheck, 0, cell, 5);
    grid->Add(new wxStaticText(files, wxID_STATIC, _("Destination:")), 0, cell, 5);
    m_destinationPicker =
        new wxFilePickerCtrl(files, ID_DESTINATION, wxEmptyString, wxEmptyString, wxEmptyString,
                             wxDefaultPosition, wxDefaultSize,
                             wxFLP_SAVE | wxFLP_OVERWRITE_PROMPT | wxFLP_USE_TEXTCTRL);
    m_destinationPicker->Enable(false);
    grid->Add(m_destinationPicker, 1, wxEXPAND | cell, 5);

    // OnSourceFileChanged enables this button once a source file has been picked.
    m_signButton = AddCloseRow(column, ID_SIGN, _("Sign"));
}

wxString CSignfileDlg::GetSignatureExtension(bool detached) {
    return detached ? ".p7s" : ".p7m";
}

void CSignfileDlg::ProposeDestination() {
    // The extension is added to the full name, not put in place of it: source C:\docs\a.pdf gives
    // C:\docs\a.pdf.p7s when detached is checked and C:\docs\a.pdf.p7m when it is not.
    const wxString source = wxFileName(m_sourcePicker->GetPath()).GetFullPath();
    m_destinationPicker->SetPath(
        wxFileName(source + GetSignatureExtension(m_detachedCheck->GetValue())).GetFullPath());
}

bool CSignfileDlg::ListCertificates() {
    wxWindow* opener = GetParent();
    // The dialog is not shown yet, so any password prompt and every error box here go over the
    // parent window.
    const std::string& password = m_device.GetUserPassword(opener);
    if (password.empty())
        return false;  // the main window has said why
    std::vector<ObjectRow> certificates;
    std::string error;
    const CK_RV rv =
        CryptoUtils(ProgramLog())
            .ListCertificates(error, m_device.GetSelectedSlot(), password, certificates);
    if (rv != CKR_OK) {
        // The failure code goes to the device before the message is built, so WithPasswordState
        // describes the password state after the device has reacted to rv.
        m_device.ForgetRefusedPassword(rv);
        const wxString failure =
            wxString::Format(_("Failed to enumerate device certificates: \n%s\n"),
                             DetailOrLogNote(tneutil::DecodeUtf8(error)));
        ShowErrorBox(opener, WithPasswordState(failure, m_device.GetSelectedSlot(), CKU_USER, rv));
        return false;
    }
    if (certificates.empty()) {
        ShowErrorBox(opener, _("No valid certificates found on device."));
        return false;
    }
    // The choice and both vectors grow in one loop, so choice entry i, m_certificateIds[i] and
    // m_certificateValues[i] always describe the same certificate; OnSignClick and SignJob index
    // by that position.
    for (const ObjectRow& certificate : certificates) {
        m_certificateIds.emplace_back(certificate.id.begin(), certificate.id.end());
        m_certificateValues.emplace_back(certificate.value.begin(), certificate.value.end());
        m_certificateCtrl->Append(
            tneutil::ShowableUtf8(certificate.label, tneutil::LineBreaks::Escaped));
    }
    // Selecting from code sends no EVT_CHOICE, so OnCertificateSelected does not run and the
    // pickers are enabled by the explicit call below.
    m_certificateCtrl->SetSelection(0);
    EnableFilePickers();
    return true;
}

void CSignfileDlg::EnableFilePickers() {
    m_sourcePicker->Enable(true);
    m_destinationPicker->Enable(true);
}

void CSignfileDlg::OnCertificateSelected(wxCommandEvent&) {
    EnableFilePickers();
}

void CSignfileDlg::OnSourceFileChanged(wxFileDirPickerEvent&) {
    m_signButton->Enable(true);
    ProposeDestination();
}

void CSignfileDlg::OnDetachedClick(wxCommandEvent&) {
    if (wxFileName::FileExists(m_sourcePicker->GetPath()))
        ProposeDestination();
}

void CSignfileDlg::OnDestinationFileChanged(wxFileDirPickerEvent&) {}

void CSignfileDlg::OnCloseClick(wxCommandEvent&) {
    EndModal(wxID_CLOSE);
}

void CSignfileDlg::OnSignClick(wxCommandEvent&) {
    const int selected = m_certificateCtrl->GetSelection();
    // The selection must be valid in both vectors before SignJob indexes them; with no selection
    // or an index out of range, the click does nothing.
    if (selected == wxNOT_FOUND || static_cast<size_t>(selected) >= m_certificateIds.size() ||
        static_cast<size_t>(selected) >= m_certificateValues.size())
        return;
    if (m_destinationPicker->GetPath().empty()) {
        ShowErrorBox(this, _("Please choose the destination file."));
        return;
    }
    // Only an enveloping (.p7m) signature is limited by size. A detached signature of the same
    // large file passes this check.
    if (!m_detachedCheck->GetValue() && BeyondEnvelopingLimit(FullPath(m_sourcePicker))) {
        ShowErrorBox(this, wxString::Format(_("Failed to sign: \n%s\n"),
                                            wxString::FromUTF8(TooLargeToEnvelop())));
        return;
    }
    // wxFILE_EXISTS_ANY also matches directories and other entries, so any existing destination
    // needs confirmation; declining returns without signing.
    if (wxFileName::Exists(m_destinationPicker->GetPath(), wxFILE_EXISTS_ANY) &&
        !AskBeforeDestroying(this,
                             wxString(_("The destination file already exists.")) + "\n" +
                                 _("Do you want to overwrite it?"),
                             _("Overwrite file")))
        return;
    // The password is asked for again here rather than kept from ListCertificates, because a
    // failed attempt passes its code to ForgetRefusedPassword.
    const std::string& password = m_device.GetUserPassword(this);
    if (password.empty())
        return;  // the main window has said why
    // The engine initialises the module and finalises it when it is done, which would end
    // the sessions of any operation of the program that holds the module meanwhile.
    if (DeviceModule::InUse()) {
        ShowErrorBox(this, _("The device is in use by another operation."));
        return;
    }
    const JobOutcome<FileJobAnswer> signing =
        RunJob(this, _("Please wait while the file is signed..."),
               SignJob(password, static_cast<size_t>(selected)), JobCancel::Offered);
    if (signing.quiet())
        return;
    if (signing.done() && signing.result.rv == CKR_OK) {
        ShowInfoBox(this, _("Successfully signed the file."), _("Success"));
        return;
    }
    const wxString error = DetailOrLogNote(signing.Reason(signing.result.error));
    // When the job did not complete there is no token result to use, so CKR_FUNCTION_FAILED is
    // passed on. ForgetRefusedPassword and WithPasswordState then see a general failure code
    // instead of an answer from the token.
    const CK_RV rv = signing.done() ? signing.result.rv : CKR_FUNCTION_FAILED;
    m_device.ForgetRefusedPassword(rv);
    ShowErrorBox(this, WithPasswordState(wxString::Format(_("Failed to sign: \n%s\n"), error),
                                         m_device.GetSelectedSlot(), CKU_USER, rv));
}

SignFileJob CSignfileDlg::SignJob(const std::string& password, size_t certificate) const {
    SignFileJob job;
    // The engine drives the very module file the program loaded, so both see one device.
    job.engineFile = EngineFile();
    job.modulePath = DeviceModule::FilePath();
    job.slot = m_device.GetSelectedSlot();
    job.token = m_device.GetSelectedTokenInfo();
    job.password->value = password;  // the job wipes its copy
    // at() throws std::out_of_range for a bad index; OnSignClick has checked the index against
    // both vectors before calling.
    job.id = m_certificateIds.at(certificate);
    job.certificate = m_certificateValues.at(certificate);
    job.source = FullPath(m_sourcePicker);
    job.destination = FullPath(m_destinationPicker);
    job.detached = m_detachedCheck->GetValue();
    return job;
}
