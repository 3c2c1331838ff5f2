// The form for the label and ID that an imported certificate or key receives on the token.
// It talks to no device; a caller may relabel the introduction before ShowModal and reads
// the two strings after wxID_OK.
#pragma once

#include "dialogframe.h"

class wxStaticText;
class wxTextCtrl;

class CObjectIdentityDlg : public CDialogFrame {
public:
    enum { ID_LABEL = 10001, ID_OBJECT_ID = 10002 };

    CObjectIdentityDlg() = default;
    CObjectIdentityDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                       const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxSize(400, 300), long style = kClosableDialogStyle);

    wxStaticText* m_introText = nullptr;
    wxTextCtrl* m_labelCtrl = nullptr;
    wxTextCtrl* m_idCtrl = nullptr;
    wxString m_id;     // letters and digits, not empty, at most 32 characters
    wxString m_label;  // letters and digits, not empty, at most 32 characters

protected:
    void CreateControls() override;

    wxDECLARE_DYNAMIC_CLASS(CObjectIdentityDlg);
};
