// The form for a new AES key in the token: its size (128 or 256 bits), its label and ID,
// and whether it is private and extractable. It talks to no device; after wxID_OK the
// caller reads the members.
#pragma once

#include "dialogframe.h"

class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

class CGenerateSymmetricKeyDlg : public CDialogFrame {
public:
    enum {
        ID_LABEL = 10001,
        ID_KEY_SIZE = 10002,
        ID_KEY_ID = 10003,
        ID_PRIVATE = 10004,
        ID_EXTRACTABLE = 10005
    };

    CGenerateSymmetricKeyDlg() : CDialogFrame(wxWS_EX_BLOCK_EVENTS) {}
    CGenerateSymmetricKeyDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                             const wxPoint& pos = wxDefaultPosition,
                             const wxSize& size = wxSize(400, 300),
                             long style = kClosableDialogStyle);

    wxChoice* m_keySizeCtrl = nullptr;
    wxStaticText* m_labelCaption = nullptr;
    wxTextCtrl* m_labelCtrl = nullptr;
    wxTextCtrl* m_idCtrl = nullptr;
    wxCheckBox* m_privateCtrl = nullptr;
    wxCheckBox* m_extractableCtrl = nullptr;
    wxString m_id;     // letters and digits, not empty
    wxString m_label;  // letters and digits, not empty, at most 32 characters
    // Written when OK is accepted.
    bool m_private = false;
    bool m_extractable = false;
    unsigned long m_keySize = 0;  // 128 or 256

protected:
    void CreateControls() override;

private:
    void OnOK(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(CGenerateSymmetricKeyDlg);
    wxDECLARE_EVENT_TABLE();
};
