/*
 * Lets the user pick a curve family, one of its key sizes, a label, an ID and two flags, and
 * writes them into members when OK is accepted. A kFamilies index is both the curve choice's
 * position and a CurveFamily value. Choosing a family refills the size list from the same row.
 * OnOK replaces the standard OK handling, runs the validators itself and refuses families that
 * DeviceMakesCurve rejects.
 */
#include "generateeckeypairdlg.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valtext.h>

#include "formrows.h"
#include "messageboxes.h"

wxIMPLEMENT_DYNAMIC_CLASS(CGenerateECKeyPairDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CGenerateECKeyPairDlg, CDialogFrame)
    EVT_CHOICE(CGenerateECKeyPairDlg::ID_CURVE, CGenerateECKeyPairDlg::OnCurveChoice)
    EVT_BUTTON(wxID_OK, CGenerateECKeyPairDlg::OnOK)
wxEND_EVENT_TABLE()

namespace {

// One row of the curve choice: a translatable name and up to five sizes as text, with unused
// places left null by aggregate initialisation.
struct Family {
    const char* name;
    const char* sizes[5];  // bits; unused places are null
};

// Indexed by CurveFamily.
const Family kFamilies[] = {
    {wxTRANSLATE("SEC1 FIPS 186 R1"), {"192", "224", "256", "384", "521"}},
    {wxTRANSLATE("SEC1 Koblitz K1"), {"192", "224", "256"}},
    {wxTRANSLATE("Brainpool R1"), {"256", "384", "512"}},
    {wxTRANSLATE("CURVE25519"), {"128"}},
    {wxTRANSLATE("CURVE448"), {"224"}},
};

}  // namespace

CGenerateECKeyPairDlg::CGenerateECKeyPairDlg(wxWindow* parent, wxWindowID id,
                                             const wxString& caption, const wxPoint& pos,
                                             const wxSize& size, long style) {
    Create(parent, id, caption, pos, size, style);
}

bool CGenerateECKeyPairDlg::DeviceMakesCurve(int family) {
    // True only for families 0 to 2.
    return family == SEC1_R1 || family == SEC1_K1 || family == BRAINPOOL_R1;
}

void CGenerateECKeyPairDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    column->Add(new wxStaticText(this, wxID_STATIC, _("Select the EC Key Pair Attributes")), 0,
                wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* note =
        new wxStaticText(this, wxID_STATIC, _("Note: these are the curves supported by the Qorv"));
    note->Wrap(400);
    column->Add(note, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    wxFlexGridSizer* grid = NewFormGrid();
    column->Add(grid, 0, wxEXPAND | wxALL, 5);

    m_curveCtrl = new wxChoice(this, ID_CURVE);
    for (const Family& family : kFamilies)
        m_curveCtrl->Append(wxGetTranslation(family.name));
    AddFormRow(grid, _("Select curve"), m_curveCtrl);
    m_keySizeCtrl = new wxChoice(this, ID_KEY_SIZE);
    AddFormRow(grid, _("Select bits"), m_keySizeCtrl);
    AddTextRow(this, grid, _("Key label"), ID_LABEL, wxFILTER_EMPTY, &m_label);
    AddTextRow(this, grid, _("Key ID"), ID_KEY_ID, kObjectIdRule, &m_id);
    m_privateCtrl = AddCheckRow(this, grid, _("Private"), ID_PRIVATE, true);
    m_extractableCtrl = AddCheckRow(this, grid, _("Extractable"), ID_EXTRACTABLE, false);
    AddOkCancelRow(column);

    // The size list is filled before the dialog is sized.
    m_curveCtrl->SetSelection(SEC1_R1);
    // SetSelection sends no event, so a synthetic one runs OnCurveChoice; Create sizes the dialog
    // only after CreateControls returns.
    wxCommandEvent chosen(wxEVT_CHOICE, ID_CURVE);
    chosen.SetEventObject(m_curveCtrl);
    GetEventHandler()->ProcessEvent(chosen);
}

void CGenerateECKeyPairDlg::OnCurveChoice(wxCommandEvent&) {
    const int family = m_curveCtrl->GetSelection();
    m_keySizeCtrl->Clear();
    // With no selection (wxNOT_FOUND) the size list stays empty. For Brainpool R1 (2) it gets 256,
    // 384 and 512, and 256 is selected.
    if (family < 0 || family >= static_cast<int>(WXSIZEOF(kFamilies)))
        return;
    for (const char* size : kFamilies[family].sizes) {
        if (size != nullptr)
            m_keySizeCtrl->Append(size);
    }
    m_keySizeCtrl->SetSelection(0);
}

void CGenerateECKeyPairDlg::OnOK(wxCommandEvent&) {
    if (!Validate() || !TransferDataFromWindow())
        return;
    const int family = m_curveCtrl->GetSelection();
    // A refused curve keeps the dialog open for another choice.
    if (!DeviceMakesCurve(family)) {
        ShowErrorBox(this, wxString::Format(_("The device cannot generate keys on the curve %s. "
                                              "Please choose another curve."),
                                            m_curveCtrl->GetStringSelection()));
        return;
    }
    // The size text parses in base 10, for example "384" to 384.
    m_keySizeCtrl->GetStringSelection().ToULong(&m_keySize, 10);
    m_private = m_privateCtrl->GetValue();
    m_extractable = m_extractableCtrl->GetValue();
    // The members change only after every check has passed.
    m_curveFamily = family;
    EndModal(wxID_OK);
}
