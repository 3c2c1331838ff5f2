// How a private key file is encrypted, read from its structure before any password is tried,
// and the decryption of encrypted PKCS#8 keys with one key derivation.
//
// The key derivation of an encrypted PKCS#8 key (PBKDF2, scrypt, the PKCS#12 and PKCS#5 v1.5
// schemes) costs what the file asks for: a count of 2^31-1 iterations holds a thread for
// a quarter of an hour. Such a file is refused before anything is derived, and a file that
// is read is derived from once, whatever the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace keyfile {

// The most iterations a key derivation of a key file may ask for: far above what key-file
// tools write (openssl writes 2048, others up to a few hundred thousand).
constexpr uint64_t kMaxIterations = 10'000'000;
// The most memory an scrypt derivation may take: OpenSSL's own limit.
constexpr uint64_t kMaxScryptMemory = uint64_t(32) << 20;
// The most work an scrypt derivation may ask for, as N*r*p: 32 times what openssl writes.
constexpr uint64_t kMaxScryptWork = uint64_t(1) << 22;

enum class Lock {
    None,        // not encrypted
    Readable,    // encrypted with a derivation and a cipher that OpenSSL offers
    Unreadable,  // encrypted with a derivation or a cipher that OpenSSL does not offer
    TooCostly,   // its key derivation asks for more than the bounds above
};

struct Encryption {
    Lock lock = Lock::None;
    // The encrypted PKCS#8 key (DER) when the file holds one: it is read with OpenSSL alone.
    std::vector<unsigned char> pkcs8;
    // When TooCostly: the sentence that names what the file asks for and the bound.
    std::string cost;
};

// How the key file `data` (PEM or DER) is encrypted: its first private key block in PEM, or
// the whole of it in DER. Nothing is derived; OpenSSL's errors of the looking are dropped.
Encryption Examine(const unsigned char* data, size_t length);

// Decrypts the encrypted PKCS#8 key that Examine found Readable, with one key derivation;
// nullptr when `password` does not open it (OpenSSL's error queue says why).
EVP_PKEY* DecryptPkcs8(const Encryption& encryption, const std::string& password);

// How many PKCS#8 key derivations this process has started.
unsigned long Derivations();

}  // namespace keyfile
