/*
 * Assembles the about box from the program's constants, the licence file and the logo bitmap in
 * the resources directory. Either file may be missing, and the box then simply has no licence or
 * no icon.
 */
#include "aboutinfo.h"

#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/txtstrm.h>
#include <wx/wfstream.h>

#include "appinfo.h"
#include "resources.h"

wxString ReadLicenceText(const wxString& path) {
    wxString licence;
    if (!wxFileName::FileExists(path))
        return licence;
    wxLogNull quiet;  // an unreadable licence only leaves the box without one
    wxFileInputStream file(path);
    if (!file.IsOk())
        return licence;
    wxTextInputStream text(file, " \t", wxConvUTF8);
    while (file.IsOk() && !file.Eof()) {
        const wxString line = text.ReadLine();
        // After a final line end, ReadLine returns an empty line at end of file; without this
        // check every licence would gain a trailing blank line.
        if (line.empty() && file.Eof())
            break;  // nothing after the last line end
        licence += line + "\n";
    }
    return licence;
}

wxAboutDialogInfo MakeAboutInfo() {
    wxAboutDialogInfo info;
    info.SetLicence(ReadLicenceText(ResourcePath("Copyright.txt")));
    info.SetName(appinfo::kAppName);
    info.SetVersion(_("V") + appinfo::kVersion);
    info.SetDescription(_("This application allows you to manage any Varkelon device."));
    info.SetCopyright(appinfo::kRights);
    info.SetWebSite(appinfo::kVendorWebSite, _("For more information, please visit our website."));
    info.AddDeveloper(appinfo::kDeveloper);
    const wxBitmap logo = LoadBitmapResource("logo.png");
    // A missing or unreadable logo gives an invalid bitmap, and the box keeps its default icon.
    if (logo.IsOk()) {
        wxIcon icon;
        icon.CopyFromBitmap(logo);
        info.SetIcon(icon);
    }
    return info;
}
