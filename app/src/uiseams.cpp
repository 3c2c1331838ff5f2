/*
 * Gives each seam its real behaviour: the default browser, a native file dialog returning its path
 * or an empty text on cancel, and the window's pop-up menu selection.
 */
#include "uiseams.h"

#include <wx/filedlg.h>
#include <wx/utils.h>
#include <wx/window.h>

namespace seams {

std::function<bool(const wxString&)> launchBrowser = [](const wxString& url) {
    return wxLaunchDefaultBrowser(url, 0);
};

std::function<wxString(const FilePrompt&)> promptForFile = [](const FilePrompt& p) {
    wxFileDialog dialog(p.parent, p.message, p.defaultDir, p.defaultFile, p.wildcard, p.style);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
};

std::function<int(wxWindow&, wxMenu&)> chooseFromMenu = [](wxWindow& window, wxMenu& menu) {
    return window.GetPopupMenuSelectionFromUser(menu);
};

}  // namespace seams
