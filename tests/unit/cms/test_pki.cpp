/*
 * Builds test keys and X.509 certificates with OpenSSL, writes them and sample contents to files,
 * and drives the pkcs11-tool and openssl command-line tools through the shell. MakeKey or
 * MakeRsaKey yields a key, MakeCert signs a certificate with it or with an issuer's key, and the
 * Write helpers store the results as PEM or DER for the code under test or for the external tools.
 * Each checked OpenSSL step goes through Check, which turns a failure into a std::runtime_error,
 * so a test stops at the first broken step. Shell commands are built from Quote'd arguments, and
 * their output goes to a log file in the caller's work directory.
 */
#include "test_pki.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace cmstest {

namespace {

// The exception message is prefixed with "test PKI: " and names the step, so a failing test shows
// which OpenSSL call broke.
void Check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

// The context names both issuer and subject: "keyid" reads the issuer's subject key identifier,
// and "hash" reads the subject's public key. X509_add_ext stores a copy, so the local extension is
// freed here in every case.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
}

}  // namespace

Key MakeKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Check(key != nullptr, "key");
    return key;
}

Key MakeRsaKey(unsigned bits) {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    Check(key != nullptr, "RSA key");
    return key;
}

Cert MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    X509* c = cert.get();
    // Version value 2 encodes X.509 v3, the version that may carry extensions.
    Check(X509_set_version(c, 2) == 1, "version");
    Check(ASN1_INTEGER_set(X509_get_serialNumber(c), spec.serial) == 1, "serial");
    X509_NAME* name = X509_get_subject_name(c);
    for (const auto& [field, value] : spec.subject)
        Check(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()),
                                         -1, -1, 0) == 1,
              "name entry");
    // Raw entries come after the named ones and pass an explicit length and ASN.1 type, so their
    // bytes may hold zeros, as a BMPSTRING does.
    for (const RawName& raw : spec.rawSubject)
        Check(X509_NAME_add_entry_by_txt(name, raw.field.c_str(), raw.type,
                                         reinterpret_cast<const unsigned char*>(raw.bytes.data()),
                                         static_cast<int>(raw.bytes.size()), -1, 0) == 1,
              "raw name entry");
    // A self-signed certificate names itself as issuer by reusing its own subject name.
    Check(X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");
    // Offsets are in days times 86400 seconds from now, so the defaults -1 and 365 give a
    // certificate valid from one day ago to 365 days ahead.
    X509_gmtime_adj(X509_getm_notBefore(c), spec.validFromDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(c), spec.validToDays * 86400L);
    // The public key must be set before the extensions, because the "hash" subject key identifier
    // is computed from it.
    Check(X509_set_pubkey(c, key) == 1, "public key");
    // With no issuer the certificate is its own issuer for the extension context.
    X509* issuerCert = issuer ? issuer : c;
    AddExtension(c, issuerCert, NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "CA:FALSE");
    AddExtension(c, issuerCert, NID_subject_key_identifier, "hash");
    // Only issued certificates get an authority key identifier, copied from the issuer's subject
    // key identifier. MakeCert gives every certificate it makes such an identifier.
    if (issuer)
        AddExtension(c, issuerCert, NID_authority_key_identifier, "keyid");
    if (!spec.dnsName.empty())
        AddExtension(c, issuerCert, NID_subject_alt_name, "DNS:" + spec.dnsName);
    // With no issuer key the certificate is signed with its own key.
    Check(X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

void WriteFile(const std::string& path, const std::string& content) {
    // The file is truncated, and the stream state after the write catches both open and write
    // failures.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    Check(static_cast<bool>(out), "write file");
}

void WriteLargeFile(const std::string& path, uint64_t size) {
    WriteFile(path, "");
    // Growing an empty file fills it with zero bytes.
    std::filesystem::resize_file(path, size);
}

void RewriteInPlace(const std::string& path, const std::string& bytes) {
    // Without O_CREAT the file must already exist. Writing at offset 0 keeps the rest of the file
    // and its size.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("cannot rewrite " + path);
    close(fd);
}

void AgeFile(const std::string& path) {
    // Both the access and modification times are set to one hour before now, with zero
    // nanoseconds.
    const struct timespec hourAgo = {time(nullptr) - 3600, 0};
    const struct timespec times[2] = {hourAgo, hourAgo};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the times of " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WritePem(const std::string& path, const std::vector<X509*>& certs) {
    BIO* out = BIO_new_file(path.c_str(), "wb");
    Check(out != nullptr, "open PEM file");
    // Each certificate becomes one PEM block, in order, which forms a bundle that can serve as a
    // CA file.
    for (X509* cert : certs)
        PEM_write_bio_X509(out, cert);
    BIO_free(out);
}

void WriteKeyPem(const std::string& path, EVP_PKEY* key) {
    BIO* out = BIO_new_file(path.c_str(), "wb");
    Check(out != nullptr && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr,
                                                     nullptr) == 1,
          "write key");
    BIO_free(out);
}

void WriteDer(const std::string& path, X509* cert) {
    BIO* out = BIO_new_file(path.c_str(), "wb");
    Check(out != nullptr && i2d_X509_bio(out, cert) == 1, "write certificate");
    BIO_free(out);
}

void WriteKeyDer(const std::string& path, EVP_PKEY* key) {
    BIO* out = BIO_new_file(path.c_str(), "wb");
    // With a null cipher the PKCS#8 key is written unencrypted, as pkcs11-tool can read it.
    Check(out != nullptr && i2d_PKCS8PrivateKey_bio(out, key, nullptr, nullptr, 0, nullptr,
                                                    nullptr) == 1,
          "write key");
    BIO_free(out);
}

std::string TextContent() {
    // It holds an empty line and no trailing line feed.
    return "first line\nsecond line\n\nlast line without end";
}

std::string BinaryContent() {
    std::string out;
    // Each byte is (i*7 + i/256) mod 256; for example, i=300 gives 2100+1=2101, which is 53. The
    // result ends with bare CR, CRLF and LF sequences.
    for (int i = 0; i < 4096; ++i)
        out += static_cast<char>((i * 7 + (i >> 8)) & 0xFF);
    return out + "\r\n\n\r\0tail";
}

std::string HexId(const std::string& id) {
    // Each byte becomes two digits, high nibble first, so byte 0x4A gives "4a".
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : id)
        hex += {digits[b >> 4], digits[b & 15]};
    return hex;
}

// The certificate is written first, then the key, both under the same ID and label. The function
// stops at the first failure. Both runs share tool.log, which each Shell call overwrites.
bool WriteToToken(const std::string& module, unsigned long slot, const std::string& pin,
                  const std::string& id, const std::string& label, X509* cert, EVP_PKEY* key,
                  const std::string& workDir) {
    const std::string tool = "pkcs11-tool --module " + Quote(module) + " --slot " +
                             std::to_string(slot) + " --login --pin " + Quote(pin) + " --id " +
                             HexId(id) + " --label " + Quote(label) + " --write-object ";
    const std::string log = workDir + "/tool.log";
    if (cert != nullptr) {
        WriteDer(workDir + "/cert.der", cert);
        if (!Shell(tool + Quote(workDir + "/cert.der") + " --type cert", log))
            return false;
    }
    if (key == nullptr)
        return true;
    WriteKeyDer(workDir + "/key.der", key);
    return Shell(tool + Quote(workDir + "/key.der") + " --type privkey", log);
}

bool OpensslVerifies(const std::string& signature, const std::string& data, bool detached,
                     const std::string& caFile, const std::string& workDir) {
    const std::string content = workDir + "/content.out";
    // A detached signature gets its content through -content, and the output is discarded. An
    // enveloping signature has its extracted content written to content.out and compared byte for
    // byte with data. The -binary flag keeps line ends untouched.
    const std::string command = "openssl cms -verify -binary -inform DER -in " +
                                Quote(signature) + " -CAfile " + Quote(caFile) +
                                (detached ? " -content " + Quote(data) + " -out /dev/null"
                                          : " -out " + Quote(content));
    return Shell(command, workDir + "/openssl.log") &&
           (detached || ReadFile(content) == ReadFile(data));
}

bool Shell(const std::string& command, const std::string& log) {
    // Both stdout and stderr go to the log, which is truncated for each command. An empty log
    // sends them to /dev/null. A result of 0 from system means the shell exited with 0.
    const std::string redirected = command + " >" + (log.empty() ? "/dev/null" : Quote(log)) + " 2>&1";
    return std::system(redirected.c_str()) == 0;
}

// The argument is wrapped in single quotes, and each embedded quote becomes '\'' (close, escaped
// quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& argument) {
    std::string out = "'";
    for (char c : argument)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TempDir::TempDir() {
    // mkdtemp replaces XXXXXX in the buffer itself, so pattern then holds the path of the new
    // directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "qorv-cms-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr, "temp dir");
    path = pattern;
}

TempDir::~TempDir() {
    // Errors are swallowed so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Only exact text equality counts; the level is ignored.
bool RecordingLog::Has(const std::string& text) const {
    for (const LogLine& line : lines)
        if (line.text == text)
            return true;
    return false;
}

}  // namespace cmstest
