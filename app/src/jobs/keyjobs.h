// Key generation in the token, off the window thread: a device may take seconds over a key.
#pragma once

#include <memory>
#include <p11-kit/pkcs11.h>
#include <string>

#include "job.h"
#include "secrets.h"

// The token's answer to a key generation: CKR_OK, or its code with its text.
struct KeyAnswer {
    CK_RV rv = CKR_FUNCTION_FAILED;
    std::string error;          // UTF-8, the token's failure text when rv is not CKR_OK
    bool keyIdRefused = false;  // a key of that kind already has the ID: another one may do
};

// What an RSA key-pair generation gives back.
struct RsaKeyPair : KeyAnswer {
    std::string publicKeyPem;  // when rv is CKR_OK
};

// What every key generation takes: the token of `slot`, logged in as its user, and the
// key's names and flags.
struct KeyInToken {
    CK_SLOT_ID slot = 0;
    std::unique_ptr<Secret> password = std::make_unique<Secret>();  // the user password
    std::string label;                                              // UTF-8
    std::string id;                                                 // UTF-8, the CKA_ID text
    bool isPrivate = false;
    bool extractable = false;
};

// Makes an RSA key pair.
struct GenerateRsaKeyPairJob : KeyInToken {
    int bits = 0;  // of the modulus

    RsaKeyPair operator()(const JobContext& job) const;
};

// Makes an EC key pair on the curve of `family` (CGenerateECKeyPairDlg::CurveFamily) and
// `bits`.
struct GenerateEcKeyPairJob : KeyInToken {
    int family = 0;
    CK_ULONG bits = 0;

    KeyAnswer operator()(const JobContext& job) const;
};

// Makes an AES key of `bits`.
struct GenerateSymmetricKeyJob : KeyInToken {
    unsigned bits = 0;

    KeyAnswer operator()(const JobContext& job) const;
};
