// The program's message boxes and password prompts, the same in the main window and every
// dialog. Texts are translated by the caller, and the outside texts in them made showable by
// the caller (tneutil::ShowableText, once); a box only guards its message (SurfaceGuard), and
// shows as much of it as fits the screen with the box's buttons (FitBoxText): a message shown
// in part is logged whole, and the box says it is in the program's log file when there is one.
#pragma once

#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/string.h>

class wxWindow;

// `text`, or `fallback` when it is empty: no box, an error least of all, is shown empty.
wxString NonEmpty(const wxString& text, const wxString& fallback);

// A failure: caption "Error", `icon` | wxCENTRE. wxICON_ERROR in place of the exclamation
// mark tells of a failure that ends a whole operation (a worker's, a file not written).
void ShowErrorBox(wxWindow* parent, const wxString& message, long icon = wxICON_EXCLAMATION);
// A settings file that was not saved: an error box with `message`, and the reason (UTF-8, as
// the file's writer gave it, which names the file) shown as ShowableUtf8 makes it on a line
// of its own.
void ShowSaveFailure(wxWindow* parent, const wxString& message, const std::string& reason);
// A warning: wxICON_WARNING | wxCENTRE with `caption`.
void ShowWarningBox(wxWindow* parent, const wxString& message, const wxString& caption);
// A result or an information: wxICON_INFORMATION | wxCENTRE, empty caption unless given.
void ShowInfoBox(wxWindow* parent, const wxString& message,
                 const wxString& caption = wxEmptyString);
// A question with Yes and No (wxYES_NO | wxCENTRE): true only when the answer is Yes.
bool AskYesNo(wxWindow* parent, const wxString& message, const wxString& caption);
// The question before an action that erases or destroys data: as AskYesNo, but No is the
// default button (wxNO_DEFAULT), so that Enter declines. The message names what the action
// destroys.
bool AskBeforeDestroying(wxWindow* parent, const wxString& message, const wxString& caption);

// A password prompt (wxOK | wxCANCEL | wxCENTRE). True on OK, with the typed text as UTF-8
// in `password`; false on any other answer, with `password` empty.
bool AskPassword(wxWindow* parent, const wxString& message, const wxString& caption,
                 std::string& password);

// A prompt for a password of the token `token` that logs in with it, as AskPassword: an
// entry that cannot be one (MayBeTokenPassword) is refused at the prompt, naming the minimum
// length, and the password is asked for again; nothing reaches the token meanwhile.
bool AskPassword(wxWindow* parent, const wxString& message, const wxString& caption,
                 const CK_TOKEN_INFO& token, std::string& password);

// A text prompt (wxOK | wxCANCEL | wxCENTRE) whose entry must pass a text validator of
// `validatorStyle`, starting with `text` (a value to correct; empty for a new one). True on
// OK, with the entry in `text`; `text` is left as it was otherwise.
bool AskText(wxWindow* parent, const wxString& message, const wxString& caption,
             long validatorStyle, wxString& text);
