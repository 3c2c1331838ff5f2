// The program's message boxes: outside text shown whole, whatever it holds, and every box on
// the screen with its buttons, however long its text. The binary runs on a 1024x600 screen of
// its own (CMakeLists.txt).
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/log.h>

#include "dialog_script.h"
#include "logsink.h"
#include "messageboxes.h"
#include "repeated_text.h"
#include "serverjobs.h"
#include "shown_box.h"
#include "signerreport.h"
#include "small_screen.h"
#include "test_env.h"
#include "tneutil/utf8.h"

namespace {

using qorvtest::Repeated;
using qorvtest::ShownBox;
using qorvtest::ShownFor;
using qorvtest::Signer;

// A NUL would end the box's text where it stands, other control characters garble it: each
// is shown as an escape, also where the text reached the box without being made showable. A
// reason that is not UTF-8 keeps what it can.
TEST(MessageBoxes, OutsideTextIsShownWhole) {
    qorvtest::TestEnv env;
    qorvtest::DialogScript script;
    script.ExpectMessageBox().ExpectMessageBox().ExpectMessageBox();
    ShowErrorBox(nullptr, wxString("\0the server's text", 18));
    ShowInfoBox(nullptr, "line one\r\nline two\x1b[0m");
    ShowSaveFailure(nullptr, "Failed to save.", "reason \xff here");
    ASSERT_EQ(script.boxes().size(), 3u);
    EXPECT_EQ(script.boxes()[0].message, "\\x00the server's text");
    EXPECT_EQ(script.boxes()[1].message, "line one\nline two\\x1B[0m");
    EXPECT_EQ(script.boxes()[2].message.utf8_string(), "Failed to save.\nreason \xef\xbf\xbd here");
}

// Outside text is escaped once, where it joins the program's text: a box shows a name with a
// backslash or a NUL with exactly one escaping, never a second.
TEST(MessageBoxes, OutsideTextIsEscapedOnce) {
    qorvtest::TestEnv env;
    qorvtest::DialogScript script;
    script.ExpectMessageBox().ExpectMessageBox();
    const std::string name("C:\\keys\\x00 \0end", 16);
    ShowErrorBox(nullptr, "Cannot read " + tneutil::ShowableUtf8(name) + ".");
    ShowSaveFailure(nullptr, "Failed to save.", name + ": Permission denied");
    ASSERT_EQ(script.boxes().size(), 2u);
    EXPECT_EQ(script.boxes()[0].message, "Cannot read C:\\\\keys\\\\x00 \\x00end.");
    EXPECT_EQ(script.boxes()[1].message,
              "Failed to save.\nC:\\\\keys\\\\x00 \\x00end: Permission denied");
}

// `count` lines, each "<n> " and then `text`.
std::string NumberedLines(size_t count, const std::string& text) {
    std::string lines;
    for (size_t n = 0; n < count; ++n)
        lines += std::to_string(n) + " " + text + "\n";
    return lines;
}

// The log file's text of `text` on a line of its own.
std::string InTheLog(const std::string& text) {
    std::string line;
    for (const char c : text)
        line += c == '\n' ? std::string("\\x0A") : std::string(1, c);
    return line;
}

// The program's log file in `dir` for as long as this lives; without one (`dir` missing) the
// sink writes to standard error.
struct LogFile {
    explicit LogFile(const wxString& dir)
        : path(InstallLogSink(dir, wxDateTime::Now()).utf8_string()) {}
    ~LogFile() { delete wxLog::SetActiveTarget(nullptr); }  // the sink puts the previous back

    const std::string path;
};

const char* const kNotUpdated = "The firmware update ended without the device being updated.";
const char* const kLogFileNote = "\n\nThe whole text is in the program's log file.";
const char* const kLoggedWhole = "The whole text of a message box shown in part: ";

// Every box fits a small screen with its buttons on it: the first lines stay as they are, long
// words are broken and what does not fit is cut, the box saying so, with the whole text in
// the program's log file.
TEST(MessageBoxes, EveryBoxFitsTheScreenWithItsButtons) {
    using Show = std::function<void(wxWindow* parent, const wxString& text)>;
    const Show error = [](wxWindow* parent, const wxString& text) { ShowErrorBox(parent, text); };
    const Show info = [](wxWindow* parent, const wxString& text) { ShowInfoBox(parent, text); };
    const Show report = [](wxWindow* parent, const wxString& text) {
        ShowInfoBox(parent, text, "Signature Verified");
    };
    const Show warning = [](wxWindow* parent, const wxString& text) {
        ShowWarningBox(parent, text, "Warning");
    };
    const Show question = [](wxWindow* parent, const wxString& text) {
        AskBeforeDestroying(parent, text, "Delete");
    };
    const std::string reportStart =
        "Successfully verified the signed file.\nThe file was signed by:\n\n";
    const struct {
        const char* name;
        std::string text;
        Show show;
        std::string start;  // how the box's text starts
        bool shortened;
        bool asGiven = false;  // the box shows the text as it is given
        std::string own = "";  // a line of the program's own that the box shows
    } cases[] = {
        {"a server message of 20,000 characters",
         "Update check failed: " + Repeated("the server's ", 1540), error,
         "Update check failed: the server's the server's", true},
        {"a signer's common name of 10,000 characters",
         SignerReport({Signer(std::string(10000, 'C'))}).utf8_string(), report,
         reportStart + "Signer Common Name: CCCC", true, false, "\nSerial: 0A1B2C3D\n"},
        {"a server message of 400 lines before the program's line",
         ShowableServerText(NumberedLines(400, "server line")).utf8_string() + "\n" + kNotUpdated,
         error, "0 server line\n1 server line\n", true, false, "\n" + std::string(kNotUpdated)},
        {"60 signers",
         SignerReport(std::vector<CertificateInfo>(60, Signer("Signer"))).utf8_string(), report,
         reportStart + "Signer Common Name: Signer\nCertificate Issuer: Issuing CA\n", true},
        {"one long word", "Failed to open /" + std::string(5000, 'w') + ".p7s", error,
         "Failed to open /www", true},
        {"many short lines", "The device sent:\n" + NumberedLines(400, "entry"), warning,
         "The device sent:\n0 entry\n1 entry\n", true},
        {"many long lines", "The device sent:\n" + NumberedLines(60, Repeated("word ", 80)), info,
         "The device sent:\n0 word word", true},
        {"a question", "Delete the object " + std::string(3000, 'k') + "?", question,
         "Delete the object kkk", true},
        {"a long path", "Failed to open /" + std::string(300, 'p') + ".p7s", error,
         "Failed to open /ppp", false},
        {"a short text", "Backup completed.", info, "Backup completed.", false, true},
    };
    const wxRect screen = wxDisplay(0u).GetGeometry();
    ASSERT_EQ(screen.GetSize(), wxSize(qorvtest::kSmallScreenWidth, qorvtest::kSmallScreenHeight))
        << "not the small screen";
    qorvtest::TestEnv env;
    const LogFile log(env.dataDir());
    ASSERT_FALSE(log.path.empty());
    // A window of the main window's size in the middle of the screen, as the boxes' parent.
    const std::unique_ptr<wxFrame, void (*)(wxFrame*)> window(
        new wxFrame(nullptr, wxID_ANY, "Parent", wxDefaultPosition, wxSize(600, 500)),
        [](wxFrame* frame) { frame->Destroy(); });
    window->Centre();
    window->Show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const wxString text = wxString::FromUTF8(c.text);
        const ShownBox shown = ShownFor([&] { c.show(window.get(), text); });
        EXPECT_LE(shown.frame.GetWidth(), qorvtest::kMaxWindowWidth);
        EXPECT_LE(shown.frame.GetHeight(), qorvtest::kMaxWindowHeight);
        EXPECT_TRUE(screen.Contains(shown.frame)) << "the box runs off the screen";
        ASSERT_FALSE(shown.buttons.empty()) << "the box has no buttons";
        for (const wxRect& button : shown.buttons)
            EXPECT_TRUE(shown.frame.Contains(button) && screen.Contains(button))
                << "a button is off the screen";

        EXPECT_TRUE(shown.message.StartsWith(wxString::FromUTF8(c.start))) << shown.message;
        EXPECT_EQ(shown.message.EndsWith(kLogFileNote), c.shortened) << shown.message;
        const wxString whole = tneutil::Unmarked(text);  // the text without its values' marks
        EXPECT_EQ(shown.message == whole, c.asGiven) << shown.message;
        EXPECT_TRUE(shown.message.Contains(wxString::FromUTF8(c.own))) << shown.message;
        wxLog::FlushActive();
        const std::string logged =
            std::string("(W): ") + kLoggedWhole + InTheLog(whole.utf8_string()) + "\n";
        EXPECT_EQ(qorvtest::ReadFile(log.path).find(logged) != std::string::npos, c.shortened);
    }
}

// Without the program's log file (no sink; a sink that writes to standard error) a box shown in
// part says nothing of a log file, and its whole text is still logged on one line.
TEST(MessageBoxes, OnlyABoxWithTheLogFilePromisesIt) {
    qorvtest::TestEnv env;
    const std::string text = "The device sent:\n" + NumberedLines(400, "entry");
    for (const bool sink : {false, true}) {
        SCOPED_TRACE(sink ? "a sink on standard error" : "no sink");
        testing::internal::CaptureStderr();
        std::optional<LogFile> log;
        if (sink)
            log.emplace(env.dataDir() + "/missing");
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        ShowWarningBox(nullptr, wxString::FromUTF8(text), "Warning");
        wxLog::FlushActive();
        log.reset();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(script.boxes().size(), 1u);
        const wxString shown = script.boxes()[0].message;
        EXPECT_TRUE(shown.EndsWith(wxString::FromUTF8("\n\xe2\x80\xa6"))) << shown;
        EXPECT_FALSE(shown.Contains("log file")) << shown;
        EXPECT_NE(err.find(kLoggedWhole + InTheLog(text) + "\n"), std::string::npos) << err;
    }
}

}  // namespace
