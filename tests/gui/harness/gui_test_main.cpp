// The main of every GUI test binary: GoogleTest around one toolkit application object, the
// program's own QORVConfigApp, initialised as the program initialises it but without its
// start-up (tests run that themselves when they need it).
//
// Unlike the program, the tests keep the toolkit's assertions on: a failed assertion, like
// a failed dialog expectation, is a test failure.
#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/uilocale.h>

#include "appinfo.h"
#include "qorvconfigapp.h"

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "toolkit assertion \"" << cond.utf8_string() << "\" in " << func.utf8_string()
        << ": " << msg.utf8_string();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    wxSetAssertHandler(FailOnAssert);
    wxLog::SetLogLevel(wxLOG_Info);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "cannot initialise the toolkit (is DISPLAY set? run under xvfb-run)\n");
        return 1;
    }
    wxGetApp().SetAppName(appinfo::kAppName);
    wxStandardPaths::Get().SetInstallPrefix(QORV_TEST_INSTALL_PREFIX);
    wxUILocale::UseDefault();
    QORVConfigApp::AddImageHandlers();
    // Records go to standard error, never into message boxes, until a test installs the sink.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
