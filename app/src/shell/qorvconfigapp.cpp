#include "qorvconfigapp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/stdpaths.h>
#include <wx/uilocale.h>

#include "appinfo.h"
#include "device_module.h"
#include "logsink.h"
#include "mainwindow.h"
#include "seams.h"
#include "termination.h"
#include "tneutil/utf8.h"
#include "workerlink.h"

wxIMPLEMENT_CLASS(QORVConfigApp, wxApp);
wxIMPLEMENT_APP_NO_MAIN(QORVConfigApp);

namespace {

const wxCmdLineEntryDesc kCommandLine[] = {
    {wxCMD_LINE_SWITCH, "u", "update", "Perform firmware update", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

constexpr wxWindowID kMainWindowId = 10000;

}  // namespace

void QORVConfigApp::log(int level, const std::string& text) {
    // Guarded on one line before it is formatted: a format's "%s" would end it at a NUL.
    const wxString message =
        tneutil::SurfaceGuard(tneutil::DecodeUtf8(text), tneutil::LineBreaks::Escaped);
    if (level == varkel::ILogTarget::Error)
        wxLogError("%s", message);
    else if (level == varkel::ILogTarget::Warning)
        wxLogWarning("%s", message);
    else if (level >= varkel::ILogTarget::Info)
        wxLogVerbose("%s", message);
    else if (level == varkel::ILogTarget::Trace)
        wxLogTrace("crypto", "%s", message);
}

void QORVConfigApp::OnInitCmdLine(wxCmdLineParser& parser) {
    parser.SetDesc(kCommandLine);
    parser.SetSwitchChars("-");
}

bool QORVConfigApp::OnCmdLineParsed(wxCmdLineParser&) {
    return true;  // "-u" is accepted and has no effect
}

void QORVConfigApp::AddImageHandlers() {
    // Each handler type is registered once, however often start-up runs in one process.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_XPM))
        wxImage::AddHandler(new wxXPMHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxImage::AddHandler(new wxGIFHandler);
}

bool QORVConfigApp::StartLogging() {
    const wxString dir = wxStandardPaths::Get().GetUserDataDir();
    if (!wxFileName::DirExists(dir) && mkdir(dir.fn_str(), 0700) != 0) {
        const wxString why(std::strerror(errno));
        wxLogError("Failed to create data directory!\n%s: %s", dir, why);
        return false;
    }
    const wxDateTime started = seams::now();
    srand(static_cast<unsigned>(started.GetTicks()));
    InstallLogSink(dir, started);
    wxLogMessage(GetAppName() + wxString::Format(" V%s starting...", appinfo::kVersion));
    return true;
}

bool QORVConfigApp::OnInit() {
    // Without this the toolkit leaves the "C" locale, and every conversion of non-ASCII file
    // paths and texts fails.
    wxUILocale::UseDefault();
    if (!wxApp::OnInit())
        return false;
    SetAppName(appinfo::kAppName);
    if (!StartLogging())
        return false;
    AddImageHandlers();

    auto* window = new CMainWindow(nullptr, kMainWindowId, _(appinfo::kAppName), wxDefaultPosition,
                                   wxSize(-1, 500), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    window->Show(true);
    termination::Install({termination::CloseWhenIdle, termination::HardExit});
    return true;
}

int QORVConfigApp::OnExit() {
    // A worker may still be inside the module (or the server relay that drives the device):
    // its server work is stopped, so that a stalled server cannot keep the process alive.
    WorkerToken::StopAll();
    DeviceModule::Unload();
    termination::Uninstall();  // last: a worker that does not stop is ended by the watch
    return wxApp::OnExit();
}
