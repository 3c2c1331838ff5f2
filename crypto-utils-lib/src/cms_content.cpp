/*
 * Compares the content a CMS signature carries with a data file. The signature is read as DER,
 * else as S/MIME from its start, and the embedded content is either the signed part of an S/MIME
 * message or the octets of an enveloping signature. ContentState owns what each comparison opens,
 * so every early return releases it.
 */
#include "cms_content.h"

#include <cstring>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include "cryptoutils.h"
#include "file_source.h"

namespace {

// Everything one comparison opens, released on every path.
struct ContentState {
    FileSource signature;
    BIO* smimeContent = nullptr;  // the signed part of a multipart S/MIME message
    BIO* content = nullptr;       // the embedded content of a DER signature
    FileSource file;
    CMS_ContentInfo* cms = nullptr;

    ContentState() = default;
    ContentState(const ContentState&) = delete;
    ContentState& operator=(const ContentState&) = delete;
    ~ContentState() {
        CMS_ContentInfo_free(cms);
        BIO_free(content);
        BIO_free(smimeContent);
    }
};

// Compares two streams to their ends; -1 when one of them cannot be read.
int SameStreams(BIO* a, BIO* b) {
    unsigned char left[16384], right[16384];
    for (;;) {
        const int n = ReadFull(a, left, sizeof left);
        const int m = ReadFull(b, right, sizeof right);
        if (n < 0 || m < 0)
            return -1;
        if (n != m || std::memcmp(left, right, static_cast<size_t>(n)) != 0)
            return 0;
        // Both reads came back equally short, so both streams ended together. For 20000 bytes
        // each, the first round compares 16384 and the second 3616, which returns 1. At an exact
        // multiple of 16384, a last round reads 0 from both and returns 1.
        if (n < static_cast<int>(sizeof left))
            return 1;
    }
}

}  // namespace

EmbeddedContent CompareEmbeddedContent(const std::string& signatureFile,
                                       const std::string& dataFile, const CancelCheck& cancelled) {
    ContentState s;
    if (!s.signature.Open(signatureFile, kMaxSignatureFileSize, cancelled).ok())
        return EmbeddedContent::Unreadable;
    BIO* signature = s.signature.bio();
    s.cms = d2i_CMS_bio(signature, nullptr);
    // The DER attempt consumed input, so S/MIME is tried only if the stream rewinds.
    if (s.cms == nullptr && BIO_reset(signature) == 0)
        s.cms = SMIME_read_CMS_ex(signature, SMIME_BINARY, &s.smimeContent, nullptr);
    // This drops the errors left by the form that did not match.
    ERR_clear_error();
    if (s.cms == nullptr)
        return EmbeddedContent::Unreadable;
    BIO* embedded = s.smimeContent;
    if (embedded == nullptr) {
        ASN1_OCTET_STRING** octets = CMS_get0_content(s.cms);
        // A detached signature, or one with no content, returns before the data file is opened.
        if (CMS_is_detached(s.cms) || octets == nullptr || *octets == nullptr)
            return EmbeddedContent::None;
        s.content = embedded =
            BIO_new_mem_buf(ASN1_STRING_get0_data(*octets), ASN1_STRING_length(*octets));
    }
    // The data file is opened with no size limit.
    if (embedded == nullptr || !s.file.Open(dataFile, UINT64_MAX, cancelled).ok())
        return EmbeddedContent::Unreadable;
    switch (SameStreams(embedded, s.file.bio())) {
    case 1: return EmbeddedContent::SameAsFile;
    case 0: return EmbeddedContent::DiffersFromFile;
    default: return EmbeddedContent::Unreadable;
    }
}
