// The caption-and-field rows that the key and object dialogs are made of: a grid of two
// columns whose second one grows, one caption and one control to a row.
#pragma once

#include <wx/string.h>
#include <wx/valtext.h>

class wxCheckBox;
class wxFlexGridSizer;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

// What a field or a prompt takes as an object ID: any text but an empty one, kept as its
// UTF-8 bytes. The forms that make IDs of any character and every prompt that names an
// existing ID share it, so that any ID made can be named again.
constexpr long kObjectIdRule = wxFILTER_EMPTY;

// A new two-column grid; the caller adds it to its sizer.
wxFlexGridSizer* NewFormGrid();

// Adds the row `caption` | `control` to `grid` (the caption is made a sibling of the
// control); the control expands unless `expand` is false. Returns the caption.
wxStaticText* AddFormRow(wxFlexGridSizer* grid, const wxString& caption, wxWindow* control,
                         bool expand = true);

// Adds a text field of `id` in `parent` whose validator of `style` transfers it into
// `value`; `captionOut`, when given, receives the caption.
wxTextCtrl* AddTextRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& caption, int id,
                       long style, wxString* value, wxStaticText** captionOut = nullptr);

// Gives `field` a text validator of `style` on `value` that refuses, besides, a text of more
// than `maxCharacters` characters with `tooLong` (one %d, the limit). Unlike a field limit,
// which refuses a longer paste whole and silently, it lets the text in and says at OK what
// is wrong with it.
void LimitTextLength(wxTextCtrl* field, long style, wxString* value, unsigned maxCharacters,
                     const wxString& tooLong);

// Adds a check box of `id` in `parent`, without text of its own: the caption stands for it.
wxCheckBox* AddCheckRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& caption, int id,
                        bool ticked);

// The label, ID, Private and Extractable rows of the RSA and AES key forms (ids 10001,
// 10003, 10004, 10005): label and ID of letters and digits, the label at most 32
// characters; Private ticked, Extractable not.
struct KeyAttributeRows {
    wxStaticText* labelCaption;
    wxTextCtrl* label;
    wxTextCtrl* id;
    wxCheckBox* isPrivate;
    wxCheckBox* extractable;
};
KeyAttributeRows AddKeyAttributeRows(wxWindow* parent, wxFlexGridSizer* grid, wxString* label,
                                     wxString* id);
