/*
 * Runs each update-server job on its own UpdateRPC client, which ServerClient ties to the job's
 * cancel token. Each job makes one or two client calls and then either returns the server's answer
 * or throws a std::runtime_error through FailWith or Fail. That error's text is the server's text,
 * translated and made showable. Only UpdateFirmwareJob hands the client the job's message target,
 * and only it checks afterwards whether any command reached the device.
 */
#include "serverjobs.h"

#include <memory>
#include <stdexcept>
#include <wx/translation.h>

#include "UpdateRPC.h"
#include "tneutil/utf8.h"

namespace {

// The update server's client, stopped by the job's cancel token; it posts the server's
// messages to the job's messages only when asked to.
std::unique_ptr<UpdateRPC> ServerClient(const JobContext& job, bool withMessages = false) {
    auto rpc = std::make_unique<UpdateRPC>(ID_JOB_MESSAGE);
    // Set before any call, so cancelling the job reaches every request this client makes.
    rpc->SetCancel(job.cancel());
    // Left unset otherwise, so only the firmware job's client has somewhere to post progress.
    if (withMessages)
        rpc->owner = job.messages();
    return rpc;
}

// wxTRANSLATE only marks the text for extraction; the lookup happens at use, through
// wxGetTranslation.
const char* const kFirmwareNotUpdated =
    wxTRANSLATE("The firmware update ended without the device being updated.");

// A failure with `shown`, ready to be shown.
[[noreturn]] void Fail(const wxString& shown) {
    // Stored as UTF-8 bytes, so the catcher can rebuild the wxString without loss.
    throw std::runtime_error(shown.utf8_string());
}

// A failure with the server's text.
[[noreturn]] void FailWith(const std::string& serverText) {
    Fail(ShowableServerText(serverText));
}

}  // namespace

wxString ShowableServerText(const std::string& serverText) {
    return tneutil::MarkedValue(
        tneutil::ShowableText(wxGetTranslation(tneutil::DecodeUtf8(serverText))));
}

std::string RequestCertificateJob::operator()(const JobContext& job) const {
    std::string answer;
    // On failure `answer` holds the server's refusal text, not a certificate.
    if (!ServerClient(job)->GetCert(serialNumber, email, csr, answer))
        FailWith(answer);
    return answer;
}

ProgramVersion CheckVersionJob::operator()(const JobContext& job) const {
    ProgramVersion version;
    version.outdated = ServerClient(job)->CheckVersion(version.downloadUrl);
    return version;
}

UpdateCheck CheckForUpdatesJob::operator()(const JobContext& job) const {
    // One client serves both checks, so it is kept in a variable rather than used as a temporary.
    const std::unique_ptr<UpdateRPC> rpc = ServerClient(job);
    UpdateCheck check;
    check.programOutdated = rpc->CheckVersion(check.downloadUrl);
    // A check that found an outdated program, or had no serial, leaves serialNumber empty and
    // firmwareAvailable false.
    if (!check.programOutdated && !serialNumber.empty()) {
        check.serialNumber = serialNumber;
        check.firmwareAvailable = rpc->CheckForUpdate(serialNumber, check.message);
    }
    return check;
}

std::string UpdateFirmwareJob::operator()(const JobContext& job) const {
    const std::unique_ptr<UpdateRPC> rpc = ServerClient(job, true);
    std::string message;
    if (!rpc->PerformUpdate(serialNumber, message))
        FailWith(message);
    // The device has the firmware it had, whatever the server said.
    if (rpc->DeviceCommandsSent() == 0) {
        const wxString notUpdated = wxGetTranslation(kFirmwareNotUpdated);
        Fail(message.empty() ? notUpdated : ShowableServerText(message) + "\n" + notUpdated);
    }
    return message;
}

std::string CreateDomainJob::operator()(const JobContext& job) const {
    std::string message;
    if (!ServerClient(job)->CreateDomain(serialNumber, message))
        FailWith(message);
    return message;
}

DomainJoin JoinDomainJob::operator()(const JobContext& job) const {
    DomainJoin join;
    // All three outputs are filled by JoinDomain; only `message` is used when it refuses.
    if (!ServerClient(job)->JoinDomain(serialNumber, join.message, join.session, join.asks))
        FailWith(join.message);
    return join;
}

std::string AnswerJoinJob::operator()(const JobContext& job) const {
    std::string message;
    if (!ServerClient(job)->SendPromptResponse(session, message, yes))
        FailWith(message);
    return message;
}
