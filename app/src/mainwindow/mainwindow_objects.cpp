// The main window's commands for the token's objects: importing a certificate from a file,
// and the object browser.
#include "mainwindow.h"

#include <exception>
#include <functional>
#include <string>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/stattext.h>

#include "cryptoutils.h"
#include "failuretext.h"
#include "messageboxes.h"
#include "objectbrowserdlg.h"
#include "objectidentitydlg.h"
#include "programlog.h"
#include "tneutil/utf8.h"
#include "uiseams.h"

namespace {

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

void CMainWindow::OnImportCertMiClick(wxCommandEvent&) {
    if (!RequireDevice())
        return;
    CObjectIdentityDlg dialog(this, kDialogId, _("Object Identity"));
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString path = ChooseFile(this, _("Select the certificate PEM file"),
                                     "PEM files (*.pem;*.crt)|*.pem;*.crt", wxFD_OPEN);
    if (path.empty() || !ConfirmSelectedDevice())
        return;
    const std::string id = dialog.m_id.utf8_string();
    std::string error;
    const CK_RV rv = RunImport(error, [&](CryptoUtils& crypto) {
        return crypto.ImportCertificate(error, GetSelectedSlot(), dialog.m_label.utf8_string(),
                                        reinterpret_cast<const unsigned char*>(id.data()),
                                        id.size(), FilePath(path));
    });
    ReportImport(rv, error, path);
}

void CMainWindow::OnBrowseObjectsMiClick(wxCommandEvent&) {
    if (!CheckDeviceReady() || GetUserPassword(this).empty())
        return;
    CObjectBrowserDlg dialog(*this, this, kDialogId, _("Object browser"));
    dialog.ShowModal();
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
