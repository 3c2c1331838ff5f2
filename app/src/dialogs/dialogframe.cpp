/*
 * Creates and shows the dialogs derived from CDialogFrame and adds their common button rows.
 * Create sets the extra style, builds the window, lets the subclass add its controls through
 * CreateControls, then fits and centres the dialog. ShowModal fits and centres it again, because
 * callers change texts and hide controls between the two calls. The row helpers put a separator
 * line and buttons at the foot of a vertical sizer, and AddGridBox adds a captioned two-column
 * grid.
 */
#include "dialogframe.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>

wxIMPLEMENT_ABSTRACT_CLASS(CDialogFrame, wxDialog);

bool CDialogFrame::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                          const wxPoint& pos, const wxSize& size, long style) {
    // Set before wxDialog::Create, so the window is created with it.
    SetExtraStyle(m_extraStyle);
    wxDialog::Create(parent, id, caption, pos, size, style);
    // The virtual call comes from Create rather than a constructor, after the base window exists,
    // so the subclass's override runs and its controls have a parent.
    CreateControls();
    // Size hints make the sizer's minimum the dialog's size and minimum; this is skipped when
    // fitting is off or no sizer was set.
    if (m_fitToSizer && GetSizer() != nullptr)
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

int CDialogFrame::ShowModal() {
    // Callers set texts and hide controls after Create: the dialog opens at the size its
    // contents have now, centred on its parent at that size.
    if (m_fitToSizer && GetSizer() != nullptr)
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return wxDialog::ShowModal();
}

namespace {

void AddLine(wxWindow* dialog, wxBoxSizer* column) {
    column->Add(new wxStaticLine(dialog, wxID_STATIC, wxDefaultPosition, wxDefaultSize,
                                 wxLI_HORIZONTAL),
                0, wxEXPAND | wxALL, 5);
}

// The "&OK" button, which Enter presses.
wxButton* NewOkButton(wxWindow* dialog) {
    auto* ok = new wxButton(dialog, wxID_OK, _("&OK"));
    // Makes this the button that Enter presses.
    ok->SetDefault();
    return ok;
}

}  // namespace

// Column 1 grows. The returned static box is the parent for the row controls, and the grid is
// handed back through the reference.
wxStaticBox* CDialogFrame::AddGridBox(wxBoxSizer* column, const wxString& caption,
                                      wxFlexGridSizer*& grid) {
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, caption);
    column->Add(box, 0, wxEXPAND | wxALL, 5);
    grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(1);
    box->Add(grid, 0, wxEXPAND | wxALL, 5);
    return box->GetStaticBox();
}

void CDialogFrame::AddOkCancelRow(wxBoxSizer* column) {
    AddLine(this, column);
    // wxStdDialogButtonSizer places OK and Cancel in the platform's order once Realize is called.
    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(NewOkButton(this));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

void CDialogFrame::AddOkRow(wxBoxSizer* column) {
    AddLine(this, column);
    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(NewOkButton(this));
    buttons->Realize();
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

wxButton* CDialogFrame::AddCloseRow(wxBoxSizer* column, int actionId, const wxString& actionLabel) {
    AddLine(this, column);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CLOSE, _("&Close")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                 5);
    // Escape closes the dialog through the Close button, since this row has no Cancel button.
    SetEscapeId(wxID_CLOSE);
    auto* action = new wxButton(this, actionId, actionLabel);
    // The action button is the default for Enter but starts disabled, and stays disabled until it
    // is enabled through the returned pointer.
    action->SetDefault();
    action->Enable(false);
    buttons->Add(action, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return action;
}
