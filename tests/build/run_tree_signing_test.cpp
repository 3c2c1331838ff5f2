// Signing in the tree that scripts/run builds, set up as scripts/run sets it up: the demo
// devices made by that tree's qorv-sim, the module loaded as the program loads the one
// scripts/run names, and the engine loaded from the program's resources directory as the
// signing dialog loads it. The signature is checked with `openssl cms`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cryptoutils.h"
#include "module_file.h"
#include "qorv.h"
#include "test_pki.h"

// libp11's engine leaks its method tables (suppressed in tests/lsan.supp by the OpenSSL
// functions that allocate them); the suppressions need whole stacks through libcrypto.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace {

using cmstest::Quote;
using cmstest::ReadFile;
using cmstest::Shell;

const std::string kTree = QORV_RUN_TREE;
const std::string kModule = kTree + "/simulator/libqorv.so";
const std::string kResources = kTree + "/share/Varkelon Device Manager";
const std::string kDemoSerial = "QV00000000000001";
const std::string kDemoCertificateId = "03";  // "demo-rsa", with a self-signed certificate

TEST(RunTree, TheProgramSignsThroughItsResourcesDirectory) {
    cmstest::TempDir state;
    cmstest::TempDir dir;
    ASSERT_EQ(setenv("QORV_SIM_DIR", state.Path().c_str(), 1), 0);
    const std::string sim = Quote(kTree + "/simulator/qorv-sim") + " --module " + Quote(kModule);
    ASSERT_TRUE(Shell(sim + " demo", dir / "sim.log")) << ReadFile(dir / "sim.log");
    ASSERT_TRUE(Shell(sim + " slot " + kDemoSerial, dir / "slot")) << ReadFile(dir / "slot");
    const CK_SLOT_ID slot = std::stoul(ReadFile(dir / "slot"));

    // Where the program turns when the module it was given does not load.
    EXPECT_TRUE(std::filesystem::equivalent(kResources + "/libqorv.so", kModule));

    ASSERT_EQ(setenv("QORV_LIBRARY", kModule.c_str(), 1), 0);
    ASSERT_EQ(LoadQorvLibrary(&g_hLibrary), 0);
    CryptoUtils crypto;
    std::string error;
    ASSERT_NE(crypto.LoadEngine(error, kResources + "/pkcs11.dll", ModuleFilePath(g_hLibrary)),
              nullptr)
        << "the engine link " << kResources << "/pkcs11.dll";

    const std::string data = dir / "data.bin";
    const std::string signature = data + ".p7s";
    cmstest::WriteFile(data, cmstest::BinaryContent());
    ASSERT_EQ(crypto.SignFile(error, "userpass1", slot,
                              reinterpret_cast<const unsigned char*>(kDemoCertificateId.data()),
                              kDemoCertificateId.size(), data, signature, true, true, false),
              CKR_OK)
        << error;

    // The signer's own certificate, self-signed, is the only one trusted.
    const std::string signer = dir / "signer.pem";
    ASSERT_TRUE(Shell("openssl pkcs7 -inform DER -print_certs -in " + Quote(signature) +
                          " -out " + Quote(signer),
                      dir / "openssl.log"))
        << ReadFile(dir / "openssl.log");
    EXPECT_TRUE(Shell("openssl x509 -noout -subject -in " + Quote(signer) +
                          " | grep -q 'CN = Qorv Demo'"));
    EXPECT_TRUE(cmstest::OpensslVerifies(signature, data, true, signer, dir.Path()))
        << ReadFile(dir / "openssl.log");
}

}  // namespace
