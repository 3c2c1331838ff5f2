// The GUI test harness itself: dialog expectations, the message-box recorder, assertion
// failures and the per-test surroundings.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/stdpaths.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/valtext.h>

#include "dialog_script.h"
#include "test_env.h"
#include "uiseams.h"

namespace {

// Expectations are used in the order they were queued. They are given as button IDs, and
// wxMessageBox returns them as wxNO and wxOK.
TEST(Harness, MessageBoxesAreRecordedAndAnswered) {
    qorvtest::DialogScript script;
    script.ExpectMessageBox(wxID_NO).ExpectMessageBox(wxID_OK);
    EXPECT_EQ(wxMessageBox("Delete it?", "Confirm", wxYES_NO | wxCENTRE), wxNO);
    EXPECT_EQ(wxMessageBox("Done.", "", wxICON_INFORMATION), wxOK);
    ASSERT_EQ(script.boxes().size(), 2u);
    EXPECT_EQ(script.boxes()[0].message, "Delete it?");
    EXPECT_EQ(script.boxes()[0].caption, "Confirm");
    // The style is masked, so extra bits in the record don't fail the check.
    EXPECT_EQ(script.boxes()[0].style & (wxYES_NO | wxCENTRE), wxYES_NO | wxCENTRE);
    EXPECT_EQ(script.boxes()[1].caption, "");
    EXPECT_TRUE(script.boxes()[1].style & wxICON_INFORMATION);
}

// The queued answers don't change the record. A Yes/No box defaults to Yes, unless wxNO_DEFAULT
// makes it No, and a box with neither defaults to OK.
TEST(Harness, TheRecordTellsWhichButtonEnterPresses) {
    qorvtest::DialogScript script;
    script.ExpectMessageBox(wxID_NO).ExpectMessageBox(wxID_NO).ExpectMessageBox();
    wxMessageBox("Keep it?", "Confirm", wxYES_NO);
    wxMessageBox("Delete it?", "Confirm", wxYES_NO | wxNO_DEFAULT);
    wxMessageBox("Done.", "", wxICON_INFORMATION);
    ASSERT_EQ(script.boxes().size(), 3u);
    EXPECT_EQ(script.boxes()[0].DefaultButton(), wxID_YES);
    EXPECT_EQ(script.boxes()[1].DefaultButton(), wxID_NO);
    EXPECT_EQ(script.boxes()[2].DefaultButton(), wxID_OK);
}

// Expect<T> calls the function on the dialog in place of showing it. Its return value becomes
// ShowModal's result, and what it set stays in the dialog afterwards.
TEST(Harness, OtherDialogsAreFilledInByTheTest) {
    qorvtest::DialogScript script;
    script.Expect<wxTextEntryDialog>([](wxTextEntryDialog& d) {
        d.SetValue("typed");
        return wxID_OK;
    });
    wxTextEntryDialog dialog(nullptr, "Name?");
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(dialog.GetValue(), "typed");
}

// A box that nobody queued fails the test and returns wxCANCEL instead of waiting. The failure
// text carries the box's message.
TEST(Harness, AnUnexpectedDialogFailsTheTestWithoutBlocking) {
    EXPECT_NONFATAL_FAILURE(
        {
            qorvtest::DialogScript script;
            EXPECT_EQ(wxMessageBox("Surprise", "Error"), wxCANCEL);
        },
        "Surprise");
}

// Unused expectations are reported when the script is destroyed, which happens inside the block
// that EXPECT_NONFATAL_FAILURE watches.
TEST(Harness, AnUnmetExpectationFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            qorvtest::DialogScript script;
            script.ExpectMessageBox();
        },
        "was not shown");
}

// This holds only because main installs FailOnAssert as the toolkit's assertion handler.
TEST(Harness, ToolkitAssertionsFailTheTest) {
    EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("broken invariant"), "broken invariant");
}

TEST(Harness, EachTestHasItsOwnHomeAndDataDirectory) {
    std::string first;
    {
        // The inner scope destroys env, and with it the first home, before the second is made.
        qorvtest::TestEnv env;
        first = env.home();
        EXPECT_EQ(wxGetHomeDir().utf8_string(), env.home());
        EXPECT_TRUE(wxDirExists(env.dataDir()));
        // The data directory is a dot directory named after the application, directly under HOME.
        EXPECT_EQ(env.dataDir(), wxString::FromUTF8(env.home()) + "/.Varkelon Device Manager");
    }
    qorvtest::TestEnv second;
    EXPECT_NE(second.home(), first);
    // The first home was removed by its destructor.
    EXPECT_FALSE(wxDirExists(wxString::FromUTF8(first)));
}

TEST(Harness, SeamsAreScriptedAndRestored) {
    // target_type names the callable's type. A scripted lambda has a different type, so an equal
    // name after the block shows that the original was put back.
    const auto realNow = seams::now.target_type().name();
    {
        qorvtest::TestEnv env;
        const wxDateTime when(1, wxDateTime::Jun, 2030, 12, 0, 0);
        env.SetClock(when);
        EXPECT_TRUE(seams::now() == when);

        std::vector<seams::FilePrompt> asked;
        env.AnswerFilePrompts("/tmp/chosen.ebk", &asked);
        seams::FilePrompt prompt;
        prompt.message = "Save the backup";
        prompt.style = wxFD_SAVE;
        EXPECT_EQ(seams::promptForFile(prompt), "/tmp/chosen.ebk");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].message, "Save the backup");

        env.SetFidoDevices({{"/dev/hidraw7", "Key"}});
        EXPECT_EQ(seams::listFidoDevices().at(0).path, "/dev/hidraw7");
    }
    EXPECT_STREQ(seams::now.target_type().name(), realNow);
}

}  // namespace

namespace {

// Scripts nest. While inner lives it answers, and outer's expectation is left for the box shown
// after inner is gone.
TEST(Harness, TheInnermostScriptAnswers) {
    qorvtest::DialogScript outer;
    outer.ExpectMessageBox(wxID_OK);
    {
        qorvtest::DialogScript inner;
        inner.ExpectMessageBox(wxID_YES);
        EXPECT_EQ(wxMessageBox("inner", "", wxYES_NO), wxYES);
    }
    EXPECT_EQ(wxMessageBox("outer"), wxOK);
}

}  // namespace

namespace {

// A dialog with one required field, its OK run by the toolkit's own validation.
class RequiredFieldDialog : public wxDialog {
public:
    // On OK the validator refuses an empty field with a message box. On success it copies the text
    // into value.
    RequiredFieldDialog() : wxDialog(nullptr, wxID_ANY, "Required") {
        field = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0,
                               wxTextValidator(wxFILTER_EMPTY, &value));
        new wxButton(this, wxID_OK, "OK", wxPoint(0, 40));
    }
    wxTextCtrl* field;
    wxString value;
};

// Run<T> calls the function while the dialog is really modal, so Press goes through its own
// handlers. The validator's complaint is met by the ExpectMessageBox queued after Run.
TEST(Harness, ARunDialogRunsItsOwnHandlersAndMeetsTheDialogsTheyOpen) {
    qorvtest::DialogScript script;
    bool stayedOpen = false;
    script.Run<RequiredFieldDialog>([&](RequiredFieldDialog& d) {
        qorvtest::Press(d, wxID_OK);  // the validator refuses the empty field
        // The dialog is still modal after the refused OK.
        stayedOpen = d.IsModal();
        d.field->SetValue("filled");
        qorvtest::Press(d, wxID_OK);
    });
    script.ExpectMessageBox();
    RequiredFieldDialog dialog;
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(dialog.value, "filled");
    EXPECT_EQ(script.boxes().size(), 1u);
}

// The function returns with the dialog still modal, so the script ends it with wxID_CANCEL.
TEST(Harness, ARunDialogLeftOpenIsCancelled) {
    qorvtest::DialogScript script;
    script.Run<RequiredFieldDialog>([](RequiredFieldDialog& d) { d.field->SetValue("x"); });
    RequiredFieldDialog dialog;
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

// ExpectPassword types the text into the next password dialog and answers with the given button,
// OK unless stated. prompts() records each dialog's message and caption.
TEST(Harness, PasswordPromptsAreTypedIntoAndRecorded) {
    qorvtest::DialogScript script;
    script.ExpectPassword("s3cret").ExpectPassword("ignored", wxID_CANCEL);
    wxPasswordEntryDialog first(nullptr, "Please enter the user password", "User password required");
    EXPECT_EQ(first.ShowModal(), wxID_OK);
    EXPECT_EQ(first.GetValue(), "s3cret");
    wxPasswordEntryDialog second(nullptr, "Key password?", "Key");
    EXPECT_EQ(second.ShowModal(), wxID_CANCEL);
    ASSERT_EQ(script.prompts().size(), 2u);
    EXPECT_EQ(script.prompts()[0].message, "Please enter the user password");
    EXPECT_EQ(script.prompts()[0].caption, "User password required");
}

}  // namespace
