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

// Reads the token's firmware version for one serial, bracketing the query with its own
// C_Initialize and C_Finalize. The module is therefore not left initialised between the checks the
// test makes before and after the update.
CK_VERSION FirmwareOf(const qorvtest::SimDevice& sim, const std::string& serial)
{
    CK_FUNCTION_LIST* functions = sim.functions();
    functions->C_Initialize(nullptr);
    CK_TOKEN_INFO info{};
    functions->C_GetTokenInfo(sim.slotOf(serial), &info);
    functions->C_Finalize(nullptr);
    return info.firmwareVersion;
}

size_t ResultPosts(qorvtest::StandInServer& server)
{
    // Each recorded request whose path is exactly /updates/results adds the bool as 1, and any
    // other request adds 0.
    size_t posts = 0;
    for (const qorvsim::RecordedRequest& request : server->requests())
        posts += request.path == "/updates/results";
    return posts;
}

// The image in one batch, and in several batches with the port closed in between.
class SimulatedDeviceUpdate : public ::testing::TestWithParam<size_t> {};

TEST_P(SimulatedDeviceUpdate, ChangesTheTokensVersion)
{
    qorvtest::SimDevice sim;
    qorvsim::ServerOptions options;
    options.image = qorvsim::ServerOptions::DefaultImage(8000, 2, 0);  // 17 blocks
    options.blocksPerBatch = GetParam();
    qorvtest::StandInServer server(options);
    // The device must not already report 2.0. If it did, the later check of 2.0 would pass without
    // any update having happened.
    const CK_VERSION before = FirmwareOf(sim, kSn1);
    ASSERT_FALSE(before.major == 2 && before.minor == 0);

    UpdateRPC rpc(6000);
    std::string message;
    EXPECT_TRUE(rpc.CheckForUpdate(kSn1, message));
    EXPECT_EQ(message, "Firmware 2.0 is available.");
    // Dropping the requests the check made leaves only the update's own exchanges for the post
    // count below.
    server->ClearRequests();
    ASSERT_TRUE(rpc.PerformUpdate(kSn1, message)) << message;
    EXPECT_EQ(message, "Firmware updated to version 2.0.");
    // the device list, the version, then one post per batch of blocks
    const size_t batches = GetParam() ? (17 + GetParam() - 1) / GetParam() : 1;
    // With 5 blocks per batch the 17 blocks give (17 + 4) / 5 = 4 batches, so 6 posts. A parameter
    // of 0 is taken as one batch, giving 3 posts and avoiding a division by zero.
    EXPECT_EQ(ResultPosts(server), 2 + batches);

    const CK_VERSION after = FirmwareOf(sim, kSn1);
    EXPECT_EQ(after.major, 2);
    EXPECT_EQ(after.minor, 0);
    // Once the device reports 2.0, a fresh check finds nothing newer and returns false.
    EXPECT_FALSE(rpc.CheckForUpdate(kSn1, message));
    EXPECT_EQ(message, "The device firmware is up to date.");
}

INSTANTIATE_TEST_SUITE_P(BlocksPerBatch, SimulatedDeviceUpdate, ::testing::Values(0, 5),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // Parameter 0 is named OneBatch and 5 is named BatchesOf5.
                             return info.param == 0 ? "OneBatch" : "BatchesOf" + std::to_string(info.param);
                         });

TEST(SimulatedDevice, JoinBringsTheSecondDeviceIntoTheDomain)
{
    qorvtest::SimDevice sim({qorvtest::DeviceSpec{kSn1}, qorvtest::DeviceSpec{kSn2}});
    // Only the first device is attached while the join starts, so the prompt comes before the
    // second device is visible. Attaching all devices before answering Yes lets the server find
    // kSn2.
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
