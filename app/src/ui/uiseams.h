// Replaceable user-interface edges that tests drive: the browser launcher, the file prompt
// and the pop-up menu (the native file chooser and menus cannot be answered by a test). Each holds
// the real behaviour unless a test puts in its own.
#pragma once

#include <functional>
#include <string>
#include <wx/string.h>

class wxMenu;
class wxWindow;

namespace seams {

// Opens `url` in the desktop's default browser; false when that failed.
extern std::function<bool(const wxString& url)> launchBrowser;

struct FilePrompt {
    wxWindow* parent = nullptr;
    wxString message;
    wxString defaultDir;
    wxString defaultFile;
    wxString wildcard;
    long style = 0;  // wxFD_OPEN or wxFD_SAVE, with their modifiers
};

// Asks the user for a file: the chosen path, or an empty text when the user cancelled.
extern std::function<wxString(const FilePrompt&)> promptForFile;

// Pops `menu` up over `window` at the mouse: the id of the entry chosen, or wxID_NONE.
extern std::function<int(wxWindow& window, wxMenu& menu)> chooseFromMenu;

}  // namespace seams

// Asks through the file prompt with `message`, `wildcard` and `style` (wxFD_OPEN or
// wxFD_SAVE with their modifiers): the chosen path, empty when the user cancelled.
wxString ChooseFile(wxWindow* parent, const wxString& message, const wxString& wildcard,
                    long style);

// A path from a prompt or a picker as the file functions take it (the file-name encoding);
// empty when it has no such form.
std::string FilePath(const wxString& path);
