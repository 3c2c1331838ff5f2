// The server operations against the stand-in server with the simulated device behind the
// relay: the device's own firmware version and backup domain change.
#include <gtest/gtest.h>

#include <string>

#include "UpdateRPC.h"
#include "sim_device.h"
#include "stand_in_server.h"

namespace {

const std::string kSn1 = "QV00000000000001";
const std::string kSn2 = "QV00000000000002";

CK_VERSION FirmwareOf(const qorvtest::SimDevice& sim, const std::string& serial)
{
    CK_FUNCTION_LIST* functions = sim.functions();
    functions->C_Initialize(nullptr);
    CK_TOKEN_INFO info{};
    functions->C_GetTokenInfo(sim.slotOf(serial), &info);
    functions->C_Finalize(nullptr);
    return info.firmwareVersion;
}

TEST(SimulatedDevice, FirmwareUpdateChangesTheTokensVersion)
{
    qorvtest::SimDevice sim;
    qorvtest::StandInServer server;
    const CK_VERSION before = FirmwareOf(sim, kSn1);
    ASSERT_FALSE(before.major == 2 && before.minor == 0);

    UpdateRPC rpc(6000);
    std::string message;
    EXPECT_TRUE(rpc.CheckForUpdate(kSn1, message));
    EXPECT_EQ(message, "Firmware 2.0 is available.");
    ASSERT_TRUE(rpc.PerformUpdate(kSn1, message)) << message;
    EXPECT_EQ(message, "Firmware updated to version 2.0.");

    const CK_VERSION after = FirmwareOf(sim, kSn1);
    EXPECT_EQ(after.major, 2);
    EXPECT_EQ(after.minor, 0);
    EXPECT_FALSE(rpc.CheckForUpdate(kSn1, message));
    EXPECT_EQ(message, "The device firmware is up to date.");
}

TEST(SimulatedDevice, JoinBringsTheSecondDeviceIntoTheDomain)
{
    qorvtest::SimDevice sim({qorvtest::DeviceSpec{kSn1}, qorvtest::DeviceSpec{kSn2}});
    sim.control("attach 1");
    qorvtest::StandInServer server;
    UpdateRPC rpc(6000);
    std::string message, session;
    bool prompt = false;
    ASSERT_TRUE(rpc.JoinDomain(kSn1, message, session, prompt)) << message;
    ASSERT_TRUE(prompt);
    sim.control("attach all");
    EXPECT_TRUE(rpc.SendPromptResponse(session, message, true)) << message;
    EXPECT_EQ(message, "Device " + kSn2 + " joined the backup domain.");
}

}  // namespace
