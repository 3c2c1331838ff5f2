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

// A CK_BBOOL template entry, pointing at a constant CK_TRUE or CK_FALSE.
inline CK_ATTRIBUTE BoolAttr(CK_ATTRIBUTE_TYPE type, bool value) {
    static const CK_BBOOL kTrue = CK_TRUE, kFalse = CK_FALSE;
    return Attr(type, value ? &kTrue : &kFalse, sizeof(CK_BBOOL));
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
