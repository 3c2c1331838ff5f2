// The application object: start-up and shut-down of the program, and the process-wide log
// target of the crypto services.
#pragma once

#include <string>
#include <wx/app.h>
#include <wx/cmdline.h>

#include "logtarget.h"

class QORVConfigApp : public varkel::ILogTarget, public wxApp {
public:
    using varkel::ILogTarget::log;

    // Maps the interface levels onto toolkit records: Error onto an error, Warning onto a
    // warning, Info and every other level above Info onto verbose information, Trace onto a
    // trace ("crypto"); anything else is dropped. The text (UTF-8, its outside parts made
    // showable by the service that logs it) is logged as tneutil::SurfaceGuard leaves it on
    // one line, never used as a format.
    void log(int level, const std::string& text) override;

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // Registers the image handlers the windows' bitmaps need.
    static void AddImageHandlers();

private:
    // Creates the per-user data directory (0700) when missing, creates the run's log file and
    // installs the log sink. False when the directory cannot be created, with an error that
    // names it and the system's reason.
    bool StartLogging();

    wxDECLARE_CLASS(QORVConfigApp);
};

wxDECLARE_APP(QORVConfigApp);

// The application factory: makes the one QORVConfigApp of the process.
wxAppConsole* wxCreateApp();
