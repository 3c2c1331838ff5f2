// The about box's information and its licence text.
#include <gtest/gtest.h>
#include <wx/stdpaths.h>

#include "aboutinfo.h"
#include "test_env.h"

namespace {

// ReadLicenceText turns CRLF into LF, adds a final LF when one is missing, keeps blank lines, and
// gives an empty text for an empty file or a missing one.
TEST(AboutBox, LicenceLinesEndInANewLine) {
    qorvtest::TestEnv env;
    const struct {
        const char* name;
        const char* file;  // nullptr: no file
        const char* licence;
    } cases[] = {
        {"lf", "line one\nline \xc3\xa9two\n", "line one\nline \xc3\xa9two\n"},
        {"crlf", "line one\r\nline \xc3\xa9two\r\n", "line one\nline \xc3\xa9two\n"},
        {"no_final_line_end", "one\ntwo", "one\ntwo\n"},
        {"empty_lines_kept", "a\n\nb\n", "a\n\nb\n"},
        {"empty", "", ""},
        {"missing", nullptr, ""},
    };
    for (const auto& c : cases) {
        const std::string path = env.home() + "/" + c.name + ".txt";
        // The "missing" case writes nothing, so its path names no file.
        if (c.file)
            qorvtest::WriteFile(path, c.file);
        // Each case reads its own file named after it, so one case's file cannot answer for
        // another.
        EXPECT_EQ(ReadLicenceText(wxString::FromUTF8(path)).utf8_string(), c.licence) << c.name;
    }
}

TEST(AboutBox, NamesTheProgramItsVersionAndLicence) {
    const wxAboutDialogInfo info = MakeAboutInfo();
    EXPECT_EQ(info.GetName(), "Varkelon Device Manager");
    EXPECT_EQ(info.GetVersion(), "V3.2");
    EXPECT_EQ(info.GetDescription(), "This application allows you to manage any Varkelon device.");
    EXPECT_EQ(info.GetWebSiteDescription(), "For more information, please visit our website.");
    EXPECT_FALSE(info.GetWebSiteURL().empty());
    EXPECT_EQ(info.GetDevelopers().size(), 1u);
    // The message names the resource directory where logo.png was looked for.
    EXPECT_TRUE(info.GetIcon().IsOk()) << "logo.png in " << wxStandardPaths::Get().GetResourcesDir();
    const wxString installed = ReadLicenceText(wxStandardPaths::Get().GetResourcesDir() + "/Copyright.txt");
    EXPECT_FALSE(installed.empty());
    EXPECT_EQ(info.GetLicence(), installed);
}

}  // namespace
