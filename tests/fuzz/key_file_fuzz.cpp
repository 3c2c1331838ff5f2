// Reading an RSA private key file for import: each input is one byte whose low four bits
// give the password's length, the password, then the key file (PEM or DER). Checks that
// every key the import would store can make a valid signature, and that a refused file
// has a message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <openssl/bn.h>

#include "cryptoutils.h"
#include "fuzz_support.h"
#include "token_util.h"

namespace {

using Number = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;

Number Read(const SecureBytes& bytes)
{
    return Number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), BN_clear_free);
}

Number New()
{
    return Number(BN_new(), BN_clear_free);
}

// Signs a fixed value with d and with the CRT numbers, as a token may do either, and checks
// both signatures with e.
bool SignsConsistently(const RsaNumbers& key)
{
    const Number n = Read(key.n), e = Read(key.e), d = Read(key.d), p = Read(key.p),
                 q = Read(key.q), dp = Read(key.dp), dq = Read(key.dq), qp = Read(key.qp);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    const Number m = New(), pq = New(), s = New(), back = New(), m1 = New(), m2 = New(),
                 h = New(), crt = New();
    if (BN_is_zero(n.get()) || BN_is_zero(p.get()) || BN_is_zero(q.get()) ||
        !BN_set_word(m.get(), 0x5155524Fu) || BN_cmp(m.get(), n.get()) >= 0)
        return false;
    const bool computed =
        BN_mul(pq.get(), p.get(), q.get(), ctx.get()) &&
        BN_mod_exp(s.get(), m.get(), d.get(), n.get(), ctx.get()) &&
        BN_mod_exp(back.get(), s.get(), e.get(), n.get(), ctx.get()) &&
        BN_mod_exp(m1.get(), m.get(), dp.get(), p.get(), ctx.get()) &&
        BN_mod_exp(m2.get(), m.get(), dq.get(), q.get(), ctx.get()) &&
        BN_mod_sub(h.get(), m1.get(), m2.get(), p.get(), ctx.get()) &&
        BN_mod_mul(h.get(), h.get(), qp.get(), p.get(), ctx.get()) &&
        BN_mul(crt.get(), h.get(), q.get(), ctx.get()) &&
        BN_add(crt.get(), crt.get(), m2.get());
    return computed && BN_cmp(pq.get(), n.get()) == 0 && BN_cmp(back.get(), m.get()) == 0 &&
           BN_cmp(crt.get(), s.get()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t passwordLength = std::min<size_t>(data[0] & 0x0F, size - 1);
    const std::string password(reinterpret_cast<const char*>(data) + 1, passwordLength);
    const uint8_t* file = data + 1 + passwordLength;
    const size_t fileLength = size - 1 - passwordLength;

    static CryptoUtils crypto;
    std::string error;
    RsaNumbers key;
    if (crypto.ReadRSAPrivateKey(error, password, file, fileLength, key) == CKR_OK)
        fuzz::Require(SignsConsistently(key), "a key that cannot make a valid signature is imported");
    else
        fuzz::Require(fuzz::ShownWhole(error), "a refused key file has no whole message");
    return 0;
}
