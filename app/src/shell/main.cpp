// The program's entry: toolkit assertions are ignored, records below information level
// are discarded for the whole run.
#include <wx/app.h>
#include <wx/log.h>

#include "qorvconfigapp.h"

int main(int argc, char** argv) {
    wxApp::SetInitializerFunction(wxCreateApp);
    wxDisableAsserts();
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
