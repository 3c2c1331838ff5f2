// The object browser's and the TOTP keys' services on the simulated device: what they tell a
// caller of a login that failed, and when.
#include <functional>

#include "device_fixture.h"
#include "token_objects.h"

namespace {

using TokenObjectsTest = DeviceTest;

// Each operation of the object browser, on an object that need not exist.
const struct {
    const char* name;
    std::function<ObjectOutcome(TokenObjects&)> run;
} kOperations[] = {
    {"listing",
     [](TokenObjects& objects) {
         std::vector<ListedObject> listed;
         return objects.ReadAllObjects(listed);
     }},
    {"new label",
     [](TokenObjects& objects) { return objects.SetObjectLabel({CKO_SECRET_KEY, "1", "a"}, "b"); }},
    {"new ID",
     [](TokenObjects& objects) { return objects.SetObjectId({CKO_SECRET_KEY, "1", "a"}, "2"); }},
    {"deletion",
     [](TokenObjects& objects) { return objects.DeleteObject({CKO_SECRET_KEY, "1", "a"}); }},
};

// A refused password is told while the token is still open, so that its state after the
// refusal is read in the same hold; the caller's words reach the outcome.
TEST_F(TokenObjectsTest, ARefusedLoginIsToldWhileTheTokenIsOpen) {
    const std::string wrong = "wrongpass";
    for (const auto& operation : kOperations) {
        SCOPED_TRACE(operation.name);
        std::vector<CK_RV> told;
        long sessionsOpen = -1, modulesHeld = -1;
        TokenObjects objects(&log, slot, wrong, [&](CK_RV rv, std::string& error) {
            told.push_back(rv);
            sessionsOpen = sim.counter("sessions");
            modulesHeld = sim.counter("initialized");
            error += " (told)";
        });
        const ObjectOutcome outcome = operation.run(objects);
        EXPECT_EQ(outcome.step, ObjectOutcome::kLogin);
        EXPECT_EQ(outcome.rv, CKR_PIN_INCORRECT);
        EXPECT_EQ(outcome.error, "Qorv Login failed. (told)");
        EXPECT_EQ(told, std::vector<CK_RV>{CKR_PIN_INCORRECT});
        EXPECT_EQ(sessionsOpen, 1);
        EXPECT_EQ(modulesHeld, 1);
        EXPECT_EQ(sim.counter("sessions"), 0);
        EXPECT_EQ(sim.counter("initialized"), 0);
    }
}

// A module that does not start is no login failure: nothing is told and nobody logs in.
TEST_F(TokenObjectsTest, AModuleThatDoesNotStartIsNoLoginFailure) {
    for (const auto& operation : kOperations) {
        SCOPED_TRACE(operation.name);
        sim.control("calls clear");
        sim.control("inject C_Initialize 0x6");
        bool told = false;
        TokenObjects objects(&log, slot, pin, [&](CK_RV, std::string&) { told = true; });
        const ObjectOutcome outcome = operation.run(objects);
        EXPECT_EQ(outcome.step, ObjectOutcome::kModule);
        EXPECT_EQ(outcome.rv, CKR_FUNCTION_FAILED);
        EXPECT_FALSE(told);
        EXPECT_EQ(sim.calls("C_Login"), 0u);
    }
}

// A TOTP code is only ever computed with a key the service listed, in its logged-in session.
TEST_F(TokenObjectsTest, ATotpCodeNeedsAListedKey) {
    ASSERT_EQ(TotpKeys::Store(&log, slot, pin, "k1", std::vector<unsigned char>(20, 'x'), true),
              CKR_OK);
    TotpKeys keys(&log);
    std::string code;
    sim.control("calls clear");
    EXPECT_EQ(keys.Code(0, 6, 1, code), CKR_USER_NOT_LOGGED_IN) << "before Open";
    ASSERT_EQ(keys.Open(slot, pin), CKR_OK);
    EXPECT_EQ(keys.Code(0, 6, 1, code), CKR_ARGUMENTS_BAD) << "before ListKeys";
    std::vector<std::string> ids;
    ASSERT_EQ(keys.ListKeys(ids), CKR_OK);
    EXPECT_EQ(ids, std::vector<std::string>{"k1"});
    EXPECT_EQ(keys.Code(1, 6, 1, code), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(sim.calls("C_SignInit"), 0u);
    EXPECT_EQ(keys.Code(0, 6, 1, code), CKR_OK);
    EXPECT_EQ(code.size(), 6u);
}

}  // namespace
