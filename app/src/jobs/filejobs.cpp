/*
 * Runs the signing and verification jobs, each through its own CryptoUtils on the program's log,
 * with the job's cancel check passed to the service. A service answer of CKR_FUNCTION_CANCELED
 * becomes a throw, so the job ends as cancelled rather than done.
 */
#include "filejobs.h"

#include <stdexcept>

#include "cryptoutils.h"
#include "programlog.h"

namespace {

// A cancelled service ends its job as cancelled.
const FileJobAnswer& UnlessCancelled(const FileJobAnswer& answer) {
    if (answer.rv == CKR_FUNCTION_CANCELED)
        throw std::runtime_error(answer.error);
    return answer;
}

}  // namespace

FileJobAnswer SignFileJob::operator()(const JobContext& job) const {
    CryptoUtils crypto(ProgramLog());
    FileJobAnswer signing;
    crypto.LoadEngine(signing.error, engineFile, modulePath);
    // Every file is signed as its bytes are (binary), whatever its name.
    signing.rv = crypto.SignFile(signing.error, password->value, slot, token, id.data(), id.size(),
                                 certificate, source, destination, detached, job.cancelCheck());
    return UnlessCancelled(signing);
}

Verification VerifyFileJob::operator()(const JobContext& job) const {
    Verification found;
    if (detached) {
        found.embedded = CompareEmbeddedContent(signatureFile, dataFile, job.cancelCheck());
        // A detached signature whose own content differs from the data file is returned
        // unverified, its answer still CKR_FUNCTION_FAILED.
        if (found.embedded == EmbeddedContent::DiffersFromFile)
            return found;
    }
    CryptoUtils crypto(ProgramLog());
    FileJobAnswer& answer = found.answer;
    answer.rv = crypto.VerifyFile(answer.error, caFile, signatureFile, dataFile, found.signers,
                                  binary, allowSelfSigned, job.cancelCheck());
    UnlessCancelled(answer);
    return found;
}
