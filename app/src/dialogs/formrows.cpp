/*
 * Builds the caption-and-control rows of the key forms. NewFormGrid makes the grid, and the text,
 * check box and key attribute helpers each create a control and add it through AddFormRow. Text
 * fields carry validators that move their text into a caller's wxString at data transfer.
 * LimitTextLength swaps such a validator for one that also caps the length.
 */
#include "formrows.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxFlexGridSizer* NewFormGrid() {
    // Two columns with no gaps; only the field column takes extra width.
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(1);
    return grid;
}

wxStaticText* AddFormRow(wxFlexGridSizer* grid, const wxString& caption, wxWindow* control,
                         bool expand) {
    // The caption takes the control's parent, so inside a static box it is the box's child too.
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

namespace {

class LengthValidator : public wxTextValidator {
public:
    LengthValidator(long style, wxString* value, unsigned maxCharacters, const wxString& tooLong)
        : wxTextValidator(style, value), m_maxCharacters(maxCharacters), m_tooLong(tooLong) {}

    // wxWidgets keeps a clone of the validator; without this override the clone would be a plain
    // wxTextValidator and lose the length check.
    wxObject* Clone() const override { return new LengthValidator(*this); }

    // The style's checks come first, and only text they accept is measured. With a limit of 32, a
    // 33-character label gets "The key label is too long - the maximum length is 32".
    wxString IsValid(const wxString& text) const override {
        const wxString problem = wxTextValidator::IsValid(text);
        if (problem.empty() && text.length() > m_maxCharacters)
            return wxString::Format(m_tooLong, static_cast<int>(m_maxCharacters));
        return problem;
    }

private:
    unsigned m_maxCharacters;
    wxString m_tooLong;
};

}  // namespace

void LimitTextLength(wxTextCtrl* field, long style, wxString* value, unsigned maxCharacters,
                     const wxString& tooLong) {
    // Replaces the validator AddTextRow gave the field, so the same style and value are passed
    // again.
    field->SetValidator(LengthValidator(style, value, maxCharacters, tooLong));
}

wxCheckBox* AddCheckRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& caption, int id,
                        bool ticked) {
    auto* box = new wxCheckBox(parent, id, wxEmptyString);
    box->SetValue(ticked);
    // The check box is not stretched across the column.
    AddFormRow(grid, caption, box, false);
    return box;
}

KeyAttributeRows AddKeyAttributeRows(wxWindow* parent, wxFlexGridSizer* grid, wxString* label,
                                     wxString* id) {
    constexpr long kLettersAndDigits = wxFILTER_EMPTY | wxFILTER_ALPHANUMERIC;
    KeyAttributeRows rows{};
    rows.label = AddTextRow(parent, grid, _("Key label:"), 10001, kLettersAndDigits, label,
                            &rows.labelCaption);
    // Only the label is capped; the ID has no length limit.
    LimitTextLength(rows.label, kLettersAndDigits, label, 32,
                    _("The key label is too long - the maximum length is %d"));
    rows.id = AddTextRow(parent, grid, _("Key ID:"), 10003, kLettersAndDigits, id);
    rows.isPrivate = AddCheckRow(parent, grid, _("Private"), 10004, true);
    rows.extractable = AddCheckRow(parent, grid, _("Extractable"), 10005, false);
    return rows;
}
