// The device's password rules: lengths, wrong-login limits and lockout; and the HMAC key
// padding that TOTP secrets need.
#include "sim_device.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <qorv.h>

#include <ostream>

#include <cstring>

namespace qorvtest {
namespace {

// The serial of the default SimDevice's device.
const std::string kSerial = "QV00000000000001";

CK_RV initToken(Cryptoki& ck, CK_SLOT_ID slot, const std::string& so) {
    // The token label is a fixed 32-byte field padded with spaces, not a NUL-terminated string.
    CK_UTF8CHAR label[32];
    memset(label, ' ', sizeof label);
    // The given string is the admin password the token is initialised with.
    return ck->C_InitToken(slot, (CK_UTF8CHAR_PTR)so.data(), so.size(), label);
}

CK_RV initPin(Cryptoki& ck, CK_SLOT_ID slot, const std::string& user) {
    CK_SESSION_HANDLE s = ck.openSession(slot);
    // Logs in with the default admin password; EXPECT marks a failed admin login without hiding
    // the result of C_InitPIN.
    EXPECT_EQ(CKR_OK, ck.login(s, CKU_SO, "adminpass1"));
    CK_RV rv = ck->C_InitPIN(s, (CK_UTF8CHAR_PTR)user.data(), user.size());
    // Logs out and closes whatever C_InitPIN returned, so each call leaves no session behind.
    ck->C_Logout(s);
    ck->C_CloseSession(s);
    return rv;
}

CK_RV setPin(Cryptoki& ck, CK_SLOT_ID slot, const std::string& user) {
    CK_SESSION_HANDLE s = ck.openSession(slot);
    // Changes the user password from the default "userpass1" on a session that is not logged in.
    std::string old = "userpass1";
    CK_RV rv = ck->C_SetPIN(s, (CK_UTF8CHAR_PTR)old.data(), old.size(), (CK_UTF8CHAR_PTR)user.data(), user.size());
    ck->C_CloseSession(s);
    return rv;
}

struct LengthCase {
    std::string name;
    // initToken, initPin or setPin, each returning the raw PKCS#11 result.
    CK_RV (*call)(Cryptoki&, CK_SLOT_ID, const std::string&);
    size_t length;
    CK_RV expected;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class SimulatorPinLength : public ::testing::TestWithParam<LengthCase> {};

// The default lengths are 8..16.
TEST_P(SimulatorPinLength, EnforcesTheConfiguredLengths) {
    SimDevice sim;
    Cryptoki ck(sim.functions());
    // The password is `length` copies of 'p'. With the default 8..16, 7 and 17 are refused while 8
    // and 16 are accepted.
    EXPECT_EQ(GetParam().expected, GetParam().call(ck, sim.slotOf(kSerial), std::string(GetParam().length, 'p')));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SimulatorPinLength,
    ::testing::Values(LengthCase{"InitTokenShort", initToken, 7, CKR_PIN_LEN_RANGE},
                      LengthCase{"InitTokenShortest", initToken, 8, CKR_OK},
                      LengthCase{"InitTokenLongest", initToken, 16, CKR_OK},
                      LengthCase{"InitTokenLong", initToken, 17, CKR_PIN_LEN_RANGE},
                      LengthCase{"InitPinShort", initPin, 7, CKR_PIN_LEN_RANGE},
                      LengthCase{"InitPinLongest", initPin, 16, CKR_OK},
                      LengthCase{"InitPinLong", initPin, 17, CKR_PIN_LEN_RANGE},
                      LengthCase{"SetPinShort", setPin, 7, CKR_PIN_LEN_RANGE},
                      LengthCase{"SetPinShortest", setPin, 8, CKR_OK},
                      LengthCase{"SetPinLong", setPin, 17, CKR_PIN_LEN_RANGE}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

TEST(SimulatorPinLength, FollowsTheDeviceSetting) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial);
    // Sets the minimum to 6 and the maximum to 10; 0 means success.
    EXPECT_EQ(0u, g_vendor.u32SetPasswordLengths(slot, 6, 10));
    // A minimum above the maximum is refused, and so is a minimum of 2; neither changes the 6..10
    // already set.
    EXPECT_NE(0u, g_vendor.u32SetPasswordLengths(slot, 12, 10));
    EXPECT_NE(0u, g_vendor.u32SetPasswordLengths(slot, 2, 10));
    Cryptoki ck(sim.functions());
    CK_TOKEN_INFO info = ck.tokenInfo(slot);
    EXPECT_EQ(6u, info.ulMinPinLen);
    EXPECT_EQ(10u, info.ulMaxPinLen);
    // Six characters, below the old default minimum, are now accepted.
    EXPECT_EQ(CKR_OK, setPin(ck, slot, "abcdef"));
    // Eleven characters exceed the new maximum of 10.
    EXPECT_EQ(CKR_PIN_LEN_RANGE, initPin(ck, slot, "abcdefghijk"));
}

struct LockoutCase {
    std::string name;
    CK_USER_TYPE user;
    std::string goodPin;
    // The token-info flags for this user type's count-low, final-try and locked states.
    CK_FLAGS countLow, finalTry, locked;
};

void PrintTo(const LockoutCase& c, std::ostream* os) { *os << c.name; }

class SimulatorLockout : public ::testing::TestWithParam<LockoutCase> {
protected:
    CK_FLAGS flags(Cryptoki& ck) { return ck.tokenInfo(m_slot).flags; }
    // Each attempt opens and closes its own session, so attempts do not share a login state.
    CK_RV login(Cryptoki& ck, const std::string& pin) {
        CK_SESSION_HANDLE s = ck.openSession(m_slot);
        CK_RV rv = ck.login(s, GetParam().user, pin);
        ck->C_CloseSession(s);
        return rv;
    }
    SimDevice m_sim;
    // Initialised after m_sim because members are built in declaration order; putting it first
    // would query a device not yet created.
    CK_SLOT_ID m_slot = m_sim.slotOf(kSerial);
};

TEST_P(SimulatorLockout, CountsWrongLoginsUpToTheLastTry) {
    const LockoutCase& c = GetParam();
    // The second argument picks the user (1) or the admin (0); the limit is 3.
    ASSERT_EQ(0u, g_vendor.u32SetMaxLoginFailCnt(m_slot, c.user == CKU_USER ? 1 : 0, 3));
    Cryptoki ck(m_sim.functions());
    EXPECT_EQ(CKR_PIN_INCORRECT, login(ck, "wrongpass"));
    // After one wrong try only count-low is set. After the second, one try is left and final-try
    // is added.
    EXPECT_EQ(c.countLow, flags(ck) & (c.countLow | c.finalTry | c.locked));
    EXPECT_EQ(CKR_PIN_INCORRECT, login(ck, "wrongpass"));
    EXPECT_EQ(c.countLow | c.finalTry, flags(ck) & (c.countLow | c.finalTry | c.locked));
}

// The admin password does not lock: the wrong one that reaches the limit clears the token's
// data, ending every session on it, and the device keeps its settings.
TEST(SimulatorLockout, WrongAdminPasswordsAtTheLimitClearTheToken) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial);
    // Allows two wrong admin tries. The session timeout of 7 is set to show later that the
    // device's settings survive the clearing.
    ASSERT_EQ(0u, g_vendor.u32SetMaxLoginFailCnt(slot, 0, 2));
    ASSERT_EQ(0u, g_vendor.u32SetSessionTimeout(slot, 7));
    CreateDataObject(sim.functions(), slot, "userpass1", "kept until the limit");
    {
        Cryptoki ck(sim.functions());
        // A second session, to show that the clearing ends every session on the token and not only
        // the one that logged in.
        CK_SESSION_HANDLE other = ck.openSession(slot);
        CK_SESSION_HANDLE s = ck.openSession(slot);
        EXPECT_EQ(CKR_PIN_INCORRECT, ck.login(s, CKU_SO, "wrongpass"));
        // One wrong try below the limit leaves the token initialised.
        EXPECT_TRUE(ck.tokenInfo(slot).flags & CKF_TOKEN_INITIALIZED);
        EXPECT_EQ(CKR_PIN_INCORRECT, ck.login(s, CKU_SO, "wrongpass"));

        CK_TOKEN_INFO info = ck.tokenInfo(slot);
        EXPECT_EQ(0u, info.flags & (CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_SO_PIN_COUNT_LOW |
                                    CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED));
        // The cleared token's label reads as empty.
        EXPECT_EQ("", field(info.label, sizeof info.label));
        EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, ck->C_CloseSession(other));
        EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, ck->C_CloseSession(s));
        EXPECT_EQ(0, sim.counter("sessions"));
        CK_SESSION_HANDLE none = 0;
        // A cleared token cannot be opened until it is initialised again.
        EXPECT_EQ(CKR_TOKEN_NOT_RECOGNIZED,
                  ck->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &none));
        TokenConfig config{};
        // The tag must be set before u32GetTokenConfig will fill in the config.
        config.tag = kTokenConfigTag;
        ASSERT_EQ(0u, g_vendor.u32GetTokenConfig(slot, &config));
        EXPECT_EQ(2, config.adminMaxFailCount);
        EXPECT_EQ(7, config.sessionTimeout);
        CK_ULONG length = 0;
        // The first call with a null buffer gets the log's length; the second reads that many
        // bytes.
        ASSERT_TRUE(g_vendor.bReadLogEntries(slot, nullptr, &length));
        std::string log(length, '\0');
        ASSERT_TRUE(g_vendor.bReadLogEntries(slot, reinterpret_cast<uint8_t*>(log.data()), &length));
        EXPECT_NE(std::string::npos, log.find(" CLEAR: Admin login-failure limit reached, token data cleared\n")) << log;

        // Initialised again, the token holds nothing of before.
        ASSERT_EQ(CKR_OK, initToken(ck, slot, "adminpass2"));
        CK_SESSION_HANDLE admin = ck.openSession(slot);
        ASSERT_EQ(CKR_OK, ck.login(admin, CKU_SO, "adminpass2"));
        // 9 is the length of "userpass2".
        ASSERT_EQ(CKR_OK, ck->C_InitPIN(admin, (CK_UTF8CHAR_PTR) "userpass2", 9));
        ck->C_CloseSession(admin);
    }
    // Run after the block, so it opens its own access. With the new user password it finds no data
    // objects, which shows the object created before the clearing is gone.
    EXPECT_TRUE(DataObjectLabels(sim.functions(), slot, "userpass2").empty());
}

TEST_P(SimulatorLockout, AGoodLoginResetsTheCount) {
    const LockoutCase& c = GetParam();
    ASSERT_EQ(0u, g_vendor.u32SetMaxLoginFailCnt(m_slot, c.user == CKU_USER ? 1 : 0, 3));
    Cryptoki ck(m_sim.functions());
    // Two wrong tries stay under the limit of 3; the good login then clears every count flag.
    EXPECT_EQ(CKR_PIN_INCORRECT, login(ck, "wrongpass"));
    EXPECT_EQ(CKR_PIN_INCORRECT, login(ck, "wrongpass"));
    EXPECT_EQ(CKR_OK, login(ck, c.goodPin));
    EXPECT_EQ(0u, flags(ck) & (c.countLow | c.finalTry | c.locked));
    // Two more wrong tries would make four in total and reach the limit of 3 if the count had not
    // been reset, so this final good login shows the reset.
    EXPECT_EQ(CKR_PIN_INCORRECT, login(ck, "wrongpass"));
    EXPECT_EQ(CKR_PIN_INCORRECT, login(ck, "wrongpass"));
    EXPECT_EQ(CKR_OK, login(ck, c.goodPin));
}

TEST_P(SimulatorLockout, ALimitOfZeroNeverLocks) {
    const LockoutCase& c = GetParam();
    // With a limit of 0, after 12 wrong tries only count-low is set, and the right password still
    // works.
    ASSERT_EQ(0u, g_vendor.u32SetMaxLoginFailCnt(m_slot, c.user == CKU_USER ? 1 : 0, 0));
    Cryptoki ck(m_sim.functions());
    for (int i = 0; i < 12; ++i) EXPECT_EQ(CKR_PIN_INCORRECT, login(ck, "wrongpass"));
    EXPECT_EQ(c.countLow, flags(ck) & (c.countLow | c.finalTry | c.locked));
    EXPECT_EQ(CKR_OK, login(ck, c.goodPin));
}

INSTANTIATE_TEST_SUITE_P(
    Users, SimulatorLockout,
    ::testing::Values(LockoutCase{"User", CKU_USER, "userpass1", CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY,
                                  CKF_USER_PIN_LOCKED},
                      LockoutCase{"Admin", CKU_SO, "adminpass1", CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY,
                                  CKF_SO_PIN_LOCKED}),
    [](const ::testing::TestParamInfo<LockoutCase>& info) { return info.param.name; });

TEST(SimulatorLockout, TheAdminUnlocksTheUserPassword) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial);
    // A user limit of 1 means a single wrong try locks at once, with the locked flag alone set and
    // no count-low or final-try.
    ASSERT_EQ(0u, g_vendor.u32SetMaxLoginFailCnt(slot, 1, 1));
    Cryptoki ck(sim.functions());
    CK_SESSION_HANDLE s = ck.openSession(slot);
    EXPECT_EQ(CKR_PIN_INCORRECT, ck.login(s, CKU_USER, "wrongpass"));
    const CK_FLAGS pinFlags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    EXPECT_EQ(CK_FLAGS(CKF_USER_PIN_LOCKED), ck.tokenInfo(slot).flags & pinFlags);
    // Once locked, even the right password returns CKR_PIN_LOCKED.
    EXPECT_EQ(CKR_PIN_LOCKED, ck.login(s, CKU_USER, "userpass1"));
    // The admin sets a new user password, which also clears the lock.
    EXPECT_EQ(CKR_OK, initPin(ck, slot, "userpass2"));
    EXPECT_EQ(CKR_OK, ck.login(s, CKU_USER, "userpass2"));
}

// TOTP secrets are usually 10 bytes; the device must compute HMAC-SHA1 with them.
TEST(SimulatorHmac, ShortGenericSecretsGiveTheStandardHmac) {
    SimDevice sim;
    Cryptoki ck(sim.functions());
    CK_SESSION_HANDLE s = ck.openSession(sim.slotOf(kSerial));
    ASSERT_EQ(CKR_OK, ck.login(s, CKU_USER, "userpass1"));
    // Secrets of 10, 16, 20 and 32 bytes, from shorter than a SHA-1 output up to longer than one.
    for (size_t length : {10u, 16u, 20u, 32u}) {
        std::vector<CK_BYTE> secret(length);
        // Fills the secret with the bytes 0x30, 0x31, and so on, so each length gives a known key.
        for (size_t i = 0; i < length; ++i) secret[i] = CK_BYTE(0x30 + i);
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_GENERIC_SECRET;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_KEY_TYPE, &type, sizeof type},
                               {CKA_TOKEN, &yes, sizeof yes},
                               {CKA_VALUE, secret.data(), secret.size()}};
        CK_OBJECT_HANDLE key = 0;
        ASSERT_EQ(CKR_OK, ck->C_CreateObject(s, tmpl, 4, &key)) << length;
        CK_MECHANISM mech{CKM_SHA_1_HMAC, nullptr, 0};
        // An 8-byte big-endian counter of 1, the kind of message a TOTP or HOTP code is computed
        // over.
        CK_BYTE counter[8] = {0, 0, 0, 0, 0, 0, 0, 1};
        CK_BYTE mac[20];
        CK_ULONG macLen = sizeof mac;
        ASSERT_EQ(CKR_OK, ck->C_SignInit(s, &mech, key)) << length;
        ASSERT_EQ(CKR_OK, ck->C_Sign(s, counter, sizeof counter, mac, &macLen)) << length;
        unsigned char expected[20];
        unsigned int expectedLen = 0;
        // OpenSSL computes the reference HMAC from the raw secret. HMAC pads short keys with zeros
        // to the block size, so the device's result must match for every length.
        HMAC(EVP_sha1(), secret.data(), int(length), counter, sizeof counter, expected, &expectedLen);
        // 20 bytes is the SHA-1 output size.
        ASSERT_EQ(20u, macLen);
        EXPECT_EQ(0, memcmp(expected, mac, 20)) << length;
    }
}

}  // namespace
}  // namespace qorvtest
