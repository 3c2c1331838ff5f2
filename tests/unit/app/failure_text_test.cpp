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

}  // namespace
