#include "keyjobs.h"

#include <wx/app.h>

#include "cryptoutils.h"
#include "logtarget.h"

RsaKeyPair GenerateRsaKeyPairJob::operator()(const JobContext&) const {
    CryptoUtils crypto(dynamic_cast<varkel::ILogTarget*>(wxAppConsole::GetInstance()));
    RsaKeyPair made;
    made.rv = crypto.GenerateRSAKeyPair(made.error, slot, password->value, label, id, bits,
                                        isPrivate, extractable, made.publicKeyPem);
    return made;
}
