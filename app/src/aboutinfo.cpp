#include "aboutinfo.h"

#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/txtstrm.h>
#include <wx/wfstream.h>

#include "appinfo.h"
#include "mainwindow.h"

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
        // At the end of the file ReadLine gives an empty string. Without this check, a file that
        // ends in a line break would get one more blank line.
        if (line.empty() && file.Eof())
            break;  // nothing after the last line end
        licence += line + "\n";
    }
    return licence;
}

wxAboutDialogInfo MakeAboutInfo() {
    const wxString resourcesDir = wxStandardPaths::Get().GetResourcesDir();
    // The first separator the platform uses, '/' on Unix-like systems, joins the directory and the
    // file name.
    const wxString sep(wxFileName::GetPathSeparators()[0]);
    wxAboutDialogInfo info;
    info.SetLicence(ReadLicenceText(resourcesDir + sep + "Copyright.txt"));
    info.SetName(appinfo::kAppName);
    info.SetVersion(_("V") + appinfo::kVersion);
    info.SetDescription(_("This application allows you to manage any Varkelon device."));
    info.SetCopyright(appinfo::kRights);
    info.SetWebSite(appinfo::kVendorWebSite, _("For more information, please visit our website."));
    info.AddDeveloper(appinfo::kDeveloper);
    const wxBitmap logo = CMainWindow::GetBitmapResource("logo.png");
    if (logo.IsOk()) {
        wxIcon icon;
        icon.CopyFromBitmap(logo);
        info.SetIcon(icon);
    }
    return info;
}
