/*
 * Builds a form with an introduction and two required letters-and-digits fields whose validators
 * move the text into m_label and m_id. The caller reads both strings after ShowModal returns
 * wxID_OK.
 */
#include "objectidentitydlg.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CObjectIdentityDlg, CDialogFrame);

CObjectIdentityDlg::CObjectIdentityDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                       const wxPoint& pos, const wxSize& size, long style) {
    Create(parent, id, caption, pos, size, style);
}

void CObjectIdentityDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    m_introText = new wxStaticText(this, wxID_STATIC,
                                   _("Provide the label and ID for the X509 certificate. The ID "
                                     "should match the key ID."));
    // The introduction wraps at 350 pixels to stay within the dialog's width.
    m_introText->Wrap(350);
    column->Add(m_introText, 0, wxEXPAND | wxALL, 5);
    wxFlexGridSizer* grid = NewFormGrid();
    column->Add(grid, 0, wxEXPAND | wxALL, 5);
    constexpr long kLettersAndDigits = wxFILTER_EMPTY | wxFILTER_ALPHANUMERIC;
    m_labelCtrl = AddTextRow(this, grid, _("Label:"), ID_LABEL, kLettersAndDigits, &m_label);
    // LimitTextLength gets the same filter and target as the row, with 32 as the limit that also
    // fills the too-long message.
    LimitTextLength(m_labelCtrl, kLettersAndDigits, &m_label, 32,
                    _("The label is too long - the maximum length is %d"));
    m_idCtrl = AddTextRow(this, grid, _("ID:"), ID_OBJECT_ID, kLettersAndDigits, &m_id);
    LimitTextLength(m_idCtrl, kLettersAndDigits, &m_id, 32,
                    _("The ID is too long - the maximum length is %d"));
    AddOkCancelRow(column);
}
