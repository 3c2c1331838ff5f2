/*
 * Builds paths under the toolkit's resources directory and loads PNG images from them.
 */
#include "resources.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

wxString ResourcePath(const wxString& name) {
    return wxStandardPaths::Get().GetResourcesDir() + wxFileName::GetPathSeparators()[0] + name;
}

wxBitmap LoadBitmapResource(const wxString& name) {
    const wxString path = ResourcePath(name);
    // A missing file gives an invalid bitmap before any decoding or log message.
    if (!wxFileName::FileExists(path))
        return wxBitmap();
    wxLogNull quiet;  // an unreadable image gives an empty bitmap, nothing more
    return wxBitmap(path, wxBITMAP_TYPE_PNG);
}
