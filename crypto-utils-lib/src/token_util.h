// Small helpers shared by the operation files: attribute entries, passwords, wiped byte
// buffers, the numbers of an RSA private key and an mbed TLS key holder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <p11-kit/pkcs11.h>

// One template entry; PKCS#11 takes non-const pointers even for values it only reads.
inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
    return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(length)};
}

// A password or PIN (UTF-8) as PKCS#11 takes it: the bytes, without a terminator.
inline CK_UTF8CHAR* Pin(const std::string& utf8) {
    return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(utf8.data()));
}

// A byte buffer for key material: overwritten with zeros before its memory is released.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(size_t size) : m_bytes(size) {}
    ~SecureBytes() { Wipe(); }
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    // Wipes the old contents, then holds `size` zero bytes.
    void Reset(size_t size) {
        Wipe();
        m_bytes.assign(size, 0);
    }
    void Wipe() {
        if (!m_bytes.empty())
            mbedtls_platform_zeroize(m_bytes.data(), m_bytes.size());
    }

private:
    std::vector<unsigned char> m_bytes;
};

// The eight numbers of an RSA private key, each as minimal big-endian bytes.
struct RsaNumbers {
    SecureBytes n, e, d, p, q, dp, dq, qp;
};

// An mbed TLS pk context for one scope; freeing it zeroes the key's numbers.
struct PkHolder {
    mbedtls_pk_context pk;
    PkHolder() { mbedtls_pk_init(&pk); }
    ~PkHolder() { mbedtls_pk_free(&pk); }
    PkHolder(const PkHolder&) = delete;
    PkHolder& operator=(const PkHolder&) = delete;
};

// Room for the public numbers of any key the program makes or takes, so that they come in one
// call: a 16384-bit modulus, a common exponent, a named curve and a point on the largest one.
constexpr size_t kModulusRoom = 2048;
constexpr size_t kExponentRoom = 16;
constexpr size_t kCurveRoom = 64;
constexpr size_t kPointRoom = 256;

// One read of `n` attributes into the room each values[i] has (its size on entry), in one
// call. Each value is cut to its length, or emptied with read[i] false when the object lacks
// it, keeps it secret or it is longer than its room (the module need not say which). False
// when the call failed for another reason. Nothing is logged: a caller that lacks a value
// reads it again in two passes.
bool ReadAttributesInRoom(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          const CK_ATTRIBUTE_TYPE* types, std::vector<unsigned char>* values,
                          bool* read, size_t n);

// The public key of CKA_MODULUS and CKA_PUBLIC_EXPONENT, or of a named curve's CKA_EC_PARAMS
// and CKA_EC_POINT, into `pk`; CKR_FUNCTION_FAILED with "Failed to load public key." in
// `error` when they make none.
CK_RV ImportRsaPublicKey(std::string& error, const std::vector<unsigned char>& n,
                         const std::vector<unsigned char>& e, mbedtls_pk_context* pk);
CK_RV ImportEcPublicKey(std::string& error, const std::vector<unsigned char>& params,
                        std::vector<unsigned char>& point, mbedtls_pk_context* pk);
