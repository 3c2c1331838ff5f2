/*
 * Works out how a private key file is encrypted by parsing its algorithm identifiers and
 * parameters, without deriving any key, and later decrypts a PKCS#8 key that was found Readable.
 * Examine tries the data as PEM first: PemEncryption scans blocks up to the first private key
 * block and hands an encrypted PKCS#8 block to Pkcs8Encryption and any other private key block to
 * TraditionalLock. Only when that yields None is the whole input tried as DER. Pkcs8Encryption
 * sends PBES2 to Pbes2Lock, which checks PBKDF2 or scrypt against the cost bounds and then the
 * cipher, and sends every other scheme to PbeLock. DecryptPkcs8 must be given an Encryption from
 * Examine, and each call it lets through bumps the shared `derivations` counter that Derivations
 * reports.
 */
#include "key_file_encryption.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace keyfile {
namespace {

// Process-wide count of decryptions started by DecryptPkcs8. It is atomic so that concurrent calls
// do not lose increments.
std::atomic<unsigned long> derivations{0};

// Turns an OpenSSL free function into a unique_ptr deleter, so that every early return in the
// checks below frees what was parsed or allocated.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Number = Owned<BIGNUM, BN_free>;
using Sig = Owned<X509_SIG, X509_SIG_free>;

// An ASN.1 parameter sequence of `T` unpacked from `parameter`; nullptr when it is not one.
template <class T>
T* Unpack(const ASN1_ITEM* item, const ASN1_TYPE* parameter) {
    // An absent parameter field is answered here without calling OpenSSL.
    return parameter == nullptr ? nullptr
                                : static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameter));
}

// Used only to build the TooCostly sentences. If the conversion fails, the number is shown as "?"
// rather than the message being lost.
std::string Decimal(const BIGNUM* n) {
    char* text = BN_bn2dec(n);
    std::string decimal = text != nullptr ? text : "?";
    OPENSSL_free(text);
    return decimal;
}

// Counts go through BIGNUM so that a DER integer of any length can be compared without overflow. A
// missing integer or a failed conversion gives nullptr, which callers read as Unreadable.
Number ToNumber(const ASN1_INTEGER* integer) {
    return Number(integer != nullptr ? ASN1_INTEGER_to_BN(integer, nullptr) : nullptr);
}

// True when n exceeds bound, and also when the bound cannot be built, so an allocation failure
// counts as too large. With a bound of 10,000,000, n = 10,000,000 gives false and n = 10,000,001
// gives true.
bool Above(const BIGNUM* n, uint64_t bound) {
    const Number b(BN_new());
    return b == nullptr || !BN_set_word(b.get(), bound) || BN_cmp(n, b.get()) > 0;
}

// Fetching from the default library context proves that a loaded provider implements the cipher.
// The fetched object is freed at once, and only whether the pointer was null is kept.
bool HasCipher(int nid) {
    EVP_CIPHER* cipher =
        nid == NID_undef ? nullptr : EVP_CIPHER_fetch(nullptr, OBJ_nid2sn(nid), nullptr);
    EVP_CIPHER_free(cipher);
    return cipher != nullptr;
}

// Same check as HasCipher, for a digest.
bool HasDigest(int nid) {
    EVP_MD* md = nid == NID_undef ? nullptr : EVP_MD_fetch(nullptr, OBJ_nid2sn(nid), nullptr);
    EVP_MD_free(md);
    return md != nullptr;
}

// An iteration count: Unreadable when it is not a count, TooCostly above the bound.
Lock IterationLock(const ASN1_INTEGER* iterations, std::string& cost) {
    // A count of zero, a negative count or an unparsable count is Unreadable. 2048 is Readable,
    // and so is exactly kMaxIterations. kMaxIterations + 1 is TooCostly, and only in that case is
    // `cost` written.
    const Number count = ToNumber(iterations);
    if (count == nullptr || BN_is_negative(count.get()) || BN_is_zero(count.get()))
        return Lock::Unreadable;
    if (!Above(count.get(), kMaxIterations))
        return Lock::Readable;
    cost = "The key file asks for " + Decimal(count.get()) +
           " iterations of its key derivation, more than the " + std::to_string(kMaxIterations) +
           " this program allows.";
    return Lock::TooCostly;
}

// PBKDF2 with its pseudo-random function (HMAC-SHA-1 when none is named).
Lock Pbkdf2Lock(const ASN1_TYPE* parameter, std::string& cost) {
    const Owned<PBKDF2PARAM, PBKDF2PARAM_free> kdf(
        Unpack<PBKDF2PARAM>(ASN1_ITEM_rptr(PBKDF2PARAM), parameter));
    if (kdf == nullptr)
        return Lock::Unreadable;
    // An absent PRF means the PBKDF2 default of HMAC-SHA-1.
    const int prf = kdf->prf != nullptr ? OBJ_obj2nid(kdf->prf->algorithm) : NID_hmacWithSHA1;
    int md = NID_undef;
    // Maps the PRF to its digest. An unknown PRF, or a digest no provider offers, is Unreadable
    // before the iteration count is looked at.
    if (!EVP_PBE_find(EVP_PBE_TYPE_PRF, prf, nullptr, &md, nullptr) || !HasDigest(md))
        return Lock::Unreadable;
    return IterationLock(kdf->iter, cost);
}

// scrypt: its memory as OpenSSL counts it (128*r*(N+p+2) bytes) and its work (N*r*p).
Lock ScryptLock(const ASN1_TYPE* parameter, std::string& cost) {
    const Owned<SCRYPT_PARAMS, SCRYPT_PARAMS_free> kdf(
        Unpack<SCRYPT_PARAMS>(ASN1_ITEM_rptr(SCRYPT_PARAMS), parameter));
    if (kdf == nullptr)
        return Lock::Unreadable;
    const Number n = ToNumber(kdf->costParameter), r = ToNumber(kdf->blockSize),
                 p = ToNumber(kdf->parallelizationParameter);
    const Number work(BN_new()), memory(BN_new());
    const Owned<BN_CTX, BN_CTX_free> context(BN_CTX_new());
    // Zero values are not refused here. Negative ones are, and so is any allocation that failed.
    if (n == nullptr || r == nullptr || p == nullptr || work == nullptr || memory == nullptr ||
        context == nullptr || BN_is_negative(n.get()) || BN_is_negative(r.get()) ||
        BN_is_negative(p.get()))
        return Lock::Unreadable;
    // work = N*r*p and memory = 128*r*(N+p+2). For N=16384, r=8, p=1 this gives work 131072 and
    // memory 16,780,288 bytes, both within their bounds. With N=1048576 the memory rises to
    // 1,073,744,896 bytes.
    const bool computed = BN_mul(work.get(), n.get(), r.get(), context.get()) &&
                          BN_mul(work.get(), work.get(), p.get(), context.get()) &&
                          BN_add(memory.get(), n.get(), p.get()) && BN_add_word(memory.get(), 2) &&
                          BN_mul(memory.get(), memory.get(), r.get(), context.get()) &&
                          BN_mul_word(memory.get(), 128);
    // A failed BIGNUM operation leaves the figures unknown, so the file is treated as Unreadable
    // rather than as cheap.
    if (!computed)
        return Lock::Unreadable;
    // Memory is tested before work, so when both bounds are exceeded the sentence names the
    // memory.
    if (Above(memory.get(), kMaxScryptMemory)) {
        cost = "The key file asks for " + Decimal(memory.get()) +
               " bytes of memory for its key derivation, more than the " +
               std::to_string(kMaxScryptMemory) + " OpenSSL allows.";
        return Lock::TooCostly;
    }
    if (Above(work.get(), kMaxScryptWork)) {
        cost = "The key file asks for a key derivation of cost " + Decimal(work.get()) +
               " (N*r*p), more than the " + std::to_string(kMaxScryptWork) +
               " this program allows.";
        return Lock::TooCostly;
    }
    return Lock::Readable;
}

// PBES2: its key derivation, then its cipher.
Lock Pbes2Lock(const ASN1_TYPE* parameter, std::string& cost) {
    const Owned<PBE2PARAM, PBE2PARAM_free> pbe2(
        Unpack<PBE2PARAM>(ASN1_ITEM_rptr(PBE2PARAM), parameter));
    if (pbe2 == nullptr || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr)
        return Lock::Unreadable;
    // A key derivation other than PBKDF2 or scrypt keeps this Unreadable.
    Lock lock = Lock::Unreadable;
    switch (OBJ_obj2nid(pbe2->keyfunc->algorithm)) {
    case NID_id_pbkdf2: lock = Pbkdf2Lock(pbe2->keyfunc->parameter, cost); break;
    case NID_id_scrypt: lock = ScryptLock(pbe2->keyfunc->parameter, cost); break;
    default: break;
    }
    // The cipher is checked only when the derivation was Readable. A TooCostly or Unreadable
    // result from the derivation is returned as it stands, even if the cipher is also unavailable.
    if (lock == Lock::Readable && !HasCipher(OBJ_obj2nid(pbe2->encryption->algorithm)))
        return Lock::Unreadable;
    return lock;
}

// The schemes of PKCS#12 and PKCS#5 v1.5: a digest, a cipher and an iteration count.
Lock PbeLock(int scheme, const ASN1_TYPE* parameter, std::string& cost) {
    // Maps the scheme to the cipher and digest it implies. A scheme OpenSSL does not list is
    // Unreadable.
    int cipher = NID_undef, md = NID_undef;
    if (!EVP_PBE_find(EVP_PBE_TYPE_OUTER, scheme, &cipher, &md, nullptr))
        return Lock::Unreadable;
    const Owned<PBEPARAM, PBEPARAM_free> pbe(Unpack<PBEPARAM>(ASN1_ITEM_rptr(PBEPARAM), parameter));
    if (pbe == nullptr || !HasCipher(cipher) || !HasDigest(md))
        return Lock::Unreadable;
    return IterationLock(pbe->iter, cost);
}

// An encrypted PKCS#8 key in DER, or None when `der` holds none.
Encryption Pkcs8Encryption(const unsigned char* der, long length) {
    // d2i_X509_SIG moves `at` past the bytes it parsed. When the input is not an encrypted PKCS#8
    // structure, the result keeps lock None and an empty pkcs8.
    Encryption encryption;
    const unsigned char* at = der;
    const Sig sig(d2i_X509_SIG(nullptr, &at, length));
    if (sig == nullptr)
        return encryption;
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(sig.get(), &algorithm, nullptr);
    const int scheme = OBJ_obj2nid(algorithm->algorithm);
    encryption.lock = scheme == NID_pbes2 ? Pbes2Lock(algorithm->parameter, encryption.cost)
                                          : PbeLock(scheme, algorithm->parameter, encryption.cost);
    // Keeps exactly the parsed bytes [der, at), which may be fewer than `length`. Any trailing
    // data is not stored.
    encryption.pkcs8.assign(der, at);
    return encryption;
}

// A traditional key whose PEM headers name its cipher ("Proc-Type: 4,ENCRYPTED",
// "DEK-Info"): its key comes from one MD5 pass, cheap whatever the file says.
Lock TraditionalLock(char* header) {
    // Without the ENCRYPTED marker in its headers, a traditional key counts as unencrypted.
    if (std::strstr(header, "ENCRYPTED") == nullptr)
        return Lock::None;
    // The cipher must be one a provider has, not only one OpenSSL knows by name.
    EVP_CIPHER_INFO cipher;
    return PEM_get_EVP_CIPHER_INFO(header, &cipher) == 1 && cipher.cipher != nullptr &&
                   HasCipher(EVP_CIPHER_get_nid(cipher.cipher))
               ? Lock::Readable
               : Lock::Unreadable;
}

// The encryption of the first private key block of a PEM file.
Encryption PemEncryption(const unsigned char* data, size_t length) {
    // BIO_new_mem_buf takes an int, so the length is clamped and only the first INT_MAX bytes of a
    // larger input are read.
    const Owned<BIO, BIO_free_all> in(
        BIO_new_mem_buf(data, static_cast<int>(std::min<size_t>(length, INT_MAX))));
    Encryption encryption;
    char *name = nullptr, *header = nullptr;
    unsigned char* body = nullptr;
    long bodyLength = 0;
    // Blocks that are not private keys, such as certificates, are skipped. The loop ends at the
    // first private key block, at the end of the input, or at the first block that fails to parse.
    while (in != nullptr && PEM_read_bio(in.get(), &name, &header, &body, &bodyLength) == 1) {
        const std::string type = name;
        const bool key = type.find("PRIVATE KEY") != std::string::npos;
        // An encrypted PKCS#8 block replaces the whole result, so pkcs8 and cost come with it. Any
        // other private key block sets only the lock.
        if (type == PEM_STRING_PKCS8)
            encryption = Pkcs8Encryption(body, bodyLength);
        else if (key)
            encryption.lock = TraditionalLock(header);
        // Each block's buffers are freed on every pass, including the pass that breaks out of the
        // loop.
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(body);
        if (key)
            break;
    }
    return encryption;
}

}  // namespace

Encryption Examine(const unsigned char* data, size_t length) {
    // Parsing that fails while probing leaves entries in OpenSSL's error queue. The mark and pop
    // discard them, so the caller's queue is left as it was.
    ERR_set_mark();
    Encryption encryption = PemEncryption(data, length);
    // DER is tried only when the PEM pass found no encryption. Lengths above LONG_MAX cannot be
    // passed to d2i's long.
    if (encryption.lock == Lock::None && length <= LONG_MAX)
        encryption = Pkcs8Encryption(data, static_cast<long>(length));
    ERR_pop_to_mark();
    return encryption;
}

EVP_PKEY* DecryptPkcs8(const Encryption& encryption, const std::string& password) {
    // The key is parsed again from the stored DER, so the Encryption holds plain bytes rather than
    // an OpenSSL object.
    const unsigned char* at = encryption.pkcs8.data();
    const Sig sig(d2i_X509_SIG(nullptr, &at, static_cast<long>(encryption.pkcs8.size())));
    // Anything not Readable is refused before it is counted, which means no TooCostly file ever
    // reaches a derivation.
    if (sig == nullptr || encryption.lock != Lock::Readable ||
        password.size() > static_cast<size_t>(INT_MAX))
        return nullptr;
    // Counted before decrypting, so a wrong password still counts as a derivation.
    ++derivations;
    const Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
        PKCS8_decrypt_ex(sig.get(), password.c_str(), static_cast<int>(password.size()), nullptr,
                         nullptr));
    // The returned key belongs to the caller. The decrypted key info is freed when this returns.
    return info == nullptr ? nullptr : EVP_PKCS82PKEY_ex(info.get(), nullptr, nullptr);
}

unsigned long Derivations() {
    return derivations;
}

}  // namespace keyfile
