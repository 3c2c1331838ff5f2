/*
 * Implements the authenticator side of PIN protocol 1 on OpenSSL's EVP interfaces. A
 * PinProtocolOne owns one P-256 key pair: it is generated on construction, freed before each
 * regeneration and in the destructor. PublicKey hands out the coordinates the platform needs, and
 * SharedSecret turns the platform's coordinates into the 32-byte secret. That secret is then
 * passed to DecryptWithSecret and PinAuthValid. A Regenerate between PublicKey and SharedSecret
 * makes the two sides derive different secrets.
 */
#include "pin_protocol.h"

#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

namespace fidosim {

namespace {

// A P-256 public key from its coordinates.
EVP_PKEY* PeerKey(const Bytes& x, const Bytes& y) {
    // Each coordinate must be exactly 32 bytes; a shorter encoding is refused, not left-padded.
    if (x.size() != 32 || y.size() != 32)
        return nullptr;
    // Builds the uncompressed point: prefix 0x04, then x, then y, so 1 + 32 + 32 = 65 bytes.
    unsigned char point[65] = {0x04};
    std::memcpy(point + 1, x.data(), 32);
    std::memcpy(point + 33, y.data(), 32);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    // Any failure leaves the key null, which SharedSecret treats as a bad platform key.
    if (context == nullptr || EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return key;
}

// Reads one named coordinate as a bignum and writes it as exactly 32 big-endian bytes, left-padded
// with zeros, so an x whose top byte is zero still yields 32 bytes.
bool Coordinate(EVP_PKEY* key, const char* name, Bytes& out) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1)
        return false;
    out.assign(32, 0);
    const bool ok = BN_bn2binpad(value, out.data(), 32) == 32;
    BN_free(value);
    return ok;
}

}  // namespace

// If key generation fails, m_key stays null and PublicKey returns false.
PinProtocolOne::PinProtocolOne() {
    Regenerate();
}

PinProtocolOne::~PinProtocolOne() {
    EVP_PKEY_free(m_key);
}

// The old key is freed first; EVP_EC_gen returns null on failure.
void PinProtocolOne::Regenerate() {
    EVP_PKEY_free(m_key);
    m_key = EVP_EC_gen("P-256");
}

bool PinProtocolOne::PublicKey(Bytes& x, Bytes& y) const {
    return m_key != nullptr && Coordinate(m_key, OSSL_PKEY_PARAM_EC_PUB_X, x) &&
           Coordinate(m_key, OSSL_PKEY_PARAM_EC_PUB_Y, y);
}

bool PinProtocolOne::SharedSecret(const Bytes& peerX, const Bytes& peerY, Bytes& secret) const {
    EVP_PKEY* peer = PeerKey(peerX, peerY);
    // No derive context is made when the platform key did not parse, so the chain below fails at
    // once.
    EVP_PKEY_CTX* context = peer != nullptr ? EVP_PKEY_CTX_new(m_key, nullptr) : nullptr;
    unsigned char z[32];
    size_t length = sizeof z;
    const bool derived = context != nullptr && EVP_PKEY_derive_init(context) == 1 &&
                         EVP_PKEY_derive_set_peer(context, peer) == 1 &&
                         EVP_PKEY_derive(context, z, &length) == 1 && length == sizeof z;
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(peer);
    if (!derived)
        return false;
    secret.assign(SHA256_DIGEST_LENGTH, 0);
    SHA256(z, sizeof z, secret.data());
    // Wipes the raw ECDH output once its hash is taken.
    OPENSSL_cleanse(z, sizeof z);
    return true;
}

bool DecryptWithSecret(const Bytes& secret, const Bytes& in, Bytes& out) {
    if (secret.size() != 32 || in.empty() || in.size() % 16 != 0)
        return false;
    static const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // The output is resized before decryption, so on failure it holds zeros or partial data and
    // only the return value counts.
    out.assign(in.size(), 0);
    int written = 0;
    // With padding off, every whole block comes out of the update call; the written-size check
    // confirms it, so no final call is made.
    const bool ok =
        context != nullptr &&
        EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, secret.data(), iv) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_DecryptUpdate(context, out.data(), &written, in.data(), static_cast<int>(in.size())) ==
            1 &&
        static_cast<size_t>(written) == in.size();
    EVP_CIPHER_CTX_free(context);
    return ok;
}

bool PinAuthValid(const Bytes& secret, const Bytes& message, const Bytes& pinAuth) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // The 32-byte MAC is compared on its first 16 bytes only, in constant time; any other pinAuth
    // length fails.
    if (pinAuth.size() != 16 || HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
                                     message.data(), message.size(), mac, &length) == nullptr)
        return false;
    return CRYPTO_memcmp(mac, pinAuth.data(), 16) == 0;
}

void PinHash(const unsigned char* pin, size_t length, unsigned char out[16]) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(pin, length, digest);
    std::memcpy(out, digest, 16);
}

}  // namespace fidosim
