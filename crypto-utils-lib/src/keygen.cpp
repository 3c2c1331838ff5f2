// RSA, EC and AES key generation on the token, and the public-key PEM of an RSA pair.
#include "cryptoutils.h"

#include <cstring>

#include <mbedtls/ecp.h>
#include <mbedtls/oid.h>
#include <mbedtls/rsa.h>

#include "qorv.h"
#include "session_hold.h"
#include "token_util.h"

namespace {

// Key creation needs a read-write session. Every generator in this file opens its session with
// these flags.
constexpr CK_FLAGS kRwSession = CKF_SERIAL_SESSION | CKF_RW_SESSION;

// The curve table: (family, bits) to an mbed TLS group; NONE for any other pair.
mbedtls_ecp_group_id EcGroupOf(int family, CK_ULONG bits) {
    struct Entry {
        int family;
        CK_ULONG bits;
        mbedtls_ecp_group_id group;
    };
    static const Entry kCurves[] = {
        {0, 192, MBEDTLS_ECP_DP_SECP192R1}, {0, 224, MBEDTLS_ECP_DP_SECP224R1},
        {0, 256, MBEDTLS_ECP_DP_SECP256R1}, {0, 384, MBEDTLS_ECP_DP_SECP384R1},
        {0, 521, MBEDTLS_ECP_DP_SECP521R1}, {1, 192, MBEDTLS_ECP_DP_SECP192K1},
        {1, 224, MBEDTLS_ECP_DP_SECP224K1}, {1, 256, MBEDTLS_ECP_DP_SECP256K1},
        {2, 256, MBEDTLS_ECP_DP_BP256R1},   {2, 384, MBEDTLS_ECP_DP_BP384R1},
        {2, 512, MBEDTLS_ECP_DP_BP512R1},
    };
    // Families 3 and 4 ignore `bits`.
    if (family == 3)
        return MBEDTLS_ECP_DP_CURVE25519;
    if (family == 4)
        return MBEDTLS_ECP_DP_CURVE448;
    for (const Entry& e : kCurves)
        if (e.family == family && e.bits == bits)
            return e.group;
    return MBEDTLS_ECP_DP_NONE;
}

}  // namespace

// Generates the pair with the caller's PIN and returns the public key as PEM text through
// `publicKeyPem`, which is written only when everything succeeds.
CK_RV CryptoUtils::GenerateRSAKeyPair(std::string& error, CK_SLOT_ID slot, const std::string& pin,
                                      const std::string& label, const std::string& id, int bits,
                                      bool isPrivate, bool extractable, std::string& publicKeyPem) {
    PkHolder publicKey;
    // A generic message is set first so that early returns carry one. It is cleared only at the
    // end on success.
    error = "Failed to generate key pair";
    const SessionHold session(log, slot, kRwSession, CKU_USER, pin);
    CK_RV rv = CheckNewKeySession(error, session, KeyKind::kPair, id);
    // When the session check fails, its code is returned as it stands.
    if (rv != CKR_OK)
        return rv;
    CK_OBJECT_HANDLE privateKey = 0;
    rv = GenerateRSAKeyPairInSession(*session.handle(), error, label, id, bits, isPrivate,
                                     extractable, &privateKey, &publicKey.pk);
    if (rv != CKR_OK)
        return rv;
    // The PEM is written as a NUL-terminated string into a zeroed buffer, which lets assign read
    // it as a C string. A key too large for 4096 bytes makes the write fail and the function
    // returns CKR_FUNCTION_FAILED.
    std::vector<unsigned char> pem(4096, 0);
    if (mbedtls_pk_write_pubkey_pem(&publicKey.pk, pem.data(), pem.size()) != 0) {
        error = "Failed to convert public key to PEM.";
        return CKR_FUNCTION_FAILED;
    }
    publicKeyPem.assign(reinterpret_cast<const char*>(pem.data()));
    error.clear();
    return CKR_OK;
}

// Both objects go on the token. The public key is never private, and the private key is private
// only if `isPrivate`. The public half is read back into `publicKey`.
CK_RV CryptoUtils::GenerateRSAKeyPairInSession(CK_SESSION_HANDLE session, std::string& error,
                                               const std::string& label, const std::string& id,
                                               int bits, bool isPrivate, bool extractable,
                                               CK_OBJECT_HANDLE* privateKey,
                                               mbedtls_pk_context* publicKey) {
    error = "Failed to generate key pair.";
    CK_OBJECT_HANDLE pub = 0;
    const CK_RV rv =
        GenerateRSAKeyPairObjects(session, label.c_str(),
                                  reinterpret_cast<const unsigned char*>(id.data()), id.size(),
                                  static_cast<CK_ULONG>(bits), extractable ? CK_TRUE : CK_FALSE,
                                  CK_TRUE, CK_FALSE, CK_TRUE, isPrivate ? CK_TRUE : CK_FALSE, &pub,
                                  privateKey);
    if (rv != CKR_OK) {
        // The PKCS#11 code is logged in hex and returned unchanged.
        LogTo(log, varkel::ILogTarget::Info, "Failed to generate RSA key pair: %lx", rv);
        return rv;
    }
    // `error` is set before loading so that any load failure reports the load step.
    error = "Failed to load public key.";
    return LoadRSAPublicKey(error, session, pub, publicKey);
}

// Both handles are zeroed first, so a failed call leaves them at 0.
CK_RV CryptoUtils::GenerateRSAKeyPairObjects(CK_SESSION_HANDLE session, const char* label,
                                             const unsigned char* id, CK_ULONG idLen, CK_ULONG bits,
                                             CK_BBOOL extractable, CK_BBOOL pubToken,
                                             CK_BBOOL pubPrivate, CK_BBOOL privToken,
                                             CK_BBOOL privPrivate, CK_OBJECT_HANDLE* pub,
                                             CK_OBJECT_HANDLE* priv) {
    *pub = 0;
    *priv = 0;
    // The public exponent is given as big-endian bytes.
    static const unsigned char kExponent[] = {0x01, 0x00, 0x01};
    // strlen requires `label` to be a non-null, NUL-terminated string. The caller in this file
    // passes c_str().
    const size_t labelLen = strlen(label);
    // The booleans are CK_BBOOL, one byte each, so they are passed by address with length 1. The
    // public key may encrypt and verify but not wrap.
    CK_ATTRIBUTE publicTemplate[] = {
        Attr(CKA_LABEL, label, labelLen),
        Attr(CKA_ID, id, idLen),
        Attr(CKA_TOKEN, &pubToken, 1),
        Attr(CKA_PRIVATE, &pubPrivate, 1),
        BoolAttr(CKA_ENCRYPT, true),
        BoolAttr(CKA_VERIFY, true),
        BoolAttr(CKA_WRAP, false),
        Attr(CKA_MODULUS_BITS, &bits, sizeof bits),
        Attr(CKA_PUBLIC_EXPONENT, kExponent, sizeof kExponent),
    };
    // The private key is always sensitive. It may decrypt and sign but not unwrap, and only
    // CKA_EXTRACTABLE follows the caller.
    CK_ATTRIBUTE privateTemplate[] = {
        Attr(CKA_LABEL, label, labelLen), Attr(CKA_ID, id, idLen),
        Attr(CKA_TOKEN, &privToken, 1),   Attr(CKA_PRIVATE, &privPrivate, 1),
        BoolAttr(CKA_SENSITIVE, true),    Attr(CKA_EXTRACTABLE, &extractable, 1),
        BoolAttr(CKA_DECRYPT, true),      BoolAttr(CKA_SIGN, true),
        BoolAttr(CKA_UNWRAP, false),
    };
    CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    // The counts 9 and 9 are the lengths of the two templates and must change whenever an
    // attribute is added or removed.
    return g_pFunctionList->C_GenerateKeyPair(session, &mechanism, publicTemplate, 9,
                                              privateTemplate, 9, pub, priv);
}

CK_RV CryptoUtils::LoadRSAPublicKey(std::string& error, CK_SESSION_HANDLE session,
                                    CK_OBJECT_HANDLE key, mbedtls_pk_context* pk) {
    // The values come back in the order of `types`: the modulus in values[0] and the exponent in
    // values[1].
    const CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT};
    std::vector<unsigned char> values[2];
    const CK_RV rv = ReadAttributes(error, session, key, types, values, 2);
    if (rv != CKR_OK)
        return rv;
    const std::vector<unsigned char>& n = values[0];
    const std::vector<unsigned char>& e = values[1];
    // An exponent that cannot be read is a failure: guessing one would give a wrong key.
    if (n.empty() || e.empty() ||
        mbedtls_pk_setup(pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) != 0 ||
        mbedtls_rsa_import_raw(mbedtls_pk_rsa(*pk), n.data(), n.size(), nullptr, 0, nullptr, 0,
                               nullptr, 0, e.data(), e.size()) != 0 ||
        mbedtls_rsa_complete(mbedtls_pk_rsa(*pk)) != 0 ||
        mbedtls_rsa_check_pubkey(mbedtls_pk_rsa(*pk)) != 0) {
        // `error` is also set here, so callers that reach this step without presetting it still
        // get a message.
        error = "Failed to load public key.";
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

CK_RV CryptoUtils::GenerateECKeyPair(std::string& error, CK_SLOT_ID slot, const std::string& pin,
                                     const std::string& label, const std::string& id, int family,
                                     CK_ULONG bits, bool token, bool isPrivate, bool extractable) {
    const SessionHold session(log, slot, kRwSession, CKU_USER, pin);
    CK_RV rv = CheckNewKeySession(error, session, KeyKind::kPair, id);
    if (rv != CKR_OK)
        return rv;
    // Both halves go on the token only when `token` is set. The public half is never private.
    const CK_BBOOL onToken = token ? CK_TRUE : CK_FALSE;
    CK_OBJECT_HANDLE pub = 0, priv = 0;
    rv = GenerateECKeyPairInSession(label, id, family, bits, *session.handle(), onToken, CK_FALSE,
                                    onToken, isPrivate ? CK_TRUE : CK_FALSE,
                                    extractable ? CK_TRUE : CK_FALSE, &pub, &priv);
    // On success `error` is not set here.
    if (rv != CKR_OK)
        error = "Failed to generate key pair.";
    return rv;
}

// Handles are zeroed only after the curve is accepted, so an unsupported curve leaves them
// untouched and returns CKR_GENERAL_ERROR.
CK_RV CryptoUtils::GenerateECKeyPairInSession(const std::string& label, const std::string& id,
                                              int family, CK_ULONG bits, CK_SESSION_HANDLE session,
                                              CK_BBOOL pubToken, CK_BBOOL pubPrivate,
                                              CK_BBOOL privToken, CK_BBOOL privPrivate,
                                              CK_BBOOL privExtractable, CK_OBJECT_HANDLE* pub,
                                              CK_OBJECT_HANDLE* priv) {
    const mbedtls_ecp_group_id group = EcGroupOf(family, bits);
    const char* oid = nullptr;
    size_t oidLen = 0;
    // mbed TLS has no OID for Curve25519 and Curve448, so those are refused here too.
    if (group == MBEDTLS_ECP_DP_NONE || mbedtls_oid_get_oid_by_ec_grp(group, &oid, &oidLen) != 0 ||
        oidLen > 127)
        return CKR_GENERAL_ERROR;
    // CKA_EC_PARAMS is a DER OBJECT IDENTIFIER: tag 0x06, a one-byte length, then the OID bytes. A
    // one-byte length can hold at most 127, which is why longer OIDs are refused. An 8-byte OID
    // gives 10 bytes of parameters.
    std::vector<unsigned char> ecParams{0x06, static_cast<unsigned char>(oidLen)};
    ecParams.insert(ecParams.end(), oid, oid + oidLen);
    *pub = 0;
    *priv = 0;
    const CK_KEY_TYPE keyType = CKK_EC;
    // The public key verifies only and has no encrypt or wrap use.
    CK_ATTRIBUTE publicTemplate[] = {
        Attr(CKA_EC_PARAMS, ecParams.data(), ecParams.size()),
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_ID, id.data(), id.size()),
        Attr(CKA_KEY_TYPE, &keyType, sizeof keyType),
        BoolAttr(CKA_VERIFY, true),
        BoolAttr(CKA_ENCRYPT, false),
        BoolAttr(CKA_WRAP, false),
        Attr(CKA_TOKEN, &pubToken, 1),
        Attr(CKA_PRIVATE, &pubPrivate, 1),
    };
    // The private key signs only, is always sensitive, and is extractable only as the caller
    // chose.
    CK_ATTRIBUTE privateTemplate[] = {
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_ID, id.data(), id.size()),
        Attr(CKA_KEY_TYPE, &keyType, sizeof keyType),
        BoolAttr(CKA_SIGN, true),
        BoolAttr(CKA_DECRYPT, false),
        BoolAttr(CKA_UNWRAP, false),
        BoolAttr(CKA_SENSITIVE, true),
        Attr(CKA_TOKEN, &privToken, 1),
        Attr(CKA_PRIVATE, &privPrivate, 1),
        Attr(CKA_EXTRACTABLE, &privExtractable, 1),
    };
    CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    // The counts 9 and 10 must match the template lengths.
    return g_pFunctionList->C_GenerateKeyPair(session, &mechanism, publicTemplate, 9,
                                              privateTemplate, 10, pub, priv);
}

CK_RV CryptoUtils::GenerateSymmetricKey(std::string& error, CK_SLOT_ID slot, CK_OBJECT_HANDLE* key,
                                        const std::string& pin, const std::string& label,
                                        const std::string& id, unsigned bits, bool isPrivate,
                                        bool extractable) {
    // Only AES-128 and AES-256 are offered. Any other size returns before a session is opened and
    // before `key` is touched.
    if (bits != 128 && bits != 256) {
        error = "Failed to generate key - invalid key size.";
        return CKR_ARGUMENTS_BAD;
    }
    // CKA_VALUE_LEN is in bytes: 128 bits gives 16 and 256 bits gives 32.
    const CK_ULONG valueLen = bits / 8;
    *key = 0;
    error = "Failed to generate key.";
    const SessionHold session(log, slot, kRwSession, CKU_USER, pin);
    CK_RV rv = CheckNewKeySession(error, session, KeyKind::kSecret, id);
    if (rv != CKR_OK)
        return rv;
    // The key's exposure never depends on the token's defaults: sensitive, and extractable
    // only as the caller chose.
    CK_ATTRIBUTE keyTemplate[] = {
        Attr(CKA_LABEL, label.data(), label.size()),
        Attr(CKA_ID, id.data(), id.size()),
        BoolAttr(CKA_TOKEN, true),
        BoolAttr(CKA_PRIVATE, isPrivate),
        BoolAttr(CKA_ENCRYPT, true),
        BoolAttr(CKA_DECRYPT, true),
        Attr(CKA_VALUE_LEN, &valueLen, sizeof valueLen),
        BoolAttr(CKA_SENSITIVE, true),
        BoolAttr(CKA_EXTRACTABLE, extractable),
    };
    CK_MECHANISM mechanism{CKM_AES_KEY_GEN, nullptr, 0};
    // Here the count is derived from the array, so it follows any change to the template.
    rv = g_pFunctionList->C_GenerateKey(*session.handle(), &mechanism, keyTemplate,
                                        sizeof keyTemplate / sizeof keyTemplate[0], key);
    // On failure `error` keeps its generic message and `key` holds whatever the token wrote.
    if (rv == CKR_OK)
        error.clear();
    return rv;
}
