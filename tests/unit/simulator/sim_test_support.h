// Small helpers for the simulator's tests: PKCS#11 calls through the loaded module.
#pragma once

#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>

namespace qorvtest {

// C_Initialize on construction, C_Finalize on destruction.
class Cryptoki {
public:
    explicit Cryptoki(CK_FUNCTION_LIST* f);
    ~Cryptoki();
    Cryptoki(const Cryptoki&) = delete;
    Cryptoki& operator=(const Cryptoki&) = delete;
    CK_FUNCTION_LIST* operator->() const { return m_f; }

    std::vector<CK_SLOT_ID> slots() const;
    CK_TOKEN_INFO tokenInfo(CK_SLOT_ID slot) const;
    CK_SESSION_HANDLE openSession(CK_SLOT_ID slot) const;  // RW session, fails the test on error
    CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin) const;

private:
    CK_FUNCTION_LIST* m_f;
};

std::string field(const unsigned char* data, size_t size);  // without the trailing blanks

}  // namespace qorvtest
