// The about box's information.
#pragma once

#include <wx/aboutdlg.h>
#include <wx/string.h>

// The text of the licence file at `path`, every line followed by "\n" (so CR LF and LF
// files read alike); empty when the file cannot be read.
wxString ReadLicenceText(const wxString& path);

// The about box's information, with the licence and the logo from the resources directory.
wxAboutDialogInfo MakeAboutInfo();
