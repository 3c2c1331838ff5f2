#include "formrows.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxFlexGridSizer* NewFormGrid() {
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(1);
    return grid;
}

wxStaticText* AddFormRow(wxFlexGridSizer* grid, const wxString& caption, wxWindow* control,
                         bool expand) {
    auto* label = new wxStaticText(control->GetParent(), wxID_STATIC, caption);
    grid->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(control, 0, (expand ? wxEXPAND : 0) | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return label;
}

wxTextCtrl* AddTextRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& caption, int id,
                       long style, wxString* value, wxStaticText** captionOut) {
    auto* field = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                 wxTextValidator(style, value));
    wxStaticText* label = AddFormRow(grid, caption, field);
    if (captionOut != nullptr)
        *captionOut = label;
    return field;
}

wxCheckBox* AddCheckRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& caption, int id,
                        bool ticked) {
    auto* box = new wxCheckBox(parent, id, wxEmptyString);
    box->SetValue(ticked);
    AddFormRow(grid, caption, box, false);
    return box;
}

KeyAttributeRows AddKeyAttributeRows(wxWindow* parent, wxFlexGridSizer* grid, wxString* label,
                                     wxString* id) {
    constexpr long kLettersAndDigits = wxFILTER_EMPTY | wxFILTER_ALPHANUMERIC;
    KeyAttributeRows rows{};
    rows.label = AddTextRow(parent, grid, _("Key label:"), 10001, kLettersAndDigits, label,
                            &rows.labelCaption);
    rows.label->SetMaxLength(32);
    rows.id = AddTextRow(parent, grid, _("Key ID:"), 10003, kLettersAndDigits, id);
    rows.isPrivate = AddCheckRow(parent, grid, _("Private"), 10004, true);
    rows.extractable = AddCheckRow(parent, grid, _("Extractable"), 10005, false);
    return rows;
}
