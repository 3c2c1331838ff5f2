// The authenticator's side of CTAP2 PIN protocol 1: its key-agreement key (P-256), the
// shared secret with a platform key, and the protocol's encryption and authentication.
#pragma once

#include <cstddef>
#include <openssl/types.h>
#include <vector>

namespace fidosim {

using Bytes = std::vector<unsigned char>;

class PinProtocolOne {
public:
    PinProtocolOne();  // a fresh key-agreement key
    ~PinProtocolOne();
    PinProtocolOne(const PinProtocolOne&) = delete;
    PinProtocolOne& operator=(const PinProtocolOne&) = delete;

    // Replaces the key-agreement key (after a wrong PIN, a reset, a power cycle).
    void Regenerate();
    // The public key's affine coordinates, 32 bytes each.
    bool PublicKey(Bytes& x, Bytes& y) const;
    // SHA-256 of the ECDH x-coordinate with the platform key (x, y); false for a bad key.
    bool SharedSecret(const Bytes& peerX, const Bytes& peerY, Bytes& secret) const;

private:
    EVP_PKEY* m_key = nullptr;
};

// AES-256-CBC with a zero IV and no padding; false unless `in` is whole blocks.
bool DecryptWithSecret(const Bytes& secret, const Bytes& in, Bytes& out);
// LEFT(HMAC-SHA-256(secret, message), 16) equals `pinAuth`.
bool PinAuthValid(const Bytes& secret, const Bytes& message, const Bytes& pinAuth);
// LEFT(SHA-256(pin), 16).
void PinHash(const unsigned char* pin, size_t length, unsigned char out[16]);

}  // namespace fidosim
