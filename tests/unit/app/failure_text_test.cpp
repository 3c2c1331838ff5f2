/*
 * Checks the texts built from token return codes. CodeText shows a named code with its hex number,
 * and an unknown one as bare hex. FailureReason prefers the service's own text over the code.
 * FormatCode fills a printf-style pattern with the code. PasswordStateText turns a refused login,
 * whose password it was and the token flags read after it into what the user is told. Each test
 * runs a table through one function and compares the UTF-8 result.
 */
#include <gtest/gtest.h>

#include "failuretext.h"

namespace {

// Hex has no leading zeros, so CKR_ATTRIBUTE_READ_ONLY reads "(0x10)". A code with no name, even
// one past CKR_VENDOR_DEFINED, falls back to bare hex such as 0x80000001.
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
    // A nonempty service text is returned alone, and the code is left out of it.
    EXPECT_EQ(FailureReason(CKR_PIN_INCORRECT, "Qorv Login failed.").utf8_string(),
              "Qorv Login failed.");
    // With no service text, the result is CodeText's form of the code.
    EXPECT_EQ(FailureReason(CKR_DEVICE_ERROR, "").utf8_string(), "CKR_DEVICE_ERROR (0x30)");
    // "%lx" writes lower-case hex without a prefix, so CKR_PIN_LOCKED gives "a4".
    EXPECT_EQ(FormatCode("Failed, code %lx", CKR_PIN_LOCKED).utf8_string(), "Failed, code a4");
}

// Each row: whose password the token refused, its answer, its flags read afterwards (none:
// the token could not be read), and what the user is told about the password.
TEST(FailureText, ARefusedPasswordsStateIsTold) {
    const char* const kUserLocked =
        "The user password is locked. The admin unlocks it by setting a new user password "
        "(Device Settings, \"Set user (SU) password\").";
    const char* const kAdminLocked =
        "The admin password is locked. Only a factory reset unlocks it, and the reset clears all "
        "key material and settings.";
    // Expected when an admin refusal finds the token no longer initialized, as in the rows with
    // flags 0 or CKF_RNG.
    const char* const kAdminCleared =
        "Too many wrong admin passwords were entered in a row: the device has cleared all keys, "
        "certificates and passwords on it. It must be initialized again before it can be used.";
    const char* const kTokenCleared =
        "The device's token has been cleared: the keys, certificates and passwords on it are "
        "gone. It must be initialized again before it can be used.";
    // Marks a token that still holds its data. Rows without this bit stand for a token the device
    // has cleared.
    const CK_FLAGS on = CKF_TOKEN_INITIALIZED;
    const struct {
        // Only flags of this party's password count: a user refusal beside admin lock flags yields
        // no text.
        CK_USER_TYPE who;
        // Only PIN_INCORRECT, PIN_LOCKED and TOKEN_NOT_RECOGNIZED lead to a text here. CKR_OK and
        // CKR_DEVICE_ERROR give an empty one whatever the flags.
        CK_RV rv;
        // With no flags read, only CKR_PIN_LOCKED still gives a text, taken from the answer alone.
        std::optional<CK_FLAGS> flags;
        const char* text;
    } cases[] = {
        {CKU_USER, CKR_PIN_INCORRECT, on, ""},
        {CKU_USER, CKR_PIN_INCORRECT, on | CKF_USER_PIN_COUNT_LOW,
         "Wrong user passwords have been entered: too many in a row lock the user password."},
        {CKU_USER, CKR_PIN_INCORRECT, on | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY,
         "Only one try is left: another wrong user password locks it."},
        {CKU_USER, CKR_PIN_INCORRECT, on | CKF_USER_PIN_LOCKED, kUserLocked},  // this try locked it
        {CKU_USER, CKR_PIN_LOCKED, on, kUserLocked},
        {CKU_USER, CKR_PIN_LOCKED, std::nullopt, kUserLocked},
        {CKU_USER, CKR_PIN_INCORRECT, on | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED, ""},
        {CKU_USER, CKR_PIN_INCORRECT, 0, ""},  // the user's password clears nothing
        {CKU_SO, CKR_PIN_INCORRECT, on | CKF_SO_PIN_COUNT_LOW,
         "Wrong admin passwords have been entered. If the device is set to clear its token data "
         "after wrong admin logins (Device Settings), too many in a row clear all keys, "
         "certificates and passwords on it."},
        {CKU_SO, CKR_PIN_INCORRECT, on | CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY,
         "Only one try is left: another wrong admin password clears all keys, certificates and "
         "passwords on the device."},
        {CKU_SO, CKR_PIN_INCORRECT, 0, kAdminCleared},  // this try reached the limit
        {CKU_SO, CKR_PIN_LOCKED, CKF_RNG, kAdminCleared},
        {CKU_SO, CKR_PIN_INCORRECT, std::nullopt, ""},
        {CKU_SO, CKR_PIN_LOCKED, std::nullopt, kAdminLocked},
        {CKU_SO, CKR_PIN_INCORRECT, on | CKF_SO_PIN_LOCKED, kAdminLocked},
        {CKU_SO, CKR_PIN_LOCKED, on | CKF_USER_PIN_LOCKED, kAdminLocked},
        {CKU_SO, CKR_PIN_INCORRECT, on | CKF_USER_PIN_LOCKED, ""},
        {CKU_USER, CKR_DEVICE_ERROR, on | CKF_USER_PIN_LOCKED, ""},  // no refusal: nothing to say
        {CKU_SO, CKR_OK, on | CKF_SO_PIN_FINAL_TRY, ""},
        {CKU_SO, CKR_DEVICE_ERROR, 0, ""},
        // No token to log in to: one the device has cleared, whoever's password was given.
        {CKU_SO, CKR_TOKEN_NOT_RECOGNIZED, 0, kTokenCleared},
        {CKU_USER, CKR_TOKEN_NOT_RECOGNIZED, CKF_RNG, kTokenCleared},
        {CKU_SO, CKR_TOKEN_NOT_RECOGNIZED, on, ""},
        {CKU_USER, CKR_TOKEN_NOT_RECOGNIZED, std::nullopt, ""},
    };
    // The trace prints the flags in hex, with all bits set standing for flags that could not be
    // read.
    for (const auto& c : cases)
        EXPECT_EQ(PasswordStateText(c.who, c.rv, c.flags).utf8_string(), c.text)
            << c.who << " " << CodeText(c.rv).utf8_string() << " 0x" << std::hex
            << c.flags.value_or(~CK_FLAGS(0));
}

}  // namespace
