#include "job.h"

#include <openssl/crypto.h>
#include <stdexcept>

#include "tneutil/utf8.h"

namespace seams {

std::function<wxThreadError(wxThread&)> createThread = [](wxThread& thread) {
    return thread.Create();
};

}  // namespace seams

JobEnd EndOfThrownJob(const JobContext& context, const std::exception& e, wxString& error) {
    if (context.cancel()->IsCancelled())
        return JobEnd::Cancelled;
    error = tneutil::DecodeUtf8(e.what());  // what is not UTF-8 is replaced, not lost
    return JobEnd::Failed;
}

JobThread::JobThread(WorkerParent receiver, std::unique_ptr<JobBody> body)
    : wxThread(wxTHREAD_DETACHED), m_receiver(std::move(receiver)), m_body(std::move(body)) {}

wxThread::ExitCode JobThread::Entry() {
    m_token.EndsWithThisThread();
    auto* end = new wxThreadEvent(wxEVT_THREAD, ID_JOB_END);
    m_body->Run(JobContext(m_token.cancel(), m_receiver.get()), *end);
    wxQueueEvent(m_receiver.get(), end);
    // This thread's OpenSSL state (the crypto services and the HTTPS client use it) is freed
    // now, rather than in a thread-exit handler that could run while the process exits.
    OPENSSL_thread_stop();
    return nullptr;
}

void CreateJobThread(JobThread* thread) {
    if (seams::createThread(*thread) != wxTHREAD_NO_ERROR) {
        delete thread;
        throw std::runtime_error("Can't create thread!");
    }
}
