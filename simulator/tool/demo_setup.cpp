#include "demo_setup.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <stdexcept>
#include <vector>

namespace {

const char* const kDemoSerial = "QV00000000000001";
const char* const kBlankSerial = "QV00000000000002";
const std::string kUserPin = "userpass1";

using Bytes = std::vector<CK_BYTE>;

std::string run(qorvSimControl_t control, const std::string& command) {
    int failed = 0;
    std::unique_ptr<char, decltype(&free)> out(control(command.c_str(), &failed), &free);
    std::string text = out ? out.get() : "";
    if (failed) throw std::runtime_error(command + ": " + text);
    return text;
}

void check(CK_RV rv, const char* what) {
    if (rv != CKR_OK) throw std::runtime_error(std::string(what) + " failed: 0x" + std::to_string(rv));
}

struct Template {
    std::vector<CK_ATTRIBUTE> attrs;
    std::vector<std::unique_ptr<Bytes>> values;  // keeps the values alive
    Template& add(CK_ATTRIBUTE_TYPE type, Bytes value) {
        values.push_back(std::make_unique<Bytes>(std::move(value)));
        attrs.push_back({type, values.back()->data(), values.back()->size()});
        return *this;
    }
    template <typename T>
    Template& scalar(CK_ATTRIBUTE_TYPE type, T v) {
        const CK_BYTE* p = reinterpret_cast<const CK_BYTE*>(&v);
        return add(type, Bytes(p, p + sizeof v));
    }
    Template& text(CK_ATTRIBUTE_TYPE type, const std::string& s) { return add(type, Bytes(s.begin(), s.end())); }
    Template& flag(CK_ATTRIBUTE_TYPE type, bool v) { return scalar<CK_BBOOL>(type, v ? CK_TRUE : CK_FALSE); }
    CK_ATTRIBUTE* data() { return attrs.data(); }
    CK_ULONG size() const { return attrs.size(); }
};

Template keyTemplate(CK_OBJECT_CLASS cls, const std::string& label, CK_BYTE id) {
    Template t;
    t.scalar(CKA_CLASS, cls).flag(CKA_TOKEN, true).text(CKA_LABEL, label).add(CKA_ID, {id});
    return t;
}

void generateEcKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s) {
    Template pub = keyTemplate(CKO_PUBLIC_KEY, "demo-ec", 1);
    pub.add(CKA_EC_PARAMS, {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}).flag(CKA_VERIFY, true);
    Template priv = keyTemplate(CKO_PRIVATE_KEY, "demo-ec", 1);
    priv.flag(CKA_PRIVATE, true).flag(CKA_SENSITIVE, true).flag(CKA_SIGN, true);
    CK_MECHANISM mech{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pubKey, privKey;
    check(f->C_GenerateKeyPair(s, &mech, pub.data(), pub.size(), priv.data(), priv.size(), &pubKey, &privKey),
          "EC key generation");
}

void generateAesKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s) {
    Template key = keyTemplate(CKO_SECRET_KEY, "demo-aes", 2);
    key.scalar<CK_ULONG>(CKA_VALUE_LEN, 32).flag(CKA_PRIVATE, true).flag(CKA_ENCRYPT, true).flag(CKA_DECRYPT, true);
    CK_MECHANISM mech{CKM_AES_KEY_GEN, nullptr, 0};
    CK_OBJECT_HANDLE handle;
    check(f->C_GenerateKey(s, &mech, key.data(), key.size(), &handle), "AES key generation");
}

Bytes bnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn)) throw std::runtime_error("RSA key parameter missing");
    Bytes out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

template <typename T, int (*I2d)(const T*, unsigned char**)>
Bytes der(const T* object) {
    int length = I2d(object, nullptr);
    if (length <= 0) throw std::runtime_error("DER encoding failed");
    Bytes out(static_cast<size_t>(length));
    unsigned char* p = out.data();
    I2d(object, &p);
    return out;
}

// An RSA key pair and a self-signed certificate made with OpenSSL and imported.
void importRsaKeyAndCertificate(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert) throw std::runtime_error("OpenSSL could not make the RSA key");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, (const unsigned char*)"Qorv Demo", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, (const unsigned char*)"Varkelon", -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error("certificate signing failed");

    Template priv = keyTemplate(CKO_PRIVATE_KEY, "demo-rsa", 3);
    priv.scalar<CK_KEY_TYPE>(CKA_KEY_TYPE, CKK_RSA).flag(CKA_PRIVATE, true).flag(CKA_SENSITIVE, true)
        .flag(CKA_SIGN, true).flag(CKA_DECRYPT, true)
        .add(CKA_MODULUS, bnParam(key.get(), OSSL_PKEY_PARAM_RSA_N))
        .add(CKA_PUBLIC_EXPONENT, bnParam(key.get(), OSSL_PKEY_PARAM_RSA_E))
        .add(CKA_PRIVATE_EXPONENT, bnParam(key.get(), OSSL_PKEY_PARAM_RSA_D))
        .add(CKA_PRIME_1, bnParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1))
        .add(CKA_PRIME_2, bnParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2))
        .add(CKA_EXPONENT_1, bnParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1))
        .add(CKA_EXPONENT_2, bnParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2))
        .add(CKA_COEFFICIENT, bnParam(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1));
    Template pub = keyTemplate(CKO_PUBLIC_KEY, "demo-rsa", 3);
    pub.scalar<CK_KEY_TYPE>(CKA_KEY_TYPE, CKK_RSA).flag(CKA_VERIFY, true).flag(CKA_ENCRYPT, true)
        .add(CKA_MODULUS, bnParam(key.get(), OSSL_PKEY_PARAM_RSA_N))
        .add(CKA_PUBLIC_EXPONENT, bnParam(key.get(), OSSL_PKEY_PARAM_RSA_E));
    Template certificate = keyTemplate(CKO_CERTIFICATE, "demo-rsa", 3);
    certificate.scalar<CK_CERTIFICATE_TYPE>(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .add(CKA_SUBJECT, der<X509_NAME, i2d_X509_NAME>(name))
        .add(CKA_ISSUER, der<X509_NAME, i2d_X509_NAME>(name))
        .add(CKA_VALUE, der<X509, i2d_X509>(cert.get()));
    CK_OBJECT_HANDLE handle;
    check(f->C_CreateObject(s, priv.data(), priv.size(), &handle), "RSA private key import");
    check(f->C_CreateObject(s, pub.data(), pub.size(), &handle), "RSA public key import");
    check(f->C_CreateObject(s, certificate.data(), certificate.size(), &handle), "certificate import");
}

void createDemoObjects(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) {
    CK_SESSION_HANDLE s;
    check(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s), "C_OpenSession");
    check(f->C_Login(s, CKU_USER, (CK_UTF8CHAR_PTR)kUserPin.data(), kUserPin.size()), "C_Login");
    generateEcKey(f, s);
    generateAesKey(f, s);
    importRsaKeyAndCertificate(f, s);
    f->C_Logout(s);
    f->C_CloseSession(s);
}

}  // namespace

std::string setUpDemo(void* handle, qorvSimControl_t control) {
    try {
        run(control, "reset");
        CK_SLOT_ID slot = std::stoul(run(control, std::string("add ") + kDemoSerial + " \"label=Qorv Demo\""));
        run(control, std::string("add ") + kBlankSerial + " blank");
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        CK_FUNCTION_LIST* f = nullptr;
        if (!getList || getList(&f) != CKR_OK) throw std::runtime_error("no function list");
        check(f->C_Initialize(nullptr), "C_Initialize");
        try {
            createDemoObjects(f, slot);
        } catch (...) {
            f->C_Finalize(nullptr);
            throw;
        }
        f->C_Finalize(nullptr);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}
