#include "importjobs.h"

#include <stdexcept>

#include "cryptoutils.h"
#include "programlog.h"

KeyFileFacts ExamineKeyFile::operator()(const JobContext&) const {
    CryptoUtils crypto(ProgramLog());
    KeyFileFacts facts;
    facts.rv = crypto.ExamineKeyFile(facts.error, path, facts.encrypted);
    return facts;
}

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What the user can mend of the import refused with `error`: an ID the token refused is
// mended in the form, like a key file password.
ImportMend MendOf(const std::string& error, bool keyIdRefused) {
    if (keyIdRefused)
        return ImportMend::Form;
    if (error == "Only RSA private keys can be imported.")
        return ImportMend::File;
    for (const char* typed : {"The password of the key file is wrong.",
                              "The key file is encrypted and no password was given."})
        if (EndsWith(error, typed))
            return ImportMend::Form;
    return ImportMend::None;
}

}  // namespace

KeyImportAnswer ImportPrivateKeyJob::operator()(const JobContext& job) const {
    CryptoUtils crypto(ProgramLog());
    KeyImportAnswer made;
    made.rv = crypto.ImportPrivateKey(made.error, keyPassword->value, password->value, slot, label,
                                      id, path, job.cancelCheck());
    if (made.rv == CKR_FUNCTION_CANCELED && job.cancel()->IsCancelled())
        throw std::runtime_error(made.error);  // ends the job as cancelled
    if (made.rv != CKR_OK)
        made.mend = MendOf(made.error, crypto.keyIdRefused);
    return made;
}
