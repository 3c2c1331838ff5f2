// The form for the subject of a certificate request: common name, organisation, unit,
// state, locality, country code and e-mail address, and three key-usage boxes. It talks to
// no device. The caller may relabel the introduction and the e-mail note and hide the
// key-usage group before ShowModal; after wxID_OK it reads GetSubject, the e-mail address
// and the boxes.
#pragma once

#include "dialogframe.h"

class wxCheckBox;
class wxStaticBox;
class wxStaticText;
class wxTextCtrl;

class CRequestCertDlg : public CDialogFrame {
public:
    enum {
        ID_COMMON_NAME = 10001,
        ID_ORGANISATION = 10002,
        ID_COUNTRY = 10003,
        ID_EMAIL = 10004,
        ID_ORG_UNIT = 10005,
        ID_STATE = 10006,
        ID_LOCALITY = 10007,
        ID_DIGITAL_SIGNATURE = 10008,
        ID_CERT_SIGNING = 10009,
        ID_NON_REPUDIATION = 10010,
    };

    CRequestCertDlg() : CDialogFrame(wxWS_EX_BLOCK_EVENTS) {}
    CRequestCertDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                    long style = kClosableDialogStyle);

    // The subject of the entered fields; `error` receives what is wrong with them, empty
    // when nothing is (see ComposeSubject). Meaningful once the fields are transferred.
    wxString GetSubject(wxString& error) const;
    // The key-usage mask of the boxes: 1 digital signature, 2 certificate signing,
    // 4 non-repudiation.
    unsigned KeyUsageMask() const;

    wxStaticText* m_introText = nullptr;
    wxTextCtrl* m_cnCtrl = nullptr;
    wxTextCtrl* m_orgCtrl = nullptr;
    wxTextCtrl* m_countryCtrl = nullptr;
    wxTextCtrl* m_emailCtrl = nullptr;
    wxStaticBox* m_keyUsageBox = nullptr;  // "Key Usage Extensions", parent of the three boxes
    wxCheckBox* m_digitalSignatureCtrl = nullptr;
    wxCheckBox* m_certSigningCtrl = nullptr;
    wxCheckBox* m_nonRepudiationCtrl = nullptr;
    wxStaticText* m_emailNote = nullptr;
    wxString m_cn;
    wxString m_org;
    wxString m_country;
    wxString m_email;
    wxString m_orgUnit;
    wxString m_state;
    wxString m_locality;

protected:
    void CreateControls() override;

private:
    // Accepts the fields when the validators and the subject rules pass.
    void OnOK(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(CRequestCertDlg);
    wxDECLARE_EVENT_TABLE();
};
