// One token operation as a process of its own, for the whole-process benchmarks: the
// program's module loader and CryptoUtils, nothing else.
//   crypto_driver csr SLOT ID PIN SUBJECT OUT
//   crypto_driver sign SLOT SERIAL ID PIN CERTIFICATE INPUT OUTPUT detached|enveloping ENGINE MODULE
//     (as the signing dialog signs: the token's serial as the device list read it, and the
//     chosen certificate, a DER file, are given; the device is not asked for them)
//   crypto_driver verify CAFILE SIGNATURE DATA
//   crypto_driver load (the module alone: what every command above pays for it)
// The module comes from QORV_LIBRARY, as for the program. Exits with 0, or with 1 after
// the error on standard error.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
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

// The token's information as a device list holds it: here only its serial, blank-padded.
CK_TOKEN_INFO TokenWithSerial(const std::string& serial) {
    CK_TOKEN_INFO token = {};
    std::fill(std::begin(token.serialNumber), std::end(token.serialNumber), ' ');
    std::copy_n(serial.begin(), std::min(serial.size(), sizeof token.serialNumber), token.serialNumber);
    return token;
}

bool Sign(const std::vector<std::string>& a, std::string& error) {
    CryptoUtils utils;
    std::ifstream file(a[4], std::ios::binary);
    const std::vector<unsigned char> certificate((std::istreambuf_iterator<char>(file)),
                                                 std::istreambuf_iterator<char>());
    if (certificate.empty()) {
        error = "cannot read " + a[4];
        return false;
    }
    if (!LoadModule(error))
        return false;
    if (utils.LoadEngine(error, a[8], a[9]) == nullptr) {
        error = "the engine does not load";
        return false;
    }
    return utils.SignFile(error, a[3], std::stoul(a[0]), TokenWithSerial(a[1]), Bytes(a[2]), a[2].size(),
                          certificate, a[5], a[6], a[7] == "detached") == CKR_OK;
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
    else if (command == "sign" && args.size() == 10)
        done = Sign(args, error);
    else if (command == "load" && args.empty())
        done = LoadModule(error);
    else if (command == "verify" && args.size() == 3)
        done = Verify(args, error);
    else
        error = "usage: crypto_driver csr|sign|verify ARGUMENTS...";
    if (!done)
        std::fprintf(stderr, "crypto_driver %s: %s\n", command.c_str(), error.c_str());
    return done ? 0 : 1;
}
