#include "keyjobs.h"

#include "cryptoutils.h"

RsaKeyPair GenerateRsaKeyPairJob::operator()(const JobContext&) const {
    CryptoUtils crypto(ProgramLog());
    RsaKeyPair made;
    made.rv = crypto.GenerateRSAKeyPair(made.error, slot, password->value, label, id, bits,
                                        isPrivate, extractable, made.publicKeyPem);
    return made;
}
