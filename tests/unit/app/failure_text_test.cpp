#include <gtest/gtest.h>

#include "failuretext.h"

namespace {

TEST(FailureText, CodesShowTheirNameAndNumber) {
    const struct {
        CK_RV rv;
        const char* text;
    } cases[] = {
        {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT (0xa0)"},
        {CKR_ATTRIBUTE_READ_ONLY, "CKR_ATTRIBUTE_READ_ONLY (0x10)"},  // not "code 10"
        {CKR_OK, "CKR_OK (0x0)"},
        {CKR_FUNCTION_REJECTED, "CKR_FUNCTION_REJECTED (0x200)"},
        {0x9999, "0x9999"},
        {CKR_VENDOR_DEFINED + 1, "0x80000001"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodeText(c.rv).utf8_string(), c.text);
}

TEST(FailureText, TheServicesTextComesBeforeTheCode) {
    EXPECT_EQ(FailureReason(CKR_PIN_INCORRECT, "Qorv Login failed.").utf8_string(),
              "Qorv Login failed.");
    EXPECT_EQ(FailureReason(CKR_DEVICE_ERROR, "").utf8_string(), "CKR_DEVICE_ERROR (0x30)");
    EXPECT_EQ(FormatCode("Failed, code %lx", CKR_PIN_LOCKED).utf8_string(), "Failed, code a4");
}

// Each row: whose password the token refused, its answer, its flags read afterwards, and
// what the user is told about the password.
TEST(FailureText, ARefusedPasswordsStateIsTold) {
    const char* const kUserLocked =
        "The user password is locked. The admin unlocks it by setting a new user password "
        "(Device Settings, \"Set user (SU) password\").";
    const char* const kAdminLocked =
        "The admin password is locked. Only a factory reset unlocks it, and the reset clears all "
        "key material and settings.";
    const struct {
        CK_USER_TYPE who;
        CK_RV rv;
        CK_FLAGS flags;
        const char* text;
    } cases[] = {
        {CKU_USER, CKR_PIN_INCORRECT, 0, ""},
        {CKU_USER, CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW,
         "Wrong user passwords have been entered: too many in a row lock the user password."},
        {CKU_USER, CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY,
         "Only one try is left: another wrong user password locks it."},
        {CKU_USER, CKR_PIN_INCORRECT, CKF_USER_PIN_LOCKED, kUserLocked},  // this try locked it
        {CKU_USER, CKR_PIN_LOCKED, 0, kUserLocked},
        {CKU_USER, CKR_PIN_INCORRECT, CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED, ""},
        {CKU_SO, CKR_PIN_INCORRECT, CKF_SO_PIN_COUNT_LOW,
         "Wrong admin passwords have been entered: too many in a row lock the admin password."},
        {CKU_SO, CKR_PIN_INCORRECT, CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY,
         "Only one try is left: another wrong admin password locks it."},
        {CKU_SO, CKR_PIN_INCORRECT, CKF_SO_PIN_LOCKED, kAdminLocked},
        {CKU_SO, CKR_PIN_LOCKED, CKF_USER_PIN_LOCKED, kAdminLocked},
        {CKU_SO, CKR_PIN_INCORRECT, CKF_USER_PIN_LOCKED, ""},
        {CKU_USER, CKR_DEVICE_ERROR, CKF_USER_PIN_LOCKED, ""},  // no refusal: nothing to say
        {CKU_SO, CKR_OK, CKF_SO_PIN_FINAL_TRY, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasswordStateText(c.who, c.rv, c.flags).utf8_string(), c.text)
            << c.who << " " << CodeText(c.rv).utf8_string() << " 0x" << std::hex << c.flags;
}

}  // namespace
