// The form for a new EC key pair in the token: the curve family and the key size that the
// family offers, the label and ID that both keys receive, and whether the private key is
// private and extractable. It talks to no device; after wxID_OK the caller reads the
// members. The device cannot make keys on Curve25519 and Curve448: they are listed, and
// refused with a message that says so.
#pragma once

#include "dialogframe.h"

class wxCheckBox;
class wxChoice;

class CGenerateECKeyPairDlg : public CDialogFrame {
public:
    enum {
        ID_CURVE = 10001,
        ID_KEY_SIZE = 10002,
        ID_LABEL = 10003,
        ID_KEY_ID = 10004,
        ID_PRIVATE = 10005,
        ID_EXTRACTABLE = 10006
    };
    // The curve families, in the order of the curve choice.
    enum CurveFamily { SEC1_R1 = 0, SEC1_K1 = 1, BRAINPOOL_R1 = 2, CURVE25519 = 3, CURVE448 = 4 };

    CGenerateECKeyPairDlg() = default;
    CGenerateECKeyPairDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                          const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxSize(400, 300), long style = kClosableDialogStyle);

    // Whether the device can make keys of the family.
    static bool DeviceMakesCurve(int family);

    wxChoice* m_curveCtrl = nullptr;
    wxChoice* m_keySizeCtrl = nullptr;  // the sizes of the chosen family
    wxCheckBox* m_privateCtrl = nullptr;
    wxCheckBox* m_extractableCtrl = nullptr;
    wxString m_id;     // not empty
    wxString m_label;  // not empty
    // Written when OK is accepted.
    bool m_private = false;
    bool m_extractable = false;
    int m_curveFamily = 0;        // a CurveFamily
    unsigned long m_keySize = 0;  // bits

protected:
    void CreateControls() override;

private:
    // Fills the size choice with the chosen family's sizes and selects the first.
    void OnCurveChoice(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(CGenerateECKeyPairDlg);
    wxDECLARE_EVENT_TABLE();
};
