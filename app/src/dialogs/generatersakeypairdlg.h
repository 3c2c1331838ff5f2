// The form for a new RSA key pair in the token: modulus size, the label and ID that both
// keys receive, and whether the private key is private and extractable. It talks to no
// device; the caller reads the controls and the two strings after wxID_OK.
#pragma once

#include "dialogframe.h"

class wxCheckBox;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

class CGenerateKeyPairDlg : public CDialogFrame {
public:
    enum {
        ID_LABEL = 10001,
        ID_KEY_SIZE = 10002,
        ID_KEY_ID = 10003,
        ID_PRIVATE = 10004,
        ID_EXTRACTABLE = 10005
    };

    CGenerateKeyPairDlg() = default;
    CGenerateKeyPairDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                        const wxPoint& pos = wxDefaultPosition,
                        const wxSize& size = wxSize(400, 300), long style = kClosableDialogStyle);

    wxSpinCtrl* m_keySizeCtrl = nullptr;  // 1024 to 3072 bits
    wxStaticText* m_labelCaption = nullptr;
    wxTextCtrl* m_labelCtrl = nullptr;
    wxTextCtrl* m_idCtrl = nullptr;
    wxCheckBox* m_privateCtrl = nullptr;
    wxCheckBox* m_extractableCtrl = nullptr;
    wxString m_id;     // letters and digits, not empty
    wxString m_label;  // letters and digits, not empty, at most 32 characters

protected:
    void CreateControls() override;

    wxDECLARE_DYNAMIC_CLASS(CGenerateKeyPairDlg);
};
