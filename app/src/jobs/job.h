// Work that runs off the window thread. A job is a value that holds its inputs and is called
// with its JobContext on a worker thread; what it returns is its result, of its own
// (default-constructible) type, and what it throws is why it failed:
//
//   struct CountJob {
//       int limit;
//       int operator()(const JobContext& job) const;
//   };
//
// A job never touches a window: JobThread runs it and queues how it ended, a JobOutcome, on
// a receiver. The windows run jobs through jobrunner.h.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <wx/event.h>
#include <wx/thread.h>

#include "tneutil/utf8.h"
#include "workerlink.h"

// What a job sees of its run.
class JobContext {
public:
    JobContext(std::shared_ptr<tneutil::CancelToken> cancel, wxEvtHandler* messages)
        : m_cancel(std::move(cancel)), m_messages(messages) {}

    // Set when the job is asked to stop: by its progress dialog's Cancel, or as the program
    // exits. A job that stops throws; it then ends as cancelled.
    const std::shared_ptr<tneutil::CancelToken>& cancel() const { return m_cancel; }
    // The same as the check that the services which stop between steps poll.
    std::function<bool()> cancelCheck() const {
        return [token = m_cancel] { return token->IsCancelled(); };
    }
    // Where the job's progress texts go: thread events of id ID_JOB_MESSAGE whose string is
    // the text, as an UpdateRPC posts them to its owner.
    wxEvtHandler* messages() const { return m_messages; }

private:
    std::shared_ptr<tneutil::CancelToken> m_cancel;
    wxEvtHandler* m_messages;
};

enum class JobEnd {
    NotStarted,  // no thread could be made for it (the user has been told)
    Done,        // it returned its result
    Failed,      // it threw: the error says why
    Cancelled,   // it stopped when asked to: nothing to tell
};

// How a job ended, with its result.
template <class Result>
struct JobOutcome {
    JobEnd end = JobEnd::NotStarted;
    Result result{};  // when Done
    wxString error;   // when Failed: the text of what it threw, ready to be shown

    bool done() const { return end == JobEnd::Done; }
    bool failed() const { return end == JobEnd::Failed; }
    // Nothing is left to tell: no thread could be made (the user has been told), or the
    // user stopped the job.
    bool quiet() const { return end == JobEnd::NotStarted || end == JobEnd::Cancelled; }
    // Why the work did not succeed: what the job threw, else `serviceError` (UTF-8), the
    // text the service gave with its answer. Both are ready to be shown: a job or service
    // that puts outside text in them makes it showable there (tneutil::ShowableText).
    wxString Reason(const std::string& serviceError) const {
        return failed() ? error : tneutil::DecodeUtf8(serviceError);
    }
};

// The type of the result of `Job`.
template <class Job>
using JobResult = std::invoke_result_t<Job&, const JobContext&>;

// How a job that threw `e` ended (Failed with its text in `error`, or Cancelled).
JobEnd EndOfThrownJob(const JobContext& context, const std::exception& e, wxString& error);

// A job with its type hidden, as its thread runs it.
class JobBody {
public:
    virtual ~JobBody() = default;
    // Runs the job and puts its JobOutcome into `end`'s payload.
    virtual void Run(const JobContext& context, wxThreadEvent& end) = 0;
};

template <class Job>
class TypedJobBody : public JobBody {
public:
    explicit TypedJobBody(Job job) : m_job(std::move(job)) {}

    void Run(const JobContext& context, wxThreadEvent& end) override {
        JobOutcome<JobResult<Job>> outcome;
        try {
            outcome.result = m_job(context);
            outcome.end = JobEnd::Done;
        } catch (const std::exception& e) {
            outcome.end = EndOfThrownJob(context, e, outcome.error);
        }
        end.SetPayload(outcome);
    }

private:
    Job m_job;
};

template <class Job>
std::unique_ptr<JobBody> MakeJobBody(Job job) {
    return std::make_unique<TypedJobBody<Job>>(std::move(job));
}

// The worker thread of one job: it runs the job, queues the ID_JOB_END event on its receiver
// and deletes itself (the job with it). Starting protocol: `new` it, CreateJobThread, Run.
class JobThread : public wxThread {
public:
    JobThread(WorkerParent receiver, std::unique_ptr<JobBody> body);

    const std::shared_ptr<tneutil::CancelToken>& cancel() const { return m_token.cancel(); }

protected:
    ExitCode Entry() override;

private:
    const WorkerParent m_receiver;
    const std::unique_ptr<JobBody> m_body;
    WorkerToken m_token;
};

// Makes the system thread of `thread`. When that fails, `thread` is deleted and
// std::runtime_error("Can't create thread!") is thrown.
void CreateJobThread(JobThread* thread);

namespace seams {

// wxThread::Create, which a test can make fail.
extern std::function<wxThreadError(wxThread&)> createThread;

}  // namespace seams
