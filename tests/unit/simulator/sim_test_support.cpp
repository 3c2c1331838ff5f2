/*
 * Wraps a PKCS#11 function list for tests. Each Cryptoki spans one C_Initialize to C_Finalize. Its
 * helpers record failed calls as non-fatal gtest failures and carry on. field trims blank-padded
 * PKCS#11 text.
 */
#include "sim_test_support.h"

#include <gtest/gtest.h>

namespace qorvtest {

Cryptoki::Cryptoki(CK_FUNCTION_LIST* f) : m_f(f) { EXPECT_EQ(CKR_OK, m_f->C_Initialize(nullptr)); }

Cryptoki::~Cryptoki() { m_f->C_Finalize(nullptr); }

std::vector<CK_SLOT_ID> Cryptoki::slots() const {
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, m_f->C_GetSlotList(CK_TRUE, nullptr, &count));
    std::vector<CK_SLOT_ID> ids(count);
    // The first call gives only the count. The resize keeps just the slots the second call filled.
    EXPECT_EQ(CKR_OK, m_f->C_GetSlotList(CK_TRUE, ids.data(), &count));
    ids.resize(count);
    return ids;
}

CK_TOKEN_INFO Cryptoki::tokenInfo(CK_SLOT_ID slot) const {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(CKR_OK, m_f->C_GetTokenInfo(slot, &info));
    return info;
}

CK_SESSION_HANDLE Cryptoki::openSession(CK_SLOT_ID slot) const {
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(CKR_OK, m_f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    return session;
}

CK_RV Cryptoki::login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin) const {
    return m_f->C_Login(session, user, (CK_UTF8CHAR_PTR)pin.data(), pin.size());
}

std::string field(const unsigned char* data, size_t size) {
    std::string s(reinterpret_cast<const char*>(data), size);
    // With no non-blank character, npos + 1 wraps to 0 and the result is empty; "QV01  " becomes
    // "QV01".
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

}  // namespace qorvtest
