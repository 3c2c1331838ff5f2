#include "daemonjobs.h"

#include <stdexcept>

#include "logtarget.h"
#include "programlog.h"
#include "tlsclient.h"

namespace {

// Keeps the last text the client logs and passes every text on to the program's log.
class LastMessage : public varkel::ILogTarget {
public:
    using varkel::ILogTarget::log;
    void log(int level, const std::string& text) override {
        last = text;
        if (varkel::ILogTarget* program = ProgramLog())
            program->log(level, text);
    }

    std::string last;
};

}  // namespace

ConnectionTest TestConnectionJob::operator()(const JobContext& job) const {
    LastMessage log;
    TLSClient client(address, port, caFile, &log);
    client.SetCancel(job.cancelCheck());
    ConnectionTest test;
    test.connected = client.Connect(readTimeoutMs);
    if (job.cancel()->IsCancelled())
        throw std::runtime_error(log.last);
    test.lastMessage = log.last;
    return test;
}
