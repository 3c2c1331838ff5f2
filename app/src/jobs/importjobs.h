// Reading a key file and importing its key, off the window thread: a key file's key
// derivation may take seconds, and the window goes on answering meanwhile.
#pragma once

#include <memory>
#include <p11-kit/pkcs11.h>
#include <string>

#include "job.h"
#include "keyjobs.h"
#include "secrets.h"

// What reading a key file before its import tells: CKR_OK with whether its password is
// needed, or why it cannot be imported.
struct KeyFileFacts {
    CK_RV rv = CKR_FUNCTION_FAILED;
    std::string error;  // UTF-8, when rv is not CKR_OK
    bool encrypted = false;
};

// Reads the key file at `path` (in the file system's encoding) without a password: a file
// that is not encrypted is read whole and must hold an RSA key.
struct ExamineKeyFile {
    std::string path;

    KeyFileFacts operator()(const JobContext& job) const;
};

// What the user can mend of a refused import: the form's ID or the key file's password (the
// form opens again with what was typed), or the file (another one is chosen first).
enum class ImportMend { None, Form, File };

// The token's answer to a key import, with what the user can mend of a refusal.
struct KeyImportAnswer : KeyAnswer {
    ImportMend mend = ImportMend::None;
};

// Imports the RSA key of the file at `path` into the token of `slot` under `label` and `id`.
// Its Cancel stops it before the token is touched; a key derivation under way runs to its
// end first (OpenSSL's cannot be interrupted), and it ends as cancelled.
struct ImportPrivateKeyJob {
    CK_SLOT_ID slot = 0;
    std::unique_ptr<Secret> password = std::make_unique<Secret>();     // the user password
    std::unique_ptr<Secret> keyPassword = std::make_unique<Secret>();  // the key file's
    std::string label;                                                 // UTF-8
    std::string id;                                                    // UTF-8
    std::string path;

    KeyImportAnswer operator()(const JobContext& job) const;
};
