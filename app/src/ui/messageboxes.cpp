#include "messageboxes.h"

#include <algorithm>
#include <functional>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/textdlg.h>

#include "boxtext.h"
#include "logsink.h"
#include "passwordrules.h"
#include "secrets.h"
#include "textlayout.h"
#include "tneutil/utf8.h"

namespace {

const wxString& Marks() {
    static const wxString marks = wxString(tneutil::kValueStart) + tneutil::kValueEnd;
    return marks;
}

// A row of a box's text is at most this many average characters wide (the box itself wraps
// its text at about sixty).
constexpr int kRowCharacters = 50;
// What a box takes beside its text, in rows of its font: the window manager's title bar and
// borders, the box's margins and its row of buttons.
constexpr int kBoxFrameRows = 12;

// The room for a box's text on the screen that shows `parent` (the first one without it), in
// the box's font, the default one, whose characters `widths` measures: the screen's work area
// less the rest of the box.
BoxRoom RoomOnScreen(wxWindow* parent, CharacterWidths& widths) {
    const int display = parent ? wxDisplay::GetFromWindow(parent) : wxNOT_FOUND;
    const wxRect area =
        wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    BoxRoom room;
    room.width = std::ref(widths);
    room.rowWidth = std::min(kRowCharacters * widths.AverageWidth(), area.GetWidth() / 2);
    room.rows =
        static_cast<size_t>(std::max(area.GetHeight() / widths.LineHeight() - kBoxFrameRows, 1));
    return room;
}

// SurfaceGuard of `message`, keeping the marks around its outside values for FitBoxText.
wxString GuardKeepingMarks(const wxString& message) {
    wxString guarded;
    size_t at = 0;
    for (size_t mark = message.find_first_of(Marks()); mark != wxString::npos;
         at = mark + 1, mark = message.find_first_of(Marks(), at))
        guarded += tneutil::SurfaceGuard(message.substr(at, mark - at)) + message[mark];
    return guarded + tneutil::SurfaceGuard(message.substr(at));
}

// Gives `box` as much of `message` as fits the screen (FitBoxText). A message that does not
// fit is logged whole; the box says so when the log is the program's log file.
void FitOnScreen(wxMessageDialog& box, const wxString& message) {
    CharacterWidths widths(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    const BoxText fitted = FitBoxText(GuardKeepingMarks(message),
                                      RoomOnScreen(box.GetParent(), widths), LoggingToFile());
    // Guarded whole once more: runs of combining marks that the marks kept apart meet here.
    box.SetMessage(tneutil::SurfaceGuard(fitted.text));
    if (fitted.shortened)
        wxLogWarning("The whole text of a message box shown in part: %s",
                     tneutil::SurfaceGuard(message, tneutil::LineBreaks::Escaped));
}

int ShowBox(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
    wxMessageDialog box(parent, wxEmptyString, caption, style);
    FitOnScreen(box, message);
    box.Centre(wxBOTH);
    return box.ShowModal();
}

}  // namespace

wxString NonEmpty(const wxString& text, const wxString& fallback) {
    return text.empty() ? fallback : text;
}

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

bool AskPassword(wxWindow* parent, const wxString& message, const wxString& caption,
                 const CK_TOKEN_INFO& token, std::string& password) {
    while (AskPassword(parent, message, caption, password)) {
        if (MayBeTokenPassword(password, token))
            return true;
        const wxString entry = wxString::FromUTF8(password);
        WipeString(password);
        ShowErrorBox(
            parent, PasswordLengthMessage(_("The password is too short - the minimum length is %d"),
                                          TokenPasswordMinimum(token), entry));
    }
    return false;
}

bool AskText(wxWindow* parent, const wxString& message, const wxString& caption,
             long validatorStyle, wxString& text) {
    wxTextEntryDialog prompt(parent, message, caption, text, wxOK | wxCANCEL | wxCENTRE);
    prompt.SetTextValidator(validatorStyle);
    if (prompt.ShowModal() != wxID_OK)
        return false;
    text = prompt.GetValue();
    return true;
}
