/*
 * Builds the RSA key pair form and leaves OK to wxDialog's default handling. That handling
 * validates the fields and transfers the label and ID into m_label and m_id before ending with
 * wxID_OK. The key size and flags stay in the controls for the caller to read.
 */
#include "generatersakeypairdlg.h"

#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include "formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CGenerateKeyPairDlg, CDialogFrame);

CGenerateKeyPairDlg::CGenerateKeyPairDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                         const wxPoint& pos, const wxSize& size, long style) {
    Create(parent, id, caption, pos, size, style);
}

void CGenerateKeyPairDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    column->Add(new wxStaticText(this, wxID_STATIC,
                                 _("Please specify the RSA key pair size, label, ID and "
                                   "attributes to use.")),
                1, wxEXPAND | wxALL, 5);
    wxFlexGridSizer* grid = NewFormGrid();
    column->Add(grid, 0, wxEXPAND | wxALL, 5);

    // The spin control holds 1024 to 3072 and starts at 1024.
    m_keySizeCtrl = new wxSpinCtrl(this, ID_KEY_SIZE, "1024", wxDefaultPosition, wxDefaultSize,
                                   wxSP_ARROW_KEYS, 1024, 3072, 1024);
    m_keySizeCtrl->SetToolTip(_("Key size must be a multiple of 8"));
    AddFormRow(grid, _("Key size (bits):"), m_keySizeCtrl);
    // The shared rows create the label, ID and flag controls with the ids that the enum repeats.
    const KeyAttributeRows rows = AddKeyAttributeRows(this, grid, &m_label, &m_id);
    m_labelCaption = rows.labelCaption;
    m_labelCtrl = rows.label;
    m_idCtrl = rows.id;
    m_privateCtrl = rows.isPrivate;
    m_extractableCtrl = rows.extractable;
    AddOkCancelRow(column);
}
