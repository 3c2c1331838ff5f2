// The signature verification dialog: a CMS signature file (enveloping .p7m or detached .p7s
// with the file it signs), checked against the system's CA bundle or one of the user's
// choice, off the window thread under the progress dialog (whose Cancel stops it); a
// successful check lists the signers. It does not touch the token.
#pragma once

#include "dialogframe.h"
#include "filejobs.h"

class wxButton;
class wxCheckBox;
class wxFileDirPickerEvent;
class wxFilePickerCtrl;

class CVerifyfileDlg : public CDialogFrame {
public:
    enum {
        ID_VERIFY = 10001,
        ID_SIGNATURE = 10002,
        ID_DETACHED = 10003,
        ID_CA_BUNDLE = 10004,
        ID_SELF_SIGNED = 10005,
        ID_CUSTOM_CA = 10006,
        ID_SIGNED_FILE = 10010,
    };

    CVerifyfileDlg() : CDialogFrame(wxWS_EX_BLOCK_EVENTS) {}
    CVerifyfileDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(600, 300),
                   long style = kDialogStyle);

    // Follows the signature file: enables Verify; a ".p7s" signature is taken as detached
    // and proposes the signed file beside it (its name without the extension).
    void UpdateFromSignatureFile();

    wxCheckBox* m_customCACheck = nullptr;
    wxFilePickerCtrl* m_caBundlePicker = nullptr;
    wxCheckBox* m_selfSignedCheck = nullptr;
    wxFilePickerCtrl* m_signaturePicker = nullptr;  // the opener of a file event sets it
    wxCheckBox* m_detachedCheck = nullptr;
    wxFilePickerCtrl* m_signedFilePicker = nullptr;
    wxButton* m_verifyButton = nullptr;

protected:
    void CreateControls() override;

private:
    // The CA bundle the user chose, or the system's; empty (after saying why) when the
    // chosen one does not exist.
    wxString CaBundle();
    // Tells what the verification found, when it was verified or holds content of its own
    // that is not the signed file's; false when it failed otherwise.
    bool ShowVerification(const Verification& found);

    void OnCustomCAClick(wxCommandEvent& event);
    void OnSignatureFileChanged(wxFileDirPickerEvent& event);
    void OnDetachedClick(wxCommandEvent& event);
    void OnSignedFileChanged(wxFileDirPickerEvent& event);
    void OnCloseClick(wxCommandEvent& event);
    void OnVerifyClick(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(CVerifyfileDlg);
    wxDECLARE_EVENT_TABLE();
};
