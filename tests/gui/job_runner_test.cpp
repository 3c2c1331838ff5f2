// Running jobs from windows: RunJob from inside a modal dialog, under its progress dialog,
// with its typed result and its Cancel; a thread that cannot be made; and the background jobs
// of a window, their messages, and those that outlive it.
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/progdlg.h>
#include <wx/textctrl.h>

#include "dialog_script.h"
#include "jobrunner.h"
#include "worker_helpers.h"

namespace {

using qorvtest::ShownProgressDialog;

struct Counted {
    int count = 0;
    std::string name;
};

using CountJob = std::function<Counted(const JobContext&)>;

// A dialog that runs a job from its button, as the program's dialogs do.
class CountingDialog : public wxDialog {
public:
    enum { ID_COUNT = 10100 };

    CountingDialog(CountJob job, JobCancel cancel) : wxDialog(nullptr, wxID_ANY, "Counting") {
        new wxButton(this, ID_COUNT, "Count");
        Bind(wxEVT_BUTTON, [this, job, cancel](wxCommandEvent&) {
            outcome = RunJob(this, "Counting the things...", job, cancel);
        }, ID_COUNT);
    }

    JobOutcome<Counted> outcome;
};

// What was on screen while a job ran.
struct DuringTheJob {
    int progressDialogs = 0;
    wxString title;
    wxString message;
    wxWindow* parent = nullptr;
    bool offersCancel = false;
    bool ownerEnabled = true;
};

DuringTheJob LookAt(wxWindow& owner) {
    DuringTheJob seen;
    seen.progressDialogs = qorvtest::OpenProgressDialogs();
    seen.ownerEnabled = owner.IsEnabled();
    if (wxGenericProgressDialog* progress = ShownProgressDialog()) {
        seen.title = progress->GetTitle();
        seen.message = progress->GetMessage();
        seen.parent = progress->GetParent();
        seen.offersCancel = progress->FindWindow(wxID_CANCEL) != nullptr;
    }
    return seen;
}

class JobRunnerTest : public testing::Test {
protected:
    void TearDown() override { qorvtest::FinishWorkers(); }

    // Shows the dialog modally and presses its button, `duringTheJob` running from the event
    // loop while the job runs; the dialog's outcome when the press is over.
    JobOutcome<Counted> CountInDialog(CountingDialog& dialog, std::function<void()> duringTheJob) {
        qorvtest::DialogScript dialogs;
        dialogs.Run<CountingDialog>([&](CountingDialog& shown) {
            shown.CallAfter(duringTheJob);
            qorvtest::Press(shown, CountingDialog::ID_COUNT);
            afterTheJob = LookAt(shown);
        });
        dialog.ShowModal();
        return dialog.outcome;
    }

    DuringTheJob afterTheJob;
};

TEST_F(JobRunnerTest, AJobRunFromAModalDialogGivesItsResultTyped) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CountingDialog dialog([released](const JobContext&) {
        released.wait();
        return Counted{42, "forty-two"};
    }, JobCancel::NotOffered);
    DuringTheJob during;
    const JobOutcome<Counted> outcome = CountInDialog(dialog, [&] {
        during = LookAt(dialog);
        release.set_value();
    });

    EXPECT_EQ(during.progressDialogs, 1);
    EXPECT_EQ(during.title, "Progress dialog");
    EXPECT_EQ(during.message, "Counting the things...");
    EXPECT_EQ(during.parent, &dialog);
    EXPECT_FALSE(during.offersCancel);
    EXPECT_FALSE(during.ownerEnabled) << "the progress dialog is application-modal";

    ASSERT_EQ(outcome.end, JobEnd::Done);
    EXPECT_EQ(outcome.result.count, 42);
    EXPECT_EQ(outcome.result.name, "forty-two");
    EXPECT_EQ(afterTheJob.progressDialogs, 0) << "gone when the result is handed over";
    EXPECT_TRUE(afterTheJob.ownerEnabled);
}

TEST_F(JobRunnerTest, CancelInTheProgressDialogStopsTheJob) {
    bool stopped = false;
    CountingDialog dialog([&stopped](const JobContext& job) -> Counted {
        job.cancel()->Sleep(3 * 60 * 1000);  // the guard against a hang
        stopped = job.cancel()->IsCancelled();
        throw std::runtime_error("The operation was cancelled.");
    }, JobCancel::Offered);
    DuringTheJob during;
    const JobOutcome<Counted> outcome = CountInDialog(dialog, [&] {
        during = LookAt(dialog);
        qorvtest::Press(*ShownProgressDialog(), wxID_CANCEL);
    });

    EXPECT_TRUE(during.offersCancel);
    EXPECT_TRUE(stopped) << "the job was asked to stop";
    EXPECT_EQ(outcome.end, JobEnd::Cancelled);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(afterTheJob.progressDialogs, 0);
    EXPECT_TRUE(afterTheJob.ownerEnabled);
}

// The progress dialog takes the focus from the control that started the job: it has it back
// once the job has ended, so that the keyboard works its dialog again (Escape, Tab). One
// that went meanwhile is left alone.
TEST_F(JobRunnerTest, TheControlThatStartedTheJobHasTheFocusBack) {
    for (const bool goes : {false, true}) {
        SCOPED_TRACE(goes ? "gone during the job" : "kept");
        CountingDialog dialog([](const JobContext&) { return Counted{1, "one"}; },
                              JobCancel::NotOffered);
        wxWindow* starter = goes ? new wxTextCtrl(&dialog, wxID_ANY)
                                 : dialog.FindWindow(CountingDialog::ID_COUNT);
        wxWindow* during = starter;
        wxWindow* after = nullptr;
        qorvtest::DialogScript dialogs;
        dialogs.Run<CountingDialog>([&](CountingDialog& shown) {
            starter->SetFocus();
            shown.CallAfter([&] {
                during = qorvtest::FocusWithin(shown);
                if (goes) {
                    starter->Destroy();
                    starter = nullptr;
                }
            });
            qorvtest::Press(shown, CountingDialog::ID_COUNT);
            after = qorvtest::FocusWithin(shown);
        });
        dialog.ShowModal();
        EXPECT_EQ(during, nullptr) << "the progress dialog has it";
        EXPECT_EQ(after, starter);
    }
}

// With no thread to be had: the user is told, no progress dialog is left, the job never runs.
TEST_F(JobRunnerTest, AJobWithoutAThreadIsTold) {
    wxFrame frame(nullptr, wxID_ANY, "Owner");
    const auto realCreate = seams::createThread;
    seams::createThread = [](wxThread&) { return wxTHREAD_NO_RESOURCE; };
    bool ran = false;
    const auto job = [&ran](const JobContext&) {
        ran = true;
        return 1;
    };
    qorvtest::DialogScript dialogs;
    dialogs.ExpectMessageBox().ExpectMessageBox();
    const JobOutcome<int> outcome = RunJob(&frame, "Counting the things...", job);
    BackgroundJobs background(&frame);
    const bool started = background.Start(job, [](const JobOutcome<int>&) {});
    seams::createThread = realCreate;

    EXPECT_EQ(outcome.end, JobEnd::NotStarted);
    EXPECT_FALSE(started);
    ASSERT_EQ(dialogs.boxes().size(), 2u);
    for (const qorvtest::MessageBoxRecord& box : dialogs.boxes()) {
        EXPECT_EQ(box.message, "Can't create thread!");
        EXPECT_EQ(box.caption, "Error");
    }
    EXPECT_EQ(qorvtest::OpenProgressDialogs(), 0);
    EXPECT_TRUE(frame.IsEnabled());
    EXPECT_FALSE(ran);
}

// A background job's progress texts, in order, then its typed outcome.
TEST_F(JobRunnerTest, ABackgroundJobsMessagesComeBeforeItsEnd) {
    wxFrame frame(nullptr, wxID_ANY, "Owner");
    BackgroundJobs background(&frame);
    std::vector<wxString> heard;
    const auto tell = [](const JobContext& job, const char* text) {
        auto* message = new wxThreadEvent(wxEVT_THREAD, ID_JOB_MESSAGE);
        message->SetString(text);
        wxQueueEvent(job.messages(), message);
    };
    const bool started = background.Start(
        [tell](const JobContext& job) {
            tell(job, "Writing block 1");
            tell(job, "Writing block 2");
            return Counted{2, "blocks"};
        },
        [&heard](const JobOutcome<Counted>& outcome) {
            heard.push_back(wxString::Format("end %d %s", outcome.result.count,
                                             outcome.result.name));
        },
        [&heard](const wxString& text) { heard.push_back(text); });
    ASSERT_TRUE(started);
    ASSERT_TRUE(qorvtest::HandleEventsUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard, (std::vector<wxString>{"Writing block 1", "Writing block 2", "end 2 blocks"}));
}

// A window that goes while its job runs hears nothing more; one that goes before the event
// loop came round to its job never runs it.
TEST_F(JobRunnerTest, BackgroundJobsThatOutliveTheirWindowReportIntoNothing) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool heard = false;
    bool ranLater = false;
    {
        wxFrame frame(nullptr, wxID_ANY, "Owner");
        BackgroundJobs background(&frame);
        ASSERT_TRUE(background.Start(
            [released](const JobContext&) {
                released.wait();
                return 1;
            },
            [&heard](const JobOutcome<int>&) { heard = true; }));
        background.StartSoon(
            [&ranLater](const JobContext&) {
                ranLater = true;
                return 2;
            },
            [&heard](const JobOutcome<int>&) { heard = true; });
        EXPECT_EQ(WorkerToken::Alive(), 2u) << "the job to run soon counts already";
    }
    release.set_value();
    qorvtest::FinishWorkers();
    EXPECT_FALSE(heard);
    EXPECT_FALSE(ranLater);
}

}  // namespace
