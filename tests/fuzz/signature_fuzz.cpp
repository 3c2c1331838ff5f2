// Verification of CMS signatures: each input is one byte of flags (bit 0 binary mode,
// bit 1 self-signed certificates accepted, bit 2 the signed file is there for a detached
// signature), then the signature file. The trusted CA and the signed file are those the
// seed signatures were made with (data/). Checks that a signature which OpenSSL verifies
// as `openssl cms -verify -binary` does also verifies in binary mode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "certificates.h"
#include "cryptoutils.h"
#include "fuzz_support.h"

namespace {

const std::string kCaFile = QORV_FUZZ_DATA_DIR "/signature-ca.pem";
const std::string kSignedFile = QORV_FUZZ_DATA_DIR "/signed-content.bin";

// DER, else S/MIME with the content read in binary, each verified without any change of
// line ends against the CA alone.
bool OpenSslVerifiesBinary(const std::string& signature, bool withContent)
{
    X509_STORE* store = X509_STORE_new();
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    BIO* in = BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size()));
    BIO* content = nullptr;
    CMS_ContentInfo* cms = d2i_CMS_bio(in, nullptr);
    if (cms == nullptr && BIO_reset(in) == 1)
        cms = SMIME_read_CMS_ex(in, CMS_BINARY, &content, nullptr);
    if (content != nullptr)  // CMS_verify loses its copy of memory when it cannot digest
        content = BIO_push(BIO_new(BIO_f_null()), content);
    if (cms != nullptr && content == nullptr && CMS_is_detached(cms) && withContent)
        content = BIO_new_file(kSignedFile.c_str(), "rb");
    const bool verified =
        lookup != nullptr && X509_LOOKUP_load_file(lookup, kCaFile.c_str(), X509_FILETYPE_PEM) == 1 &&
        cms != nullptr && CMS_verify(cms, nullptr, store, content, nullptr, CMS_BINARY) == 1;
    CMS_ContentInfo_free(cms);
    BIO_free_all(content);
    BIO_free(in);
    X509_STORE_free(store);
    ERR_clear_error();
    return verified;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const fuzz::ScratchDirectory directory("signature");
    const bool binary = data[0] & 1, allowSelfSigned = data[0] & 2, withContent = data[0] & 4;
    const std::string signature(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string signatureFile = directory.File("signature");
    fuzz::WriteFile(signatureFile, signature);

    static CryptoUtils crypto;
    std::string error;
    std::vector<CertificateInfo> signers;
    const CK_RV rv = crypto.VerifyFile(error, kCaFile, signatureFile,
                                       withContent ? kSignedFile : directory.File("absent"),
                                       signers, binary, allowSelfSigned);
    if (rv != CKR_OK)
        fuzz::Require(fuzz::ShownWhole(error), "a refused signature has no whole message");
    if (binary && OpenSslVerifiesBinary(signature, withContent))
        fuzz::Require(rv == CKR_OK, "a signature that OpenSSL verifies in binary mode is refused");
    return 0;
}
