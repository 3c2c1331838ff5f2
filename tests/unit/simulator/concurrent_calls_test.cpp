// Calls from several threads of one process: the device answers them one at a time.
#include "sim_device.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qorvtest {
namespace {

const std::string kSerial = "QV00000000000001";

CK_RV generateAesKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session) {
    CK_MECHANISM mechanism = {CKM_AES_KEY_GEN, nullptr, 0};
    CK_ULONG length = 16;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {{CKA_TOKEN, &yes, sizeof yes}, {CKA_VALUE_LEN, &length, sizeof length}};
    CK_OBJECT_HANDLE key = 0;
    return f->C_GenerateKey(session, &mechanism, tmpl, 2, &key);
}

// The secret keys that one search finds, or the first call's error.
CK_RV countSecretKeys(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_ULONG& count) {
    CK_OBJECT_CLASS type = CKO_SECRET_KEY;
    CK_ATTRIBUTE filter = {CKA_CLASS, &type, sizeof type};
    CK_OBJECT_HANDLE found[64];
    count = 0;
    CK_RV rv = f->C_FindObjectsInit(session, &filter, 1);
    if (rv != CKR_OK)
        return rv;
    rv = f->C_FindObjects(session, found, 64, &count);
    CK_RV final = f->C_FindObjectsFinal(session);
    return rv != CKR_OK ? rv : final;
}

// One thread makes token keys while another searches the token until it is done: every key
// is made and every search answers, as on a device that takes one command at a time.
TEST(SimulatorConcurrentCalls, ObjectSearchBesideKeyGeneration) {
    constexpr int kKeys = 40;
    SimDevice sim;
    CK_FUNCTION_LIST* f = sim.functions();
    const CK_SLOT_ID slot = sim.slotOf(kSerial);
    Cryptoki ck(f);
    const CK_SESSION_HANDLE maker = ck.openSession(slot);
    ASSERT_EQ(CKR_OK, ck.login(maker, CKU_USER, "userpass1"));
    const CK_SESSION_HANDLE searcher = ck.openSession(slot);
    std::atomic<bool> done{false};
    std::vector<CK_RV> made;
    std::thread worker([&] {
        for (int i = 0; i < kKeys; ++i)
            made.push_back(generateAesKey(f, maker));
        done = true;
    });
    std::vector<CK_RV> failedSearches;
    while (!done) {
        CK_ULONG count = 0;
        if (CK_RV rv = countSecretKeys(f, searcher, count); rv != CKR_OK)
            failedSearches.push_back(rv);
    }
    worker.join();
    EXPECT_EQ(std::vector<CK_RV>(kKeys, CKR_OK), made);
    EXPECT_EQ(std::vector<CK_RV>{}, failedSearches);
    CK_ULONG keys = 0;
    EXPECT_EQ(CKR_OK, countSecretKeys(f, searcher, keys));
    EXPECT_EQ(CK_ULONG(kKeys), keys);
}

}  // namespace
}  // namespace qorvtest
