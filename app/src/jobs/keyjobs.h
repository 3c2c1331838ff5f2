// Key generation in the token, off the window thread.
#pragma once

#include <memory>
#include <p11-kit/pkcs11.h>
#include <string>

#include "job.h"
#include "secrets.h"

// What an RSA key-pair generation gives back.
struct RsaKeyPair {
    CK_RV rv = CKR_FUNCTION_FAILED;
    std::string error;         // UTF-8, the token's failure text when rv is not CKR_OK
    std::string publicKeyPem;  // when rv is CKR_OK
};

// Makes an RSA key pair in the token of `slot`, logged in as its user.
struct GenerateRsaKeyPairJob {
    CK_SLOT_ID slot = 0;
    std::unique_ptr<Secret> password = std::make_unique<Secret>();  // the user password
    std::string label;  // UTF-8
    std::string id;     // UTF-8, the CKA_ID text
    int bits = 0;       // of the modulus
    bool isPrivate = false;
    bool extractable = false;

    RsaKeyPair operator()(const JobContext& job) const;
};
