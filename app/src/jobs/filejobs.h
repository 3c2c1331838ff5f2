// Signing and verifying files, off the window thread: both read whole files, which may be
// several GiB. Both stop at the next piece of a file when their job is cancelled; a
// cancelled signing leaves no signature file.
#pragma once

#include <memory>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>

#include "certificates.h"
#include "cms_content.h"
#include "job.h"
#include "secrets.h"

// The answer of the signing or verification service: CKR_OK, or its code with its text.
struct FileJobAnswer {
    CK_RV rv = CKR_FUNCTION_FAILED;
    std::string error;  // UTF-8
};

// Signs `source` into `destination` (CMS, binary, enveloping or detached) through libp11's
// engine with the certificate `certificate` and the private key of CKA_ID `id` in the token
// `token` of `slot`.
struct SignFileJob {
    std::string engineFile;  // libp11's engine
    std::string modulePath;  // the module the engine drives: the one the program loaded
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO token = {};                                       // as the device list read it
    std::unique_ptr<Secret> password = std::make_unique<Secret>();  // the user password
    std::vector<unsigned char> id;
    std::vector<unsigned char> certificate;  // the chosen certificate, DER
    std::string source;
    std::string destination;
    bool detached = true;

    FileJobAnswer operator()(const JobContext& job) const;
};

// What the verification of a signature found.
struct Verification {
    // Of a signature said to be detached: whether it holds content of its own. One whose
    // content is not the signed file's is not verified.
    EmbeddedContent embedded = EmbeddedContent::None;
    FileJobAnswer answer;
    std::vector<CertificateInfo> signers;  // when verified
};

// Verifies `signatureFile` (with `dataFile` when detached) against the CA bundle `caFile`.
struct VerifyFileJob {
    std::string caFile;
    std::string signatureFile;
    std::string dataFile;  // the signed file; empty when none was named
    bool detached = false;
    bool binary = true;
    bool allowSelfSigned = false;

    Verification operator()(const JobContext& job) const;
};
