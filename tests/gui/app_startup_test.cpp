// The program's start: command line, data directory, log file, settings and main window,
// and the application object as the crypto services' log target.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <wx/cmdline.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "dialog_script.h"
#include "log_line.h"
#include "qorvconfigapp.h"
#include "test_env.h"

namespace fs = std::filesystem;
using qorvtest::ReadFile;
using qorvtest::WriteFile;

namespace {

// A fixed clock makes the log file's name and the settings' lastCheck value known in advance.
const wxDateTime kStart(5, wxDateTime::Mar, 2024, 9, 30, 0);

// Runs the program's start-up in this process and undoes it again.
class StartUp {
public:
    // The clock is set before OnInit so start-up reads kStart. QORV_LIBRARY names a module file
    // that does not exist. The active log target is saved before OnInit replaces it.
    explicit StartUp(qorvtest::TestEnv& env) {
        env.SetClock(kStart);
        setenv("QORV_LIBRARY", (env.home() + "/no-such-module.so").c_str(), 1);
        previousLog = wxLog::GetActiveTarget();
        ok = wxGetApp().OnInit();
    }
    // Destroy only schedules deletion, and ProcessIdle carries it out, so the next test starts
    // with no top window.
    ~StartUp() {
        if (wxWindow* top = wxTheApp->GetTopWindow()) {
            top->Destroy();
            wxTheApp->ProcessIdle();
        }
        if (wxLog::GetActiveTarget() != previousLog)
            delete wxLog::SetActiveTarget(nullptr);  // the sink puts the previous target back
    }
    // Null when there is no top window or it is not a wxFrame.
    wxFrame* window() const { return dynamic_cast<wxFrame*>(wxTheApp->GetTopWindow()); }

    bool ok = false;
    wxLog* previousLog = nullptr;
};

// OnInitCmdLine adds the program's switches to a fresh parser. Parse(false) returns 0 when the
// arguments are accepted, without printing usage, and wxLogNull hides the parser's complaints. "-u
// x" is refused because the switch takes no value.
TEST(CommandLine, OnlyTheUpdateSwitchIsAccepted) {
    struct Case {
        std::vector<const char*> args;
        bool accepted;
    };
    const Case cases[] = {
        {{}, true},          {{"-u"}, true},      {{"--update"}, true}, {{"--help"}, false},
        {{"-h"}, false},     {{"-v"}, false},     {{"--verbose"}, false},
        {{"file.ebk"}, false}, {{"/u"}, false},   {{"-u", "x"}, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"qorv-manager"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        wxCmdLineParser parser(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
        wxGetApp().OnInitCmdLine(parser);
        wxLogNull quiet;
        EXPECT_EQ(parser.Parse(false) == 0, c.accepted) << (c.args.empty() ? "" : c.args[0]);
    }
}

// Runs the built program in a child shell with HOME set to the test's own home. --help must end
// with a non-zero status and print the usage text, and it must not create the data directory.
TEST(CommandLine, AnythingElseEndsWithTheUsageText) {
    qorvtest::TestEnv env(false);
    const std::string out = env.home() + "/out.txt";
    const std::string command = "HOME='" + env.home() + "' '" QORV_MANAGER_PROGRAM
                                "' --help >'" + out + "' 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find("Perform firmware update"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(env.dataDir().utf8_string()));
}

// libfido2 (with libcbor and libudev) and libcurl (with the TLS stack) come with the program's
// plugins at their first use, never with the program itself.
TEST(StartUp, LibrariesOfLaterUseAreNotLoadedAtStart) {
    qorvtest::TestEnv env(false);
    const std::string out = env.home() + "/libraries.txt";
    // LD_DEBUG=libs makes the dynamic loader write each library it initialises to standard error,
    // which is captured in the file.
    const std::string command = "HOME='" + env.home() + "' LD_DEBUG=libs '" QORV_MANAGER_PROGRAM
                                "' --help >/dev/null 2>'" + out + "' </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "the program did not end by itself";
    const std::string loaded = ReadFile(out);
    // Guards against an empty report, which would otherwise pass every check below.
    ASSERT_NE(loaded.find("calling init: "), std::string::npos) << "the dynamic loader told nothing";
    for (const char* library : {"/libfido2.so", "/libcbor.so", "/libudev.so", "/libcurl.so", "/libssl.so"})
        EXPECT_EQ(loaded.find(library), std::string::npos) << library << " is loaded at start";
}

TEST(StartUp, ConvertsTextsInTheUsersLocale) {
    // The toolkit leaves the "C" locale, in which no non-ASCII path or text converts.
    qorvtest::TestEnv env(false);
    // Copied before the next setlocale call, which may overwrite the returned string.
    const std::string before = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C");
    const auto converted = [] {
        // When the conversion fails, the buffer's data is null, and the lambda then returns an
        // empty string.
        const wxCharBuffer bytes = wxString::FromUTF8("caf\xc3\xa9").mb_str(wxConvLibc);
        return std::string(bytes.data() ? bytes.data() : "", bytes.length());
    };
    ASSERT_EQ(converted(), "") << "the C locale converts nothing";
    {
        StartUp run(env);
        ASSERT_TRUE(run.ok);
        // After start-up, the same conversion yields the UTF-8 bytes, so the program has left the
        // "C" locale.
        EXPECT_EQ(converted(), "caf\xc3\xa9");
    }
    // Restores the locale so later tests run as before.
    setlocale(LC_ALL, before.c_str());
}

TEST(StartUp, CreatesThePrivateDataDirectoryTheLogAndTheWindow) {
    qorvtest::TestEnv env(false);
    qorvtest::DialogScript noDialogs;
    StartUp run(env);
    ASSERT_TRUE(run.ok);

    struct stat st{};
    ASSERT_EQ(stat(env.dataDir().utf8_string().c_str(), &st), 0);
    // Only the owner may read, write or enter the data directory.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The log's name comes from the fixed clock's date.
    ASSERT_EQ(env.logFiles(), std::vector<std::string>{"qorv-manager-2024-03-05.log"});
    const std::string logPath = env.dataDir().utf8_string() + "/" + env.logFiles()[0];
    ASSERT_EQ(stat(logPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string log = ReadFile(logPath);
    const LogLine first = ParseLogLine(SplitLines(log).at(0));
    EXPECT_TRUE(first.ok) << log;
    EXPECT_EQ(first.rest, "(M): Varkelon Device Manager V3.2 starting...");

    // A missing settings file is written with the defaults and the start time as lastCheck.
    EXPECT_EQ(ReadFile(env.settingsPath()),
              "{\"lastCheck\":\"2024-03-05T09:30:00\",\"pkcs11_lib\":null,\"updatechk\":true}");

    wxFrame* window = run.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsShown());
    EXPECT_EQ(window->GetId(), 10000);
    EXPECT_EQ(window->GetTitle(), "Varkelon Device Manager V3.2");
    // The window has a fixed size: no resize border and no minimise or maximise box.
    EXPECT_EQ(window->GetWindowStyleFlag() & (wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX),
              0);
    EXPECT_GE(window->GetSize().GetHeight(), 500);
}

TEST(StartUp, AfterStartUpErrorsGoToTheLogFileOnly) {
    qorvtest::TestEnv env(false);
    qorvtest::DialogScript noDialogs;  // any message box would fail the test
    StartUp run(env);
    ASSERT_TRUE(run.ok);
    wxLogError("something failed: %s", "disk");
    // Flushes buffered records so they are in the file before it is read.
    wxLog::FlushActive();
    const std::string log = ReadFile(env.dataDir().utf8_string() + "/" + env.logFiles().at(0));
    EXPECT_NE(log.find(" (E): something failed: disk\n"), std::string::npos) << log;
}

// The first start keeps the plain name, and the second one on the same day gets the suffix "-1".
TEST(StartUp, ASecondStartOnTheSameDayNumbersItsLog) {
    qorvtest::TestEnv env(false);
    { StartUp first(env); ASSERT_TRUE(first.ok); }
    { StartUp second(env); ASSERT_TRUE(second.ok); }
    EXPECT_EQ(env.logFiles(), (std::vector<std::string>{"qorv-manager-2024-03-05-1.log",
                                                        "qorv-manager-2024-03-05.log"}));
}

// Each row: a home in which the data directory cannot be made; the program ends naming the
// directory and the system's reason, and writes no log.
TEST(StartUp, EndsWhenTheDataDirectoryCannotBeCreated) {
    struct Case {
        const char* name;
        // Each lambda prepares a home under the test's home and returns the HOME that start-up
        // should see.
        std::function<std::string(const std::string& home)> prepare;  // returns the HOME to use
        const char* reason;
        bool asRoot;  // root may write where the case forbids it
    };
    const Case cases[] = {
        {"the home is a file",
         [](const std::string& home) {
             WriteFile(home + "/plain-file", "x");
             return home + "/plain-file";
         },
         "Not a directory", true},
        {"the home does not exist", [](const std::string& home) { return home + "/gone"; },
         "No such file or directory", true},
        {"a file has the directory's name",
         [](const std::string& home) {
             // HOME is set first so GetUserDataDir names the path under this home; a plain file
             // then takes that path.
             setenv("HOME", home.c_str(), 1);
             WriteFile(wxStandardPaths::Get().GetUserDataDir().utf8_string(), "x");
             return home;
         },
         "File exists", true},
        {"the home is read-only",
         [](const std::string& home) {
             fs::create_directory(home + "/locked");
             // 0500 allows reading and entering but not writing, which root ignores, so this case
             // is skipped when running as root.
             chmod((home + "/locked").c_str(), 0500);
             return home + "/locked";
         },
         "Permission denied", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.asRoot && geteuid() == 0)
            continue;
        qorvtest::TestEnv env(false);
        const std::string home = c.prepare(env.home());
        setenv("HOME", home.c_str(), 1);
        // Worked out after HOME is set, the same way the program finds its data directory.
        const std::string dataDir = wxStandardPaths::Get().GetUserDataDir().utf8_string();
        // Captured because the failure is reported on standard error; no log exists at that point.
        testing::internal::CaptureStderr();
        bool ok = true;
        {
            StartUp run(env);
            ok = run.ok;
            // A failed start-up leaves no window.
            EXPECT_EQ(wxTheApp->GetTopWindow(), nullptr);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        // The message is a fixed line, then the directory, ": " and the system's reason, for
        // example "…: Not a directory".
        EXPECT_NE(err.find("Failed to create data directory!\n" + dataDir + ": " + c.reason),
                  std::string::npos)
            << err;
        EXPECT_FALSE(fs::is_directory(dataDir));
    }
}

// A file that loads is rewritten with its members in name order, unknown members such as "zz"
// included. A file that is not a JSON object, or does not parse, is replaced by the defaults,
// copied byte for byte to ".unreadable", and named in a warning line in the log.
TEST(StartUp, SettingsAreLoadedAndRewritten) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
        bool keptAside;  // the file did not load: its copy and the log say where
    };
    const char* const defaults =
        "{\"lastCheck\":\"2024-03-05T09:30:00\",\"pkcs11_lib\":null,\"updatechk\":true}";
    const Case cases[] = {
        {"extra_member_kept", "{\"zz\":{\"k\":[1]},\"updatechk\":false,\"lastCheck\":\"2020-01-01T00:00:00\"}",
         "{\"lastCheck\":\"2020-01-01T00:00:00\",\"pkcs11_lib\":null,\"updatechk\":false,\"zz\":{\"k\":[1]}}",
         false},
        {"corrupt", "{\"updatechk\":", defaults, true},
        {"trailing_comma", "{\"pkcs11_lib\":\"/opt/q.so\",\"updatechk\":false,}", defaults, true},
        {"not_an_object", "[\"x\"]", defaults, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qorvtest::TestEnv env;
        WriteFile(env.settingsPath(), c.before);
        StartUp run(env);
        ASSERT_TRUE(run.ok);
        EXPECT_EQ(ReadFile(env.settingsPath()), c.after);
        const std::string kept = env.settingsPath() + ".unreadable";
        EXPECT_EQ(fs::exists(kept), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(ReadFile(kept), c.before);
            const std::string log =
                ReadFile(env.dataDir().utf8_string() + "/" + env.logFiles().at(0));
            EXPECT_NE(log.find("(W): The settings file could not be read; it was kept as \"" +
                               kept + "\".\n"),
                      std::string::npos)
                << log;
        }
    }
}

// Collects the records that reach the toolkit's log.
class RecordCapture : public wxLog {
public:
    // Becomes the active target as it is built and puts the previous one back when destroyed, so
    // each capture lasts exactly one scope.
    RecordCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~RecordCapture() override { wxLog::SetActiveTarget(m_previous); }
    std::vector<std::pair<wxLogLevel, wxString>> records;

protected:
    // Keeps level and text as they arrive, without the toolkit's time stamp or formatting.
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override {
        records.emplace_back(level, text);
    }

private:
    wxLog* m_previous;
};

// Only Error and Warning reach the toolkit, as wxLOG_Error and wxLOG_Warning. Info, Trace and
// every other number write nothing here. The text "text %s 100%" must arrive unchanged, so the
// string overload does not treat its argument as a format.
TEST(LogTarget, LevelsMapOntoToolkitRecords) {
    struct Case {
        int level;
        bool written;
        wxLogLevel as;
    };
    using varkel::ILogTarget;
    // The numbers every writer and target share.
    EXPECT_EQ((std::vector<int>{ILogTarget::Trace, ILogTarget::Info, ILogTarget::Warning,
                                ILogTarget::Error}),
              (std::vector<int>{10, 30, 40, 50}));
    // The named levels, then levels that no writer uses, between and around them.
    const Case cases[] = {
        {ILogTarget::Error, true, wxLOG_Error},
        {ILogTarget::Warning, true, wxLOG_Warning},
        {ILogTarget::Info, false, 0},
        {ILogTarget::Trace, false, 0},
        {35, false, 0},
        {60, false, 0},
        {20, false, 0},
        {5, false, 0},
        {0, false, 0},
        {-1, false, 0},
    };
    // The application object itself is the crypto services' log target.
    ILogTarget& target = wxGetApp();
    for (const Case& c : cases) {
        RecordCapture capture;
        target.log(c.level, std::string("text %s 100%"));
        ASSERT_EQ(capture.records.size(), c.written ? 1u : 0u) << c.level;
        if (c.written) {
            EXPECT_EQ(capture.records[0].first, c.as);
            EXPECT_EQ(capture.records[0].second, "text %s 100%");
        }
    }
}

// The crypto services' texts carry device and file texts: they are decoded as UTF-8 (what is
// not replaced, what is kept) and reach the record whole and on one line, a NUL or a CR in
// them included.
TEST(LogTarget, TextsAreDecodedAsUtf8AndKeptWhole) {
    // A byte that is not UTF-8 becomes U+FFFD, and an invalid three-byte sequence gives one
    // replacement per byte. NUL, CR, LF and tab become \xNN escapes, so the record stays on one
    // line and nothing after a NUL is lost.
    const struct {
        std::string text;
        const char* record;  // UTF-8
    } cases[] = {
        {"label caf\xc3\xa9\xff", "label caf\xc3\xa9\xef\xbf\xbd"},
        {"label \xed\xa0\x80", "label \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {std::string("label \0hidden", 13), "label \\x00hidden"},
        {"line one\r\nline two\ttab", "line one\\x0D\\x0Aline two\\x09tab"},
    };
    for (const auto& c : cases) {
        RecordCapture capture;
        wxGetApp().log(varkel::ILogTarget::Warning, c.text);
        ASSERT_EQ(capture.records.size(), 1u);
        EXPECT_EQ(capture.records[0].second.utf8_string(), c.record);
    }
}

TEST(LogTarget, VerboseRecordsAppearOnlyWhenTheToolkitIsVerbose) {
    // With the toolkit verbose, an Info text does reach the log. Verbose mode is switched off
    // right after the call so later tests see the default.
    wxLog::SetVerbose(true);
    RecordCapture capture;
    wxGetApp().log(varkel::ILogTarget::Info, std::string("Connecting to host:1..."));
    wxLog::SetVerbose(false);
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(capture.records[0].second, "Connecting to host:1...");
}

// The format buffer takes 2047 characters but not 2048. In place of a text that does not fit, the
// fixed message "log printbuf too small." is logged at error level, and so it is for an empty
// argument.
TEST(LogTarget, FormattedTextsMustFitTheBuffer) {
    const std::string fits(2047, 'a');
    const std::string tooLong(2048, 'b');
    struct Case {
        const char* name;
        const std::string* argument;
        wxString written;
    };
    const std::string empty;
    const Case cases[] = {
        {"2047_characters", &fits, wxString(fits)},
        {"2048_characters", &tooLong, "log printbuf too small."},
        {"empty", &empty, "log printbuf too small."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordCapture capture;
        // The printf-style overload, unlike the string one used above.
        wxGetApp().log(varkel::ILogTarget::Warning, "%s", c.argument->c_str());
        ASSERT_EQ(capture.records.size(), 1u);
        EXPECT_EQ(capture.records[0].second, c.written);
        // The pointer comparison tells the fitting case, which keeps Warning, from the others,
        // which become Error.
        EXPECT_EQ(capture.records[0].first,
                  c.argument == &fits ? wxLOG_Warning : wxLOG_Error);
    }
}

}  // namespace
