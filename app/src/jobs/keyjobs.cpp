/*
 * Runs the key generation jobs, each through its own CryptoUtils on the program's log. Each copies
 * the service's return value, its error text and its keyIdRefused flag into the answer. None of
 * these jobs checks for cancellation.
 */
#include "keyjobs.h"

#include "cryptoutils.h"
#include "programlog.h"

RsaKeyPair GenerateRsaKeyPairJob::operator()(const JobContext&) const {
    CryptoUtils crypto(ProgramLog());
    RsaKeyPair made;
    made.rv = crypto.GenerateRSAKeyPair(made.error, slot, password->value, label, id, bits,
                                        isPrivate, extractable, made.publicKeyPem);
    made.keyIdRefused = crypto.keyIdRefused;
    return made;
}

KeyAnswer GenerateEcKeyPairJob::operator()(const JobContext&) const {
    CryptoUtils crypto(ProgramLog());
    KeyAnswer made;
    made.rv = crypto.GenerateECKeyPair(made.error, slot, password->value, label, id, family, bits,
                                       true, isPrivate, extractable);
    made.keyIdRefused = crypto.keyIdRefused;
    return made;
}

KeyAnswer GenerateSymmetricKeyJob::operator()(const JobContext&) const {
    CryptoUtils crypto(ProgramLog());
    KeyAnswer made;
    // The service fills in the new key's handle, but only the status and error text go back with
    // the answer.
    CK_OBJECT_HANDLE key = 0;
    made.rv = crypto.GenerateSymmetricKey(made.error, slot, &key, password->value, label, id, bits,
                                          isPrivate, extractable);
    made.keyIdRefused = crypto.keyIdRefused;
    return made;
}
