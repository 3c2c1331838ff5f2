// Verification of CMS file signatures against a CA bundle.
#include "cryptoutils.h"

#include <cctype>

#include <openssl/bio.h>
#include <openssl/pem.h>  // before cms.h, which declares the CMS PEM reader only after it
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "certificates.h"
#include "file_source.h"
#include "tneutil/utf8.h"

namespace {

// What the verify callback needs, attached to the certificate store.
struct VerifyContext {
    CryptoUtils* owner;
    std::string* error;
    bool allowSelfSigned;
};

int VerifyContextIndex() {
    static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Adds the certificates and CRLs of the PEM text `pem` to `store`, as a file lookup would
// load them; false when it holds none or one does not parse.
bool AddPemBundle(X509_STORE* store, const std::string& pem) {
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    STACK_OF(X509_INFO)* items =
        in != nullptr ? PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    bool ok = items != nullptr;
    int added = 0;
    for (int i = 0; ok && i < sk_X509_INFO_num(items); ++i) {
        const X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509 != nullptr) {
            ok = X509_STORE_add_cert(store, item->x509) == 1;
            ++added;
        }
        if (ok && item->crl != nullptr) {
            ok = X509_STORE_add_crl(store, item->crl) == 1;
            ++added;
        }
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    return ok && added > 0;
}

// The trusted certificates: the PEM bundle and OpenSSL's default certificate directory.
// Null when the bundle cannot be loaded, with a line in `errors` and the refusal of a file
// that could not be read whole in `read`.
X509_STORE* LoadStore(const std::string& caFile, BIO* errors, FileStatus& read) {
    std::string pem;
    read = ReadWholeFile(caFile, kMaxCredentialFileSize, pem);
    X509_STORE* store = read.ok() ? X509_STORE_new() : nullptr;
    if (store == nullptr || !AddPemBundle(store, pem)) {
        BIO_printf(errors, "Error loading file %s: %s\n", caFile.c_str(),
                   read.ok() ? "no certificate read" : read.reason().c_str());
        X509_STORE_free(store);
        return nullptr;
    }
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup != nullptr)
        X509_LOOKUP_add_dir(lookup, nullptr, X509_FILETYPE_DEFAULT);
    ERR_clear_error();
    return store;
}

// Everything one verification opens, released on every path.
struct VerifyState {
    BIO* errors = BIO_new(BIO_s_mem());
    X509_STORE* store = nullptr;
    FileStatus caRead;  // how the CA bundle was read
    FileSource signature;
    FileSource content;           // the signed file of a detached signature
    BIO* smimeContent = nullptr;  // the signed part of a multipart S/MIME message (a chain)
    CMS_ContentInfo* cms = nullptr;

    VerifyState() = default;
    VerifyState(const VerifyState&) = delete;
    VerifyState& operator=(const VerifyState&) = delete;
    ~VerifyState() {
        CMS_ContentInfo_free(cms);
        BIO_free_all(smimeContent);
        BIO_free(errors);
        X509_STORE_free(store);
    }
};

// A PEM signature is never encrypted: no password is asked for, on a terminal or elsewhere.
int NoPassword(char*, int, int, void*) {
    return -1;
}

// Reads the signature as DER, PEM or S/MIME, each from the start of the file. The signed part
// of a multipart S/MIME message is kept as it is in the file, to be digested as signed, and is
// read through a pass-through filter: given memory, CMS_verify reads it through a copy of its
// own, which it loses when it cannot digest the content (a digest it does not know).
CMS_ContentInfo* ReadSignature(VerifyState& s) {
    BIO* signature = s.signature.bio();
    CMS_ContentInfo* cms = d2i_CMS_bio(signature, nullptr);
    if (cms == nullptr && BIO_reset(signature) == 0)
        cms = PEM_read_bio_CMS(signature, nullptr, NoPassword, nullptr);
    if (cms == nullptr && BIO_reset(signature) == 0) {
        cms = SMIME_read_CMS_ex(signature, SMIME_BINARY, &s.smimeContent, nullptr);
        // The text-mode check reads it again: a reset must rewind it, not empty it.
        if (s.smimeContent != nullptr) {
            BIO_set_flags(s.smimeContent, BIO_FLAGS_NONCLEAR_RST);
            s.smimeContent = BIO_push(BIO_new(BIO_f_null()), s.smimeContent);
        }
    }
    if (cms != nullptr)
        ERR_clear_error();  // the forms that did not match
    return cms;
}

constexpr const char* kUnreadableTime = "an unreadable time";

// Why OpenSSL refused the certificate `info`, with the error `code` of the verification: a
// text of this program's own for the common reasons, else OpenSSL's as a sentence.
std::string RejectionReason(int code, const CertificateInfo& info) {
    switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "The certificate expired on " + UtcTimeText(info.notAfter, kUnreadableTime) + ".";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "The certificate is not valid before " +
               UtcTimeText(info.notBefore, kUnreadableTime) + ".";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return "The certificate's issuer is not among the trusted certificates.";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "The certificate chain ends in a self-signed certificate that is not trusted.";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return "The certificate's signature does not match its issuer.";
    case X509_V_ERR_INVALID_CA: return "The certificate's issuer is not a certificate authority.";
    case X509_V_ERR_INVALID_PURPOSE: return "The certificate may not be used to sign files.";
    case X509_V_ERR_CERT_REVOKED: return "The certificate has been revoked.";
    default: break;
    }
    std::string reason = X509_verify_cert_error_string(code);
    if (!reason.empty())
        reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    return reason + ".";
}

// Logs each line of `text` as a record of its own: a log record is one line.
void LogLines(varkel::ILogTarget* log, varkel::ILogTarget::Level level, const std::string& text) {
    if (log == nullptr)
        return;
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = text.find('\n', start);
        log->log(level, text.substr(start, end - start));
    }
}

// One record per signer certificate, in the order of the signer list.
void AppendSigners(CMS_ContentInfo* cms, std::vector<CertificateInfo>& signers,
                   varkel::ILogTarget* log) {
    STACK_OF(X509)* certificates = CMS_get0_signers(cms);
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        signers.push_back(CryptoUtils::GetCertificateInfo(sk_X509_value(certificates, i)));
        LogLines(
            log, varkel::ILogTarget::Info,
            tneutil::ShowableValues("Signer:", signers.back().subject.commonName).utf8_string());
    }
    sk_X509_free(certificates);
}

// The verification steps after the store is built; false when the signature does not
// verify, with `error` set where the step has a message of its own.
bool Verify(VerifyState& s, VerifyContext& context, const std::string& signatureFile,
            const std::string& dataFile, std::vector<CertificateInfo>& signers, bool binary,
            uint64_t maxSignature, const CancelCheck& cancelled) {
    std::string& error = *context.error;
    if (s.store == nullptr) {
        const char* const failed = "Failed to load CA certificates.";
        error = s.caRead.ok() ? failed : s.caRead.sentence("The CA bundle", failed);
        return false;
    }
    X509_STORE_set_ex_data(s.store, VerifyContextIndex(), &context);
    X509_STORE_set_verify_cb(s.store, CryptoUtils::VerifyCallback);
    const FileStatus opened = s.signature.Open(signatureFile, maxSignature, cancelled);
    if (!opened.ok()) {
        error = opened.problem == FileProblem::TooLarge
                    ? "The signature file is too large to be verified (over " +
                          std::to_string(maxSignature >> 20) +
                          " MiB): sign large files with a detached signature."
                    : opened.sentence("The signature file", "Failed to open signature file.");
        return false;
    }
    s.cms = ReadSignature(s);
    if (s.cms == nullptr) {
        error = s.signature.failure().ok() ? "Invalid signature file."
                                           : s.signature.failure().sentence("The signature file");
        return false;
    }
    BIO* content = s.smimeContent;
    if (content == nullptr && CMS_is_detached(s.cms)) {
        const FileStatus data = s.content.Open(dataFile, UINT64_MAX, cancelled);
        if (data.ok())
            content = s.content.bio();
        else
            error = data.sentence("The signed file",
                                  "Detached signature found but could not open detached file "
                                  "data.");
    }
    // The content's own bytes first, as this program signs them. A text may also have been
    // signed in text mode (line ends digested as CRLF, as S/MIME tools do by default): the
    // signed part of an S/MIME message, and a detached text file.
    bool verified = CMS_verify(s.cms, nullptr, s.store, content, nullptr, CMS_BINARY) == 1;
    const bool text = content != nullptr && (content == s.smimeContent || !binary);
    if (!verified && text && ERR_GET_REASON(ERR_peek_last_error()) == CMS_R_CONTENT_VERIFY_ERROR &&
        BIO_reset(content) >= 0) {  // a file answers 0, memory 1
        verified = CMS_verify(s.cms, nullptr, s.store, content, nullptr, 0) == 1;
        if (verified)
            ERR_clear_error();
    }
    if (!verified && error.empty() && ERR_GET_LIB(ERR_peek_last_error()) == ERR_LIB_CMS &&
        ERR_GET_REASON(ERR_peek_last_error()) == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND)
        error = "Invalid signature. The signature file does not hold the signer's certificate.";
    AppendSigners(s.cms, signers, context.owner->log);
    // What was verified must be the files as they were when opened. In text mode OpenSSL
    // takes a failed read of the signed file for its end.
    const FileStatus signedFile =
        s.content.failure().ok() ? s.content.Unchanged() : s.content.failure();
    if (!signedFile.ok()) {
        error = signedFile.sentence("The signed file");
        return false;
    }
    const FileStatus signature = s.signature.Unchanged();
    if (!signature.ok()) {
        error = signature.sentence("The signature file");
        return false;
    }
    return verified;
}

// The subject's and the issuer's common names of `info` on a line each, as `values` shows them.
std::string CertificateNames(const CertificateInfo& info,
                             wxString (*values)(const wxString&, const std::vector<std::string>&,
                                                const wxString&)) {
    return (values("Subject: ", info.subject.commonName, wxString()) + "\n" +
            values("Issuer: ", info.issuer.commonName, wxString()))
        .utf8_string();
}

}  // namespace

CK_RV CryptoUtils::VerifyFile(std::string& error, const std::string& caFile,
                              const std::string& signatureFile, const std::string& dataFile,
                              std::vector<CertificateInfo>& signers, bool binary,
                              bool allowSelfSigned, const CancelCheck& cancelled) {
    ERR_clear_error();  // what earlier work left there is not this signature's reason
    VerifyState s;
    s.store = LoadStore(caFile, s.errors, s.caRead);
    signers.clear();
    VerifyContext context{this, &error, allowSelfSigned};
    const bool verified = Verify(s, context, signatureFile, dataFile, signers, binary,
                                 maxSignatureFileSize, cancelled);
    if (s.signature.cancelled() || s.content.cancelled()) {
        error = "The verification was cancelled.";
        return CKR_FUNCTION_CANCELED;
    }
    if (verified)
        return CKR_OK;
    LogOpenSslErrors(s.errors);
    if (error.empty())
        error = "Invalid signature.";
    return CKR_FUNCTION_FAILED;
}

int CryptoUtils::VerifyCallback(int ok, X509_STORE_CTX* storeContext) {
    if (ok)
        return ok;
    auto* context = static_cast<VerifyContext*>(
        X509_STORE_get_ex_data(X509_STORE_CTX_get0_store(storeContext), VerifyContextIndex()));
    if (context == nullptr)
        return ok;
    // Some errors (policy checks) come without a current certificate.
    X509* current = X509_STORE_CTX_get_current_cert(storeContext);
    const CertificateInfo info =
        current != nullptr ? GetCertificateInfo(current) : CertificateInfo{};
    LogTo(context->owner->log, varkel::ILogTarget::Info, "Certificate verification failed.");
    LogLines(context->owner->log, varkel::ILogTarget::Info,
             CertificateNames(info, tneutil::ShowableValues));
    // The names marked as outside values for the box that shows the failure.
    const std::string block = "\nCertificate verification failed: \n" +
                              CertificateNames(info, tneutil::MarkedValues) + "\n";
    const int code = X509_STORE_CTX_get_error(storeContext);
    if (code == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
        LogTo(context->owner->log, varkel::ILogTarget::Info, "Self signed certificate.");
        if (context->allowSelfSigned)
            return 1;
        *context->error += block + "Self signed certificate.";
        return 0;
    }
    const std::string reason = RejectionReason(code, info);
    LogTo(context->owner->log, varkel::ILogTarget::Info, reason);
    *context->error += block + "Verification path not valid.\n" + reason;
    return 0;
}
