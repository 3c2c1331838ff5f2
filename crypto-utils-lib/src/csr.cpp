// Certificate signing requests: for a key pair in the token (signed by the token) and for
// the networked daemon's software key.
#include "cryptoutils.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <mbedtls/asn1.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/oid.h>
#include <mbedtls/pem.h>
#include <mbedtls/rsa.h>
#include <mbedtls/x509_csr.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
extern "C" {
#include <mbedtls/pk_internal.h>  // the pk description whose sign entry is replaced
}

#include "qorv.h"
#include "session_hold.h"
#include "shared_rng.h"
#include "tneutil/utf8.h"
#include "token_util.h"

namespace {

constexpr size_t kPemCapacity = 4096;
constexpr char kPemBegin[] = "-----BEGIN CERTIFICATE REQUEST-----\n";
constexpr char kPemEnd[] = "-----END CERTIFICATE REQUEST-----\n";
constexpr size_t kMaxFoundKeys = 16;
constexpr const char* kNoSubject = "The certificate subject names no attribute (such as CN=name).";
// mbed TLS reads a value into a buffer of MBEDTLS_X509_MAX_DN_NAME_SIZE bytes and refuses one
// that fills it.
constexpr size_t kMaxSubjectValue = MBEDTLS_X509_MAX_DN_NAME_SIZE - 1;

// A list of subject attributes as mbed TLS's request writer takes it: the last one first.
struct NameList {
    mbedtls_asn1_named_data* head = nullptr;
    NameList() = default;
    ~NameList() { mbedtls_asn1_free_named_data_list(&head); }
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;
};

template <size_t N>
constexpr std::string_view Oid(const char (&oid)[N]) {
    return {oid, N - 1};
}

// The most characters X.509 lets a value of these types have (RFC 5280's upper bounds, and
// for emailAddress OpenSSL's 128, which CAs built on it enforce); the other types mbed TLS
// knows are bound only by its own 255 bytes. countryName is dealt with
// on its own: it has exactly two.
constexpr struct {
    std::string_view oid;
    size_t characters;
} kUpperBounds[] = {
    {Oid(MBEDTLS_OID_AT_CN), 64},
    {Oid(MBEDTLS_OID_AT_ORGANIZATION), 64},
    {Oid(MBEDTLS_OID_AT_ORG_UNIT), 64},
    {Oid(MBEDTLS_OID_AT_LOCALITY), 128},
    {Oid(MBEDTLS_OID_AT_STATE), 128},
    {Oid(MBEDTLS_OID_AT_TITLE), 64},
    {Oid(MBEDTLS_OID_AT_SERIAL_NUMBER), 64},
    {Oid(MBEDTLS_OID_AT_PSEUDONYM), 128},
    {Oid(MBEDTLS_OID_PKCS9_EMAIL), 128},
};
constexpr size_t kCountryCharacters = 2;

// An attribute type as mbed TLS writes it: its OID and the ASN.1 string type of its value
// (UTF8String; PrintableString for C, serialNumber, postalAddress, postalCode and
// dnQualifier; IA5String for emailAddress and DC).
struct Attribute {
    std::string oid;
    int stringType = 0;
};

// The attribute that `type` names; false when mbed TLS does not know it.
bool Identify(const std::string& type, Attribute& attribute) {
    NameList probe;
    if (mbedtls_x509_string_to_names(&probe.head, (type + "=x").c_str()) != 0 ||
        probe.head == nullptr)
        return false;
    attribute.oid.assign(reinterpret_cast<const char*>(probe.head->oid.p), probe.head->oid.len);
    attribute.stringType = probe.head->val.tag;
    return true;
}

// The parts of `subject` between its commas; a comma after '\' in a value is the value's
// own. The blanks after a comma are dropped, as mbed TLS drops them.
std::vector<std::string> SubjectParts(const std::string& subject) {
    std::vector<std::string> parts(1);
    bool inValue = false;
    for (size_t i = 0; i < subject.size(); ++i) {
        const char c = subject[i];
        if (c == ',') {
            parts.emplace_back();
            inValue = false;
            while (i + 1 < subject.size() && subject[i + 1] == ' ')
                ++i;
            continue;
        }
        parts.back() += c;
        if (c == '=')
            inValue = true;
        else if (c == '\\' && inValue && i + 1 < subject.size())
            parts.back() += subject[++i];
    }
    return parts;
}

// The value as the request carries it, "\," read as a comma; false when a '\' escapes
// anything else, which mbed TLS refuses.
bool Unescape(const std::string& escaped, std::string& value) {
    value.clear();
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && (++i == escaped.size() || escaped[i] != ','))
            return false;
        value += escaped[i];
    }
    return true;
}

bool IsPrintableStringCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr(" '()+,-./:=?", c) != nullptr);
}

// Why `value` cannot be written in its attribute's string type; "" when it can.
std::string StringTypeProblem(const std::string& type, int stringType, const std::string& value) {
    const auto holdsOnly = [&value](bool (*allowed)(unsigned char)) {
        return std::all_of(value.begin(), value.end(),
                           [allowed](char c) { return allowed(static_cast<unsigned char>(c)); });
    };
    const std::string prefix = "The value of " + type + " in the certificate subject may hold ";
    if (stringType == MBEDTLS_ASN1_IA5_STRING &&
        !holdsOnly([](unsigned char c) { return c < 0x80; }))
        return prefix + "only ASCII characters.";
    if (stringType == MBEDTLS_ASN1_PRINTABLE_STRING && !holdsOnly(IsPrintableStringCharacter))
        return prefix + "only these characters: A-Z a-z 0-9 space ' ( ) + , - . / : = ?";
    return "";
}

// Why `value` (valid UTF-8) is too long or too short for its attribute; "" when it is not.
std::string LengthProblem(const std::string& type, const Attribute& attribute,
                          const std::string& value) {
    const size_t characters = tneutil::DecodeUtf8(value).length();
    const std::string theValue = "The value of " + type + " in the certificate subject ";
    if (attribute.oid == Oid(MBEDTLS_OID_AT_COUNTRY) && characters != kCountryCharacters)
        return theValue + "must have exactly " + std::to_string(kCountryCharacters) +
               " characters.";
    for (const auto& bound : kUpperBounds) {
        if (attribute.oid == bound.oid && characters > bound.characters)
            return theValue + "has " + std::to_string(characters) + " characters; " + type +
                   " may have at most " + std::to_string(bound.characters) + ".";
    }
    if (value.size() > kMaxSubjectValue)
        return theValue + "has " + std::to_string(value.size()) +
               " bytes; a subject value may have at most " + std::to_string(kMaxSubjectValue) + ".";
    return "";
}

// Why the subject part `part` cannot be carried by a request, naming it; "" when it can.
std::string PartProblem(const std::string& part) {
    if (part.empty())
        return "The certificate subject has an empty part (two commas in a row, or one at its "
               "end).";
    const size_t equals = part.find('=');
    if (equals == std::string::npos)
        return "The certificate subject part \"" + part + "\" is not of the form type=value.";
    const std::string type = part.substr(0, equals);
    const std::string escaped = part.substr(equals + 1);
    if (escaped.empty())
        return "The certificate subject gives " + type + " an empty value.";
    Attribute attribute;
    if (!Identify(type, attribute))
        return "The certificate subject names an unknown attribute type, \"" + type + "\".";
    std::string value;
    if (!Unescape(escaped, value))
        return "In the value of " + type +
               " in the certificate subject, a \"\\\" does not escape a comma.";
    if (!tneutil::IsUtf8(value))
        return "The value of " + type + " in the certificate subject is not valid UTF-8.";
    std::string problem = StringTypeProblem(type, attribute.stringType, value);
    if (problem.empty())
        problem = LengthProblem(type, attribute, value);
    return problem;
}

// Reads `subject` into `names`, every attribute in the order given: mbed TLS's own reader
// keeps only the last of a repeated type. Each part is checked against what its attribute's
// string type holds and how long X.509 lets it be, then read by mbed TLS. Returns why the
// subject is refused, naming the part, or "" when it is read.
std::string ReadSubject(const std::string& subject, NameList& names) {
    mbedtls_asn1_free_named_data_list(&names.head);
    if (subject.find('=') == std::string::npos)
        return kNoSubject;
    if (subject.find('\0') != std::string::npos)
        return "The certificate subject contains a NUL character.";
    for (const std::string& part : SubjectParts(subject)) {
        const std::string problem = PartProblem(part);
        if (!problem.empty())
            return problem;
        NameList one;
        const int ret = mbedtls_x509_string_to_names(&one.head, part.c_str());
        if (ret != 0 || one.head == nullptr || one.head->next != nullptr) {
            std::string text;
            CryptoUtils::GetErrorText(ret, text);
            return "The certificate subject part \"" + part + "\" cannot be read: " + text;
        }
        one.head->next = names.head;
        names.head = one.head;
        one.head = nullptr;
    }
    return "";
}

// Gives the request the subject, every attribute kept; a subject that cannot be read leaves
// it without one and answers MBEDTLS_ERR_X509_INVALID_NAME.
int SetSubject(mbedtls_x509write_csr& csr, const std::string& subject) {
    NameList names;
    if (!ReadSubject(subject, names).empty())
        return MBEDTLS_ERR_X509_INVALID_NAME;
    mbedtls_asn1_free_named_data_list(&csr.subject);
    csr.subject = names.head;
    names.head = nullptr;
    return 0;
}

// The token key that signs the request being written on this thread. mbed TLS hands the
// sign operation only the key's own context, so the token key is found through this.
struct TokenSigner {
    CK_OBJECT_HANDLE privateKey;
    CK_SESSION_HANDLE session;
    CryptoUtils* owner;
};
thread_local const TokenSigner* t_signer = nullptr;

unsigned char KeyUsageBits(unsigned mask) {
    unsigned char bits = 0;
    if (mask & 1)
        bits |= MBEDTLS_X509_KU_DIGITAL_SIGNATURE;
    if (mask & 2)
        bits |= MBEDTLS_X509_KU_KEY_CERT_SIGN;
    if (mask & 4)
        bits |= MBEDTLS_X509_KU_NON_REPUDIATION;
    return bits;
}

// Writes SEQUENCE { INTEGER r, INTEGER s } at the end of `der`; returns its length (and
// sets *start) or a negative mbed TLS code.
int WriteEcdsaDer(const mbedtls_mpi& r, const mbedtls_mpi& s, unsigned char* der, size_t capacity,
                  unsigned char** start) {
    unsigned char* p = der + capacity;
    size_t len = 0;
    int ret;
    MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_mpi(&p, der, &s));
    MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_mpi(&p, der, &r));
    MBEDTLS_ASN1_CHK_ADD(len, mbedtls_asn1_write_len(&p, der, len));
    MBEDTLS_ASN1_CHK_ADD(len,
                         mbedtls_asn1_write_tag(&p, der,
                                                MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE));
    *start = p;
    return static_cast<int>(len);
}

constexpr int kSequence = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;

// Leaves out the parameters of the signature algorithm of the request `*der` (`*length`
// bytes at the end of `buffer`), which mbed TLS writes as NULL whatever the algorithm: an
// ECDSA identifier has none (RFC 5758, 3.2). The signature covers only the request's info,
// so the request is written anew over itself from its end backwards: the signature stays,
// the identifier's OID moves up over the NULL, the info after it, then the outer header.
// Returns 0 or a negative mbed TLS code.
int DropSignatureParameters(unsigned char* buffer, unsigned char** der, size_t* length) {
    unsigned char* const end = *der + *length;
    unsigned char* p = *der;
    size_t len = 0;
    int ret = mbedtls_asn1_get_tag(&p, end, &len, kSequence);
    if (ret != 0)
        return ret;
    unsigned char* const info = p;
    if ((ret = mbedtls_asn1_get_tag(&p, end, &len, kSequence)) != 0)
        return ret;
    p += len;
    unsigned char* const infoEnd = p;
    if ((ret = mbedtls_asn1_get_tag(&p, end, &len, kSequence)) != 0)
        return ret;
    unsigned char* const algorithmEnd = p + len;
    unsigned char* const oid = p;
    if ((ret = mbedtls_asn1_get_tag(&p, algorithmEnd, &len, MBEDTLS_ASN1_OID)) != 0)
        return ret;
    p += len;
    const size_t oidLength = static_cast<size_t>(p - oid);
    if (p == algorithmEnd)
        return 0;  // already without parameters
    if ((ret = mbedtls_asn1_get_tag(&p, algorithmEnd, &len, MBEDTLS_ASN1_NULL)) != 0)
        return ret;
    if (len != 0 || p != algorithmEnd)
        return MBEDTLS_ERR_ASN1_LENGTH_MISMATCH;

    unsigned char* q = algorithmEnd - oidLength;
    memmove(q, oid, oidLength);
    size_t written = oidLength;
    MBEDTLS_ASN1_CHK_ADD(written, mbedtls_asn1_write_len(&q, buffer, oidLength));
    MBEDTLS_ASN1_CHK_ADD(written, mbedtls_asn1_write_tag(&q, buffer, kSequence));
    const size_t infoLength = static_cast<size_t>(infoEnd - info);
    q -= infoLength;
    memmove(q, info, infoLength);
    written += infoLength + static_cast<size_t>(end - algorithmEnd);
    MBEDTLS_ASN1_CHK_ADD(written, mbedtls_asn1_write_len(&q, buffer, written));
    MBEDTLS_ASN1_CHK_ADD(written, mbedtls_asn1_write_tag(&q, buffer, kSequence));
    *der = q;
    *length = written;
    return 0;
}

// Checks the signature of a finished request against the public key it carries; 0 when it
// matches. OpenSSL's curve code checks it in a fraction of mbed TLS's time.
int VerifyCsr(const std::string& pem) {
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_REQ* request =
        in != nullptr ? PEM_read_bio_X509_REQ(in, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = request != nullptr ? X509_REQ_get0_pubkey(request) : nullptr;
    const bool verified = key != nullptr && X509_REQ_verify(request, key) == 1;
    X509_REQ_free(request);
    BIO_free(in);
    if (verified)
        return 0;
    ERR_clear_error();
    return MBEDTLS_ERR_X509_CERT_VERIFY_FAILED;
}

// Holds a CSR writer (SHA-256) for one scope.
struct CsrWriterHolder {
    mbedtls_x509write_csr csr;
    CsrWriterHolder() {
        mbedtls_x509write_csr_init(&csr);
        mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
    }
    ~CsrWriterHolder() { mbedtls_x509write_csr_free(&csr); }
    CsrWriterHolder(const CsrWriterHolder&) = delete;
    CsrWriterHolder& operator=(const CsrWriterHolder&) = delete;
};

// The one key of class `cls` (CKO_PRIVATE_KEY or CKO_PUBLIC_KEY) with the ID on the token,
// into `key`. Which of several keys is meant cannot be told: the request is refused, not made
// with whichever the token lists first.
CK_RV FindOnlyKey(CryptoUtils& crypto, const CK_SESSION_HANDLE* session, CK_OBJECT_CLASS cls,
                  const unsigned char* id, CK_ULONG idLen, CK_OBJECT_HANDLE& key,
                  std::string& error) {
    CK_OBJECT_HANDLE found[kMaxFoundKeys];
    CK_ULONG count = kMaxFoundKeys;
    const CK_RV rv = crypto.FindObjectsById(session, cls, found, &count, id, idLen);
    if (rv != CKR_OK)
        return rv;
    if (count != 1) {
        error = std::string(count == 0 ? "No " : "More than one ") +
                (cls == CKO_PRIVATE_KEY ? "private" : "public") +
                " key found with the supplied ID.";
        crypto.keyIdRefused = true;
        return CKR_FUNCTION_FAILED;
    }
    key = found[0];
    return CKR_OK;
}

}  // namespace

std::string CryptoUtils::SubjectProblem(const std::string& subject) {
    NameList names;
    return ReadSubject(subject, names);
}

CK_RV CryptoUtils::CreateCertRequest(CK_SLOT_ID slot, const std::string& subject,
                                     const unsigned char* id, CK_ULONG idLen,
                                     const std::string& pin, std::string& error,
                                     std::string& csrPem, unsigned keyUsage) {
    csrPem.clear();
    keyIdRefused = false;
    const std::string problem = SubjectProblem(subject);
    if (!problem.empty()) {
        error = problem;
        LogTo(log, varkel::ILogTarget::Warning, error);
        return CKR_FUNCTION_FAILED;
    }
    const SessionHold session(log, slot, CKF_SERIAL_SESSION, CKU_USER, pin);
    CK_RV rv = session.Check(error);
    if (rv != CKR_OK)
        return rv;

    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE, publicKey = CK_INVALID_HANDLE;
    rv = FindOnlyKey(*this, session.handle(), CKO_PRIVATE_KEY, id, idLen, privateKey, error);
    if (rv == CKR_OK)
        rv = FindOnlyKey(*this, session.handle(), CKO_PUBLIC_KEY, id, idLen, publicKey, error);
    if (rv != CKR_OK)
        return rv;

    PkHolder pk;
    rv = LoadPublicKey(error, *session.handle(), publicKey, &pk.pk);
    if (rv != CKR_OK)
        return rv;
    const int ret = WriteCSR(session.handle(), &pk.pk, privateKey, subject, csrPem, keyUsage);
    if (ret != 0) {
        GetErrorText(ret, error);
        LogTo(log, varkel::ILogTarget::Warning, error);
        error = "Failed to sign the CSR.";
        if (ret == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
            error += " The public key with this ID does not verify the signature of the private "
                     "key with this ID: they are not one key pair.";
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

int CryptoUtils::WriteCSR(const CK_SESSION_HANDLE* session, mbedtls_pk_context* publicKey,
                          CK_OBJECT_HANDLE privateKey, const std::string& subject,
                          std::string& csrPem, unsigned keyUsage) {
    const mbedtls_pk_info_t* ownInfo = publicKey->pk_info;
    const mbedtls_pk_type_t type = mbedtls_pk_get_type(publicKey);
    if (!ownInfo || (type != MBEDTLS_PK_RSA && type != MBEDTLS_PK_ECKEY))
        return MBEDTLS_ERR_PK_TYPE_MISMATCH;

    CsrWriterHolder writer;
    const TokenSigner signer{privateKey, *session, this};
    mbedtls_pk_info_t tokenInfo = *ownInfo;
    tokenInfo.sign_func = type == MBEDTLS_PK_RSA ? SignWithTokenRSA : SignWithTokenEC;
    publicKey->pk_info = &tokenInfo;
    t_signer = &signer;
    mbedtls_x509write_csr_set_key(&writer.csr, publicKey);

    int ret = 0;
    const unsigned char usage = KeyUsageBits(keyUsage);
    if (usage != 0)
        ret = mbedtls_x509write_csr_set_key_usage(&writer.csr, usage);
    if (ret == 0) {
        ret = SetSubject(writer.csr, subject);
        if (ret != 0)
            LogTo(log, varkel::ILogTarget::Warning, "Failed to set csr subject name: %d", ret);
        else
            ret = WriteCSRPem(&writer.csr, csrPem);
    }
    publicKey->pk_info = ownInfo;
    t_signer = nullptr;

    // A request whose key did not make its signature (a public key that is not the private
    // key's other half) must not pass as a good one.
    if (ret == 0 && (ret = VerifyCsr(csrPem)) != 0)
        csrPem.clear();
    return ret;
}

int CryptoUtils::WriteCSRPem(mbedtls_x509write_csr* csr, std::string& csrPem) {
    unsigned char buffer[kPemCapacity];  // the DER is shorter than its PEM
    int ret =
        mbedtls_x509write_csr_der(csr, buffer, sizeof buffer, mbedtls_ctr_drbg_random, SharedRng());
    if (ret >= 0) {
        size_t length = static_cast<size_t>(ret);
        unsigned char* der = buffer + sizeof buffer - length;
        ret = mbedtls_pk_can_do(csr->key, MBEDTLS_PK_ECDSA)
                  ? DropSignatureParameters(buffer, &der, &length)
                  : 0;
        size_t pemLength = 0;
        csrPem.resize(kPemCapacity);
        if (ret == 0)
            ret = mbedtls_pem_write_buffer(kPemBegin, kPemEnd, der, length,
                                           reinterpret_cast<unsigned char*>(csrPem.data()),
                                           csrPem.size(), &pemLength);
        csrPem.resize(ret == 0 ? pemLength - 1 : 0);  // without the terminating zero
    }
    if (ret != 0) {
        LogTo(log, varkel::ILogTarget::Warning, "Failed to write csr: %d", ret);
        return ret;
    }
    return 0;
}

int CryptoUtils::SignWithTokenRSA(void* /*ctx*/, mbedtls_md_type_t mdAlg, const unsigned char* hash,
                                  size_t hashLen, unsigned char* sig, size_t* sigLen,
                                  int (*)(void*, unsigned char*, size_t), void*) {
    const TokenSigner* signer = t_signer;
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(mdAlg);
    const char* oid = nullptr;
    size_t oidLen = 0;
    if (!signer || !md || mbedtls_oid_get_oid_by_md(mdAlg, &oid, &oidLen) != 0)
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
    const size_t digestLen = mbedtls_md_get_size(md);
    if (oidLen + digestLen + 8 > 127 || (hashLen != 0 && hashLen != digestLen))
        return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;

    // DigestInfo ::= SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING digest }
    std::vector<unsigned char> info{0x30, static_cast<unsigned char>(oidLen + digestLen + 8),
                                    0x30, static_cast<unsigned char>(oidLen + 4),
                                    0x06, static_cast<unsigned char>(oidLen)};
    info.insert(info.end(), oid, oid + oidLen);
    info.insert(info.end(), {0x05, 0x00, 0x04, static_cast<unsigned char>(digestLen)});
    info.insert(info.end(), hash, hash + digestLen);

    unsigned char out[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
    CK_ULONG length = sizeof out;
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    CK_RV rv = g_pFunctionList->C_SignInit(signer->session, &mechanism, signer->privateKey);
    if (rv == CKR_OK)
        rv = g_pFunctionList->C_Sign(signer->session, info.data(), info.size(), out, &length);
    if (rv != CKR_OK) {
        LogTo(signer->owner->log, varkel::ILogTarget::Warning, "Signing failed: %lx", rv);
        *sigLen = 0;
        return -1;
    }
    if (length > sizeof out)
        return -1;
    memcpy(sig, out, length);
    *sigLen = length;
    return 0;
}

int CryptoUtils::SignWithTokenEC(void* ctx, mbedtls_md_type_t, const unsigned char* hash,
                                 size_t hashLen, unsigned char* sig, size_t* sigLen,
                                 int (*)(void*, unsigned char*, size_t), void*) {
    const TokenSigner* signer = t_signer;
    if (!sigLen || !ctx || !hash || !signer)
        return -1;
    unsigned char out[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
    CK_ULONG length = sizeof out;
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    *sigLen = 0;
    if (g_pFunctionList->C_SignInit(signer->session, &mechanism, signer->privateKey) != CKR_OK ||
        g_pFunctionList->C_Sign(signer->session, const_cast<unsigned char*>(hash), hashLen, out,
                                &length) != CKR_OK)
        return -1;
    // The token returns r || s, each as long as the group order. An answer of another length
    // is no signature of this curve, whatever made it: the request fails without a cause.
    const size_t half = mbedtls_mpi_size(&static_cast<mbedtls_ecp_keypair*>(ctx)->grp.N);
    if (length != 2 * half) {
        LogTo(signer->owner->log, varkel::ILogTarget::Warning,
              "The token's ECDSA signature has %lu bytes, the key's curve %lu.", length,
              static_cast<unsigned long>(2 * half));
        return -1;
    }

    mbedtls_mpi r, s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    unsigned char der[MBEDTLS_ECDSA_MAX_LEN];
    unsigned char* start = nullptr;
    int ret = mbedtls_mpi_read_binary(&r, out, half);
    if (ret == 0)
        ret = mbedtls_mpi_read_binary(&s, out + half, half);
    if (ret == 0)
        ret = WriteEcdsaDer(r, s, der, sizeof der, &start);
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    if (ret < 0)
        return -1;
    memcpy(sig, start, static_cast<size_t>(ret));
    *sigLen = static_cast<size_t>(ret);
    return 0;
}

CK_RV CryptoUtils::LoadPublicKey(std::string& error, CK_SESSION_HANDLE session,
                                 CK_OBJECT_HANDLE key, mbedtls_pk_context* pk) {
    CK_KEY_TYPE type = 0;
    const CK_RV rv = ReadKeyType(error, session, key, &type);
    if (rv != CKR_OK)
        return rv;
    if (type == CKK_RSA)
        return LoadRSAPublicKey(error, session, key, pk);
    if (type == CKK_EC)
        return LoadECPublicKey(error, session, key, pk);
    error = "Not a public key.";
    return CKR_FUNCTION_FAILED;
}

CK_RV CryptoUtils::LoadECPublicKey(std::string& error, CK_SESSION_HANDLE session,
                                   CK_OBJECT_HANDLE key, mbedtls_pk_context* pk) {
    const CK_ATTRIBUTE_TYPE paramsType = CKA_EC_PARAMS;
    std::vector<unsigned char> params;
    CK_RV rv = ReadAttributes(error, session, key, &paramsType, &params, 1);
    if (rv != CKR_OK)
        return rv;
    auto unusable = [&error] {
        error = "Failed to load public key.";
        return CKR_FUNCTION_FAILED;
    };
    // Only a named curve: OBJECT IDENTIFIER tag, and a length that is the rest of the value.
    if (params.size() <= 2 || params[0] != MBEDTLS_ASN1_OID || params[1] != params.size() - 2)
        return unusable();
    mbedtls_asn1_buf oid{MBEDTLS_ASN1_OID, params.size() - 2, params.data() + 2};
    mbedtls_ecp_group_id group = MBEDTLS_ECP_DP_NONE;
    if (mbedtls_oid_get_ec_grp(&oid, &group) != 0 ||
        mbedtls_pk_setup(pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0 ||
        mbedtls_ecp_group_load(&mbedtls_pk_ec(*pk)->grp, group) != 0)
        return unusable();

    const CK_ATTRIBUTE_TYPE pointType = CKA_EC_POINT;
    std::vector<unsigned char> point;
    rv = ReadAttributes(error, session, key, &pointType, &point, 1);
    if (rv != CKR_OK)
        return rv;
    unsigned char* p = point.data();
    size_t len = 0;
    mbedtls_ecp_keypair* ec = mbedtls_pk_ec(*pk);
    if (mbedtls_asn1_get_tag(&p, point.data() + point.size(), &len, MBEDTLS_ASN1_OCTET_STRING) !=
            0 ||
        mbedtls_ecp_point_read_binary(&ec->grp, &ec->Q, p, len) != 0 ||
        mbedtls_ecp_check_pubkey(&ec->grp, &ec->Q) != 0)
        return unusable();
    return CKR_OK;
}

bool CryptoUtils::CreateDaemonCertRequest(const std::string& subject, std::string& csrPem,
                                          std::string& keyPem) {
    csrPem.clear();
    keyPem.clear();
    const std::string problem = SubjectProblem(subject);
    if (!problem.empty()) {
        LogTo(log, varkel::ILogTarget::Warning, problem);
        return false;
    }
    CsrWriterHolder writer;
    PkHolder key;
    int ret = 1;  // reported for a failed key setup or generation
    if (mbedtls_pk_setup(&key.pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) == 0 &&
        mbedtls_rsa_gen_key(mbedtls_pk_rsa(key.pk), mbedtls_ctr_drbg_random, SharedRng(), 2048,
                            65537) == 0) {
        mbedtls_x509write_csr_set_key(&writer.csr, &key.pk);
        ret = SetSubject(writer.csr, subject);
        if (ret != 0)
            LogTo(log, varkel::ILogTarget::Warning, "Failed to set csr subject name: %d", ret);
        else
            ret = WriteCSRPem(&writer.csr, csrPem);
    }
    if (ret == 0) {
        SecureBytes pem(kPemCapacity);
        ret = mbedtls_pk_write_key_pem(&key.pk, pem.data(), pem.size());
        if (ret == 0) {
            keyPem.assign(reinterpret_cast<const char*>(pem.data()));
            return true;
        }
    }
    csrPem.clear();
    std::string text;
    GetErrorText(ret, text);
    LogTo(log, varkel::ILogTarget::Warning, text);
    return false;
}
