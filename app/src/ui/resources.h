// The program's files in the toolkit's resources directory: images, the licence text, the
// engine and module links. The main window and the dialogs find them here.
#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

// The path of the resource file `name`.
wxString ResourcePath(const wxString& name);

// The PNG image `name` from the resources directory; invalid when it cannot be read.
wxBitmap LoadBitmapResource(const wxString& name);
