// The frame under every dialog of the program: the creation sequence (extra styles, window,
// controls, size hints, centring) and the standard button row. Each dialog adds only its
// own controls, members and handlers; message boxes and password prompts come from
// messageboxes.h.
//
// A dialog's full constructor calls Create, which calls the dialog's CreateControls. Callers
// construct a dialog on their stack, set its input members, call ShowModal and read its
// output members after wxID_OK.
#pragma once

#include <wx/dialog.h>

class wxBoxSizer;
class wxButton;
class wxFlexGridSizer;
class wxStaticBox;

// Validation and data transfer reach controls inside boxes and panels, and command events
// of the dialog's controls stay in the dialog.
constexpr long kDialogExtraStyle = wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_BLOCK_EVENTS;

// The window styles of the dialogs: a resizable dialog, and one with a close box too.
constexpr long kDialogStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxTAB_TRAVERSAL;
constexpr long kClosableDialogStyle = kDialogStyle | wxCLOSE_BOX;

// The id every dialog of the program is created with.
constexpr wxWindowID kDialogId = 10000;

class CDialogFrame : public wxDialog {
public:
    // The second phase of construction: sets the dialog's extra styles, creates the window,
    // calls CreateControls, lets the sizer set the size hints (unless the dialog keeps the
    // size it is given) and centres the dialog. Always true.
    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    // Shows the dialog fitted to its contents as they are now (unless it keeps the size it
    // is given) and centred on its parent.
    int ShowModal() override;

protected:
    explicit CDialogFrame(long extraStyle = kDialogExtraStyle, bool fitToSizer = true)
        : m_extraStyle(extraStyle), m_fitToSizer(fitToSizer) {}
    virtual void CreateControls() = 0;

    // Appends a box captioned `caption` that holds `grid`, two columns of which the second
    // grows; the box is the parent of the controls put in it.
    wxStaticBox* AddGridBox(wxBoxSizer* column, const wxString& caption, wxFlexGridSizer*& grid);
    // Appends a horizontal line and the centred "&OK" / "&Cancel" row to `column`; "&OK" is
    // the default button (Enter), "&Cancel" the escape button.
    void AddOkCancelRow(wxBoxSizer* column);
    // Appends a horizontal line and the centred "&OK" button alone, which both Enter and
    // Escape press.
    void AddOkRow(wxBoxSizer* column);
    // Appends a horizontal line and the centred row of "&Close" and the dialog's own action
    // button `actionId`, which is the default button and starts disabled; returns it.
    // "&Close" is the escape button.
    wxButton* AddCloseRow(wxBoxSizer* column, int actionId, const wxString& actionLabel);

private:
    const long m_extraStyle;
    const bool m_fitToSizer;

    // Every dialog's class information and event table name this frame as their base, so
    // that whatever the frame handles reaches each dialog.
    wxDECLARE_ABSTRACT_CLASS(CDialogFrame);
};
