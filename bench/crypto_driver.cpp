// One token operation as a process of its own, for the whole-process benchmarks: the
// program's module loader and CryptoUtils, nothing else.
//   crypto_driver csr SLOT ID PIN SUBJECT OUT
//   crypto_driver sign SLOT ID PIN INPUT OUTPUT detached|enveloping ENGINE MODULE
//   crypto_driver verify CAFILE SIGNATURE DATA
// The module comes from QORV_LIBRARY, as for the program. Exits with 0, or with 1 after
// the error on standard error.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "certificates.h"
#include "cryptoutils.h"
#include "qorv.h"

namespace {

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

bool LoadModule(std::string& error) {
    if (LoadQorvLibrary(&g_hLibrary) == 0)
        return true;
    error = "the device module does not load";
    return false;
}

bool Csr(const std::vector<std::string>& a, std::string& error) {
    CryptoUtils utils;
    std::string pem;
    if (!LoadModule(error) ||
        utils.CreateCertRequest(std::stoul(a[0]), a[3], Bytes(a[1]), a[1].size(), a[2], error, pem, 1) != CKR_OK)
        return false;
    std::ofstream out(a[4], std::ios::binary);
    if (!(out << pem) || !out.flush()) {
        error = "cannot write " + a[4];
        return false;
    }
    return true;
}

bool Sign(const std::vector<std::string>& a, std::string& error) {
    CryptoUtils utils;
    if (!LoadModule(error))
        return false;
    if (utils.LoadEngine(error, a[6], a[7]) == nullptr) {
        error = "the engine does not load";
        return false;
    }
    return utils.SignFile(error, a[2], std::stoul(a[0]), Bytes(a[1]), a[1].size(), a[3], a[4], true,
                          a[5] == "detached", false) == CKR_OK;
}

bool Verify(const std::vector<std::string>& a, std::string& error) {
    CryptoUtils utils;
    std::vector<CertificateInfo> signers;
    return utils.VerifyFile(error, a[0], a[1], a[2], signers, true, false) == CKR_OK;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const std::vector<std::string> args(argv + std::min(argc, 2), argv + argc);
    std::string error;
    bool done = false;
    if (command == "csr" && args.size() == 5)
        done = Csr(args, error);
    else if (command == "sign" && args.size() == 8)
        done = Sign(args, error);
    else if (command == "verify" && args.size() == 3)
        done = Verify(args, error);
    else
        error = "usage: crypto_driver csr|sign|verify ARGUMENTS...";
    if (!done)
        std::fprintf(stderr, "crypto_driver %s: %s\n", command.c_str(), error.c_str());
    return done ? 0 : 1;
}
