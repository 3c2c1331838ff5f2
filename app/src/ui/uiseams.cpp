/*
 * Gives each seam its real behaviour. ChooseFile fills a FilePrompt and goes through
 * promptForFile, so a test's replacement answers it too. FilePath turns a path into the file-name
 * encoding.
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
    // Any answer but OK, closing the dialog included, yields an empty path.
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
};

std::function<int(wxWindow&, wxMenu&)> chooseFromMenu = [](wxWindow& window, wxMenu& menu) {
    return window.GetPopupMenuSelectionFromUser(menu);
};

}  // namespace seams

wxString ChooseFile(wxWindow* parent, const wxString& message, const wxString& wildcard,
                    long style) {
    seams::FilePrompt prompt;
    prompt.parent = parent;
    prompt.message = message;
    prompt.wildcard = wildcard;
    prompt.style = style;
    return seams::promptForFile(prompt);
}

std::string FilePath(const wxString& path) {
    // A null buffer, when the path has no form in the file-name encoding, gives an empty string.
    const wxScopedCharBuffer name = path.fn_str();
    return name.data() != nullptr ? std::string(name.data(), name.length()) : std::string();
}
