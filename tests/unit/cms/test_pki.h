// Test-time certificates, keys and files for the signature and TLS tests, made in-process
// with OpenSSL, and a log target that records every line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "logtarget.h"

namespace cmstest {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Subject entries in order, by OpenSSL short name ("CN", "C", "L", "O", "mail", ...).
using Names = std::vector<std::pair<std::string, std::string>>;

// A subject entry written as it is: its ASN.1 string type (V_ASN1_BMPSTRING, ...) and bytes.
struct RawName {
    std::string field;
    int type;
    std::string bytes;
};

struct CertSpec {
    CertSpec(Names subject, std::string dnsName = "", bool ca = false)
        : subject(std::move(subject)), dnsName(std::move(dnsName)), ca(ca) {}
    Names subject;
    std::string dnsName;  // subjectAltName, none when empty
    bool ca;
    long validFromDays = -1;  // relative to now
    long validToDays = 365;
    long serial = 1;
    std::vector<RawName> rawSubject;  // after `subject`
};

Key MakeKey();  // EC P-256
Key MakeRsaKey(unsigned bits);
// Signed by issuer/issuerKey, or self-signed when issuer is null.
Cert MakeCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer = nullptr,
              EVP_PKEY* issuerKey = nullptr);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// A file of `size` zero bytes that takes next to no room on disk (a hole), so that reading
// it takes long enough to watch.
void WriteLargeFile(const std::string& path, uint64_t size);
// Writes `bytes` over the start of the file in place: its size stays, its times change.
void RewriteInPlace(const std::string& path, const std::string& bytes);
// Sets the file's times an hour back: a later write shows in them however coarse the file
// system's clock.
void AgeFile(const std::string& path);
void WritePem(const std::string& path, const std::vector<X509*>& certs);
void WriteKeyPem(const std::string& path, EVP_PKEY* key);
void WriteDer(const std::string& path, X509* cert);
void WriteKeyDer(const std::string& path, EVP_PKEY* key);  // unencrypted PKCS#8

// Sample contents of files to sign: text with bare line feeds, and bytes that any line-end
// conversion would change.
std::string TextContent();
std::string BinaryContent();

// `id`'s bytes in lower-case hexadecimal, as pkcs11-tool takes an ID.
std::string HexId(const std::string& id);

// Puts `cert` and `key` (each unless null) on the token in `slot` of the PKCS#11 module `module`
// under CKA_ID `id` and `label`, with pkcs11-tool logged in with `pin`; `workDir` takes the
// files and the tool's output. False when the tool failed.
bool WriteToToken(const std::string& module, unsigned long slot, const std::string& pin,
                  const std::string& id, const std::string& label, X509* cert, EVP_PKEY* key,
                  const std::string& workDir);

// `openssl cms -verify` of the DER signature `signature` over `data` against the PEM bundle
// `caFile`; an enveloping signature must also hold `data` itself. `workDir` takes the tool's
// output ("openssl.log").
bool OpensslVerifies(const std::string& signature, const std::string& data, bool detached,
                     const std::string& caFile, const std::string& workDir);

// Runs a shell command; true when it exits with 0. Its output goes to `log` when given.
bool Shell(const std::string& command, const std::string& log = "");
std::string Quote(const std::string& argument);  // for the shell

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    const std::string& Path() const { return path; }

private:
    std::string path;
};

struct LogLine {
    int level;
    std::string text;
    bool operator==(const LogLine& o) const { return level == o.level && text == o.text; }
};

class RecordingLog : public varkel::ILogTarget {
public:
    using varkel::ILogTarget::log;
    void log(int level, const std::string& text) override { lines.push_back({level, text}); }
    bool Has(const std::string& text) const;
    std::vector<LogLine> lines;
};

}  // namespace cmstest
