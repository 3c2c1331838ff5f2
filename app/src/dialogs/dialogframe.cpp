#include "dialogframe.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>

bool CDialogFrame::CreateFrame(wxWindow* parent, wxWindowID id, const wxString& caption,
                               const wxPoint& pos, const wxSize& size, long style,
                               long extraStyle, bool fitToSizer) {
    SetExtraStyle(extraStyle);
    wxDialog::Create(parent, id, caption, pos, size, style);
    CreateControls();
    if (fitToSizer && GetSizer() != nullptr)
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

void CDialogFrame::AddOkCancelRow(wxBoxSizer* column) {
    column->Add(new wxStaticLine(this, wxID_STATIC, wxDefaultPosition, wxDefaultSize,
                                 wxLI_HORIZONTAL),
                0, wxEXPAND | wxALL, 5);
    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}
