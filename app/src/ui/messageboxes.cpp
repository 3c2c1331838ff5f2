#include "messageboxes.h"

#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "secrets.h"
#include "tneutil/utf8.h"

namespace {

int ShowBox(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
    wxMessageDialog box(parent, tneutil::SurfaceGuard(message), caption, style);
    box.Centre(wxBOTH);
    return box.ShowModal();
}

}  // namespace

void ShowErrorBox(wxWindow* parent, const wxString& message, long icon) {
    ShowBox(parent, message, _("Error"), icon | wxCENTRE);
}

void ShowSaveFailure(wxWindow* parent, const wxString& message, const std::string& reason) {
    ShowErrorBox(parent, message + "\n" + tneutil::ShowableUtf8(reason));
}

void ShowWarningBox(wxWindow* parent, const wxString& message, const wxString& caption) {
    ShowBox(parent, message, caption, wxICON_WARNING | wxCENTRE);
}

void ShowInfoBox(wxWindow* parent, const wxString& message, const wxString& caption) {
    ShowBox(parent, message, caption, wxICON_INFORMATION | wxCENTRE);
}

bool AskYesNo(wxWindow* parent, const wxString& message, const wxString& caption) {
    return ShowBox(parent, message, caption, wxYES_NO | wxCENTRE) == wxID_YES;
}

bool AskBeforeDestroying(wxWindow* parent, const wxString& message, const wxString& caption) {
    return ShowBox(parent, message, caption, wxYES_NO | wxNO_DEFAULT | wxCENTRE) == wxID_YES;
}

bool AskPassword(wxWindow* parent, const wxString& message, const wxString& caption,
                 std::string& password) {
    WipeString(password);
    wxPasswordEntryDialog prompt(parent, message, caption, wxEmptyString,
                                 wxOK | wxCANCEL | wxCENTRE);
    if (prompt.ShowModal() != wxID_OK)
        return false;
    password = prompt.GetValue().utf8_string();
    return true;
}

bool AskText(wxWindow* parent, const wxString& message, const wxString& caption,
             long validatorStyle, wxString& text) {
    wxTextEntryDialog prompt(parent, message, caption, wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
    prompt.SetTextValidator(validatorStyle);
    if (prompt.ShowModal() != wxID_OK)
        return false;
    text = prompt.GetValue();
    return true;
}
