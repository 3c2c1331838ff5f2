/*
 * Builds the AES key form and, when OK is accepted, copies the chosen size and the two flags into
 * members, while the validators fill m_label and m_id.
 */
#include "generatesymmetrickeydlg.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CGenerateSymmetricKeyDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CGenerateSymmetricKeyDlg, CDialogFrame)
    EVT_BUTTON(wxID_OK, CGenerateSymmetricKeyDlg::OnOK)
wxEND_EVENT_TABLE()

CGenerateSymmetricKeyDlg::CGenerateSymmetricKeyDlg(wxWindow* parent, wxWindowID id,
                                                   const wxString& caption, const wxPoint& pos,
                                                   const wxSize& size, long style)
    : CGenerateSymmetricKeyDlg() {
    // The delegating constructor gives the frame only wxWS_EX_BLOCK_EVENTS. Validation still
    // reaches each field with a validator, since each is created as a direct child of the dialog.
    Create(parent, id, caption, pos, size, style);
}

void CGenerateSymmetricKeyDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    column->Add(new wxStaticText(this, wxID_STATIC,
                                 _("Please specify the key size, label, ID and attributes to "
                                   "use.")),
                1, wxEXPAND | wxALL, 5);
    wxFlexGridSizer* grid = NewFormGrid();
    column->Add(grid, 0, wxEXPAND | wxALL, 5);

    // OnOK parses the chosen text as a number, so the entries must stay digits: "256" becomes 256.
    const wxString sizes[] = {_("128"), _("256")};
    m_keySizeCtrl =
        new wxChoice(this, ID_KEY_SIZE, wxDefaultPosition, wxDefaultSize, WXSIZEOF(sizes), sizes);
    m_keySizeCtrl->SetStringSelection(_("256"));
    AddFormRow(grid, _("Key size (bits):"), m_keySizeCtrl);
    const KeyAttributeRows rows = AddKeyAttributeRows(this, grid, &m_label, &m_id);
    m_labelCaption = rows.labelCaption;
    m_labelCtrl = rows.label;
    m_idCtrl = rows.id;
    m_privateCtrl = rows.isPrivate;
    m_extractableCtrl = rows.extractable;
    AddOkCancelRow(column);
}

void CGenerateSymmetricKeyDlg::OnOK(wxCommandEvent&) {
    // Validation and transfer happen here before the rest is read; any refusal keeps the dialog
    // open.
    if (!Validate() || !TransferDataFromWindow())
        return;
    m_keySizeCtrl->GetStringSelection().ToULong(&m_keySize, 10);
    m_private = m_privateCtrl->GetValue();
    m_extractable = m_extractableCtrl->GetValue();
    EndModal(wxID_OK);
}
