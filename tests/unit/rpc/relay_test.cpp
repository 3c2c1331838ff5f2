// The device command relay against in-process fake port functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UpdateRPC.h"
#include "device_commands.h"
#include "fake_port.h"
#include "qorv.h"
#include "stand_in_server.h"
#include "tneutil/exception.h"

namespace {

using nlohmann::json;
using rpctest::FakePort;

// Both serials are plugged in every table case, kSn1 first, so a batch with no serialNumber opens
// kSn1.
const std::string kSn1 = "QV00000000000001";
const std::string kSn2 = "QV00000000000002";

// The relay with its waits recorded instead of slept.
class RecordingRPC : public UpdateRPC {
public:
    RecordingRPC() : UpdateRPC(6000) {}
    std::vector<unsigned long> pauses;

protected:
    // Waits are recorded rather than slept, so pauses lists, in order, every wait the relay asked
    // for, including those between reconnect attempts.
    void Pause(unsigned long milliseconds) override { pauses.push_back(milliseconds); }
};

const std::string kInfo = qorvsim::EncodeCommand(qorvsim::kGetInfo);      // AQAA
const std::string kInfoHex = "010000";
// Every fake device starts at firmware 1.0, so this is the reply to kInfo on kSn1 in each case
// that leaves the device unchanged.
const std::string kInfoReply = FakePort::Reply(0, FakePort::InfoPayload(kSn1, 1, 0));

// One row of the table. inject runs after the FakePort is installed and before the relay, to set
// failures or change globals. more is what PerformCommands must return, and trace and pauses are
// the expected port calls and waits. When error is set it holds the expected exception text, and
// more and results go unchecked.
struct RelayCase {
    const char* name;
    json commands;
    std::function<void(FakePort&)> inject;
    bool more;
    json results;                      // null: the relay throws
    std::vector<std::string> trace;
    std::vector<unsigned long> pauses;
    const char* error = nullptr;
};

// Lets googletest name a failing case instead of printing its bytes.
void PrintTo(const RelayCase& c, std::ostream* out)
{
    *out << c.name;
}

class Relay : public testing::TestWithParam<RelayCase> {
protected:
    void TearDown() override { qorvtest::TestServerSettings() = m_saved; }

private:
    // Copied when the fixture is built, before any inject lambda edits the shared settings.
    // TearDown writes the copy back, so no change leaks into the next case.
    const ServerSettings m_saved = qorvtest::TestServerSettings();  // a case may change them
};

TEST_P(Relay, RunsTheBatchOnThePort)
{
    const RelayCase& c = GetParam();
    // Declared before rpc, so the port functions are installed before the relay exists and removed
    // only after it is destroyed.
    FakePort port({kSn1, kSn2});
    if (c.inject)
        c.inject(port);
    RecordingRPC rpc;
    json commands = c.commands;
    json results = json::object();
    // In an error case only the message is checked here. trace and pauses below still show how far
    // the relay got before it threw.
    if (c.error) {
        try {
            rpc.PerformCommands(commands, results);
            ADD_FAILURE() << "no exception";
        } catch (const tneutil::Exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    } else {
        EXPECT_EQ(rpc.PerformCommands(commands, results), c.more);
        EXPECT_EQ(results, c.results);
    }
    EXPECT_EQ(port.trace, c.trace);
    EXPECT_EQ(rpc.pauses, c.pauses);
    EXPECT_TRUE(port.misuse.empty()) << port.misuse.front();
}

const std::vector<std::string> kOneInfo = {"open 483:a2ac " + kSn1, "write " + kInfoHex, "read", "close"};
const char* const kInvalid = "Invalid device command from the server.";
const char* const kNotTheMakers = "Function not available - not an Varkelon device.";
const char* const kOutOfTime = "Update failed: the server session did not end.";
const char* const kWaitsTooLong = "Update failed: the server asked the device to wait too long.";

// Some cases' numbers: a delayBefore of 86400000 ms is paused as 60000. In WaitsPastTheirBound,
// the two 1000 ms waits fill the 2-second bound exactly, and the third command's 1 ms delayBefore
// would make 2001 ms, so the relay throws before that command's write. In ReconnectsAfterFailures,
// each failed reopen is followed by a 3000 ms pause before the next attempt, so two failures give
// {3000, 3000}.
INSTANTIATE_TEST_SUITE_P(
    Table, Relay,
    testing::Values(
        RelayCase{"ListOnly", {{"listDevices", true}}, nullptr, true, {{"devices", {kSn1, kSn2}}},
                  {"list 483:a2ac"}, {}},
        RelayCase{"NoWork", {{"listDevices", false}, {"message", "done"}}, nullptr, false, json::object(), {}, {}},
        RelayCase{"ListOtherIds", {{"listDevices", true}, {"vid", 1}, {"pid", 2}}, nullptr, true,
                  {{"devices", json::array()}}, {"list 1:2"}, {}},
        RelayCase{"EmptyBatch", {{"deviceCmds", json::array()}}, nullptr, false, {{"deviceCmds", json::array()}},
                  {"open 483:a2ac " + kSn1, "close"}, {}},
        RelayCase{"OneCommand", {{"deviceCmds", {kInfo}}, {"serialNumber", kSn1}, {"pid", 41644}}, nullptr, true,
                  {{"deviceCmds", {kInfoReply}}}, kOneInfo, {}},
        RelayCase{"IdOfWrongTypeIsDefault", {{"deviceCmds", {kInfo}}, {"vid", "x"}}, nullptr, true,
                  {{"deviceCmds", {kInfoReply}}}, kOneInfo, {}},
        RelayCase{"FirstWriteFails", {{"deviceCmds", {kInfo, kInfo}}}, [](FakePort& p) { p.failWrites = {0}; },
                  true, {{"deviceCmds", {nullptr, kInfoReply}}},
                  {"open 483:a2ac " + kSn1, "write " + kInfoHex, "write " + kInfoHex, "read", "close"}, {}},
        RelayCase{"LastWriteFails", {{"deviceCmds", {kInfo, kInfo}}}, [](FakePort& p) { p.failWrites = {1}; },
                  true, {{"deviceCmds", {kInfoReply}}},
                  {"open 483:a2ac " + kSn1, "write " + kInfoHex, "read", "write " + kInfoHex, "close"}, {}},
        RelayCase{"ReadFails", {{"deviceCmds", {kInfo}}}, [](FakePort& p) { p.failReads = {0}; }, true,
                  {{"deviceCmds", {""}}}, kOneInfo, {}},
        RelayCase{"ReadClaimsMoreThanItsBuffer", {{"deviceCmds", {kInfo}}}, [](FakePort& p) { p.overclaim = 600; },
                  true, {{"deviceCmds", {""}}}, kOneInfo, {}},
        RelayCase{"DelaysOfOneCommand",
                  {{"deviceCmds", {kInfo, kInfo}}, {"cmdMeta", {{"1", {{"delayAfter", 500}, {"delayBefore", 0}}}}}},
                  nullptr, true, {{"deviceCmds", {kInfoReply, kInfoReply}}},
                  {"open 483:a2ac " + kSn1, "write " + kInfoHex, "read", "write " + kInfoHex, "read", "close"}, {500}},
        RelayCase{"LongDelayIsCapped", {{"deviceCmds", {kInfo}}, {"cmdMeta", {{"0", {{"delayBefore", 86400000}}}}}},
                  nullptr, true, {{"deviceCmds", {kInfoReply}}}, kOneInfo, {60000}},
        RelayCase{"NegativeDelay", {{"deviceCmds", {kInfo}}, {"cmdMeta", {{"0", {{"delayAfter", -1}}}}}}, nullptr,
                  true, nullptr, {}, {}, kInvalid},
        RelayCase{"FractionalDelay", {{"deviceCmds", {kInfo}}, {"cmdMeta", {{"0", {{"delayAfter", 2.5}}}}}}, nullptr,
                  true, nullptr, {}, {}, kInvalid},
        RelayCase{"VendorIdOutOfRange", {{"deviceCmds", {kInfo}}, {"vid", 70000}}, nullptr, true, nullptr, {}, {},
                  kInvalid},
        RelayCase{"NegativeProductId", {{"listDevices", true}, {"pid", -1}}, nullptr, true, nullptr, {}, {}, kInvalid},
        RelayCase{"NotBase64", {{"deviceCmds", {kInfo, "AQA!"}}}, nullptr, true, nullptr, {}, {}, kInvalid},
        RelayCase{"EmptyCommand", {{"deviceCmds", {""}}}, nullptr, true, nullptr, {}, {}, kInvalid},
        RelayCase{"CommandNotText", {{"deviceCmds", {kInfo, 7}}}, nullptr, true, nullptr, {}, {}, kInvalid},
        RelayCase{"PortDoesNotOpen", {{"deviceCmds", {kInfo}}, {"serialNumber", "QV-UNPLUGGED"}}, nullptr, true,
                  nullptr, {"open 483:a2ac QV-UNPLUGGED"}, {}, "Cannot open the device port."},
        RelayCase{"ReconnectsAfterFailures",
                  {{"deviceCmds", {kInfo, kInfo}}, {"cmdMeta", {{"0", {{"reconnectPort", true}}}}}},
                  [](FakePort& p) { p.failOpens = {1, 2}; }, true, {{"deviceCmds", {kInfoReply, kInfoReply}}},
                  {"open 483:a2ac " + kSn1, "write " + kInfoHex, "read", "close", "open 483:a2ac " + kSn1,
                   "open 483:a2ac " + kSn1, "open 483:a2ac " + kSn1, "write " + kInfoHex, "read", "close"},
                  {3000, 3000}},
        RelayCase{"ReconnectFails",
                  {{"deviceCmds", {kInfo, kInfo}}, {"cmdMeta", {{"0", {{"reconnectPort", true}}}}}},
                  [](FakePort& p) { p.failOpens = {1, 2, 3}; }, true, nullptr,
                  {"open 483:a2ac " + kSn1, "write " + kInfoHex, "read", "close", "open 483:a2ac " + kSn1,
                   "open 483:a2ac " + kSn1, "open 483:a2ac " + kSn1},
                  {3000, 3000}, "Cannot reconnect to the device port."},
        // A session's time and its device waits are bounded inside a batch too.
        RelayCase{"SessionOutOfTime", {{"deviceCmds", {kInfo}}},
                  [](FakePort&) { qorvtest::TestServerSettings().maxSessionSeconds = 0; }, true, nullptr,
                  {"open 483:a2ac " + kSn1, "close"}, {}, kOutOfTime},
        RelayCase{"WaitPastTheSessionsEnd", {{"deviceCmds", {kInfo}}, {"cmdMeta", {{"0", {{"delayBefore", 60000}}}}}},
                  [](FakePort&) { qorvtest::TestServerSettings().maxSessionSeconds = 30; }, true, nullptr,
                  {"open 483:a2ac " + kSn1, "close"}, {}, kOutOfTime},
        RelayCase{"WaitsPastTheirBound",
                  {{"deviceCmds", {kInfo, kInfo, kInfo}},
                   {"cmdMeta", {{"0", {{"delayAfter", 1000}}}, {"1", {{"delayAfter", 1000}}}, {"2", {{"delayBefore", 1}}}}}},
                  [](FakePort&) { qorvtest::TestServerSettings().maxSessionDelaySeconds = 2; }, true, nullptr,
                  {"open 483:a2ac " + kSn1, "write " + kInfoHex, "read", "write " + kInfoHex, "read", "close"},
                  {1000, 1000}, kWaitsTooLong},
        RelayCase{"ReconnectWaitsCount",
                  {{"deviceCmds", {kInfo, kInfo}}, {"cmdMeta", {{"0", {{"reconnectPort", true}}}}}},
                  [](FakePort& p) {
                      // Open 0 is the first connection; opens 1 and 2 are the first two reconnect
                      // attempts after the close that follows command 0.
                      p.failOpens = {1, 2};
                      // With 5 seconds of waits allowed, the first 3000 ms retry pause fits, but a
                      // second would bring the total to 6000 ms. The relay therefore throws after
                      // one pause and two failed opens.
                      qorvtest::TestServerSettings().maxSessionDelaySeconds = 5;
                  },
                  true, nullptr,
                  {"open 483:a2ac " + kSn1, "write " + kInfoHex, "read", "close", "open 483:a2ac " + kSn1,
                   "open 483:a2ac " + kSn1},
                  {3000}, kWaitsTooLong},
        RelayCase{"PortFunctionMissing", {{"deviceCmds", {kInfo}}}, [](FakePort&) { g_vendor.bRead = nullptr; },
                  true, nullptr, {}, {}, kNotTheMakers},
        RelayCase{"AnotherMakersModuleGetsNoCommand", {{"deviceCmds", {kInfo}}},
                  [](FakePort&) { g_hasVendorExtensions = 0; }, true, nullptr, {}, {}, kNotTheMakers},
        RelayCase{"AnotherMakersModuleListsNothing", {{"listDevices", true}},
                  [](FakePort&) { g_hasVendorExtensions = 0; }, true, nullptr, {}, {}, kNotTheMakers}),
    [](const testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.name); });

// A command is one frame of the port protocol: a command byte, a 16-bit length, the payload.
TEST(Relay, CommandsAreAtMostOneFrame)
{
    // 3 + 0xFFFF is 65538 bytes: the command byte and 16-bit length plus the largest payload.
    // 65539 would need a length the header cannot hold.
    for (const size_t size : {size_t{3 + 0xFFFF}, size_t{3 + 0xFFFF + 1}}) {
        FakePort port({kSn1});
        RecordingRPC rpc;
        // Every byte is 0x01, the command byte of kInfo (hex 010000), so the fake answers the
        // frame that fits as a GetInfo.
        json commands = {{"deviceCmds", {qorvsim::Base64Encode(std::string(size, '\x01'))}}};
        json results;
        const bool fits = size <= 3 + 0xFFFF;
        if (fits) {
            EXPECT_TRUE(rpc.PerformCommands(commands, results));
            ASSERT_EQ(port.trace.size(), 4u);
            // The trace holds two hex digits per byte after "write ", so its length shows that the
            // whole frame reached the port in one write.
            EXPECT_EQ(port.trace[1].size(), std::string("write ").size() + 2 * size);
        } else {
            EXPECT_THROW(rpc.PerformCommands(commands, results), tneutil::Exception);
            // The oversized command is refused before the port is opened at all.
            EXPECT_TRUE(port.trace.empty()) << "nothing reaches the device";
        }
    }
}

TEST(Relay, EmptiesTheResultsOfTheLastBatch)
{
    FakePort port({kSn1});
    RecordingRPC rpc;
    // These keys are left over from an earlier batch; a batch that carries only a message must
    // leave results as an empty object.
    json results = {{"promptResponse", 1}, {"devices", {"old"}}};
    json commands = {{"message", "final"}};
    EXPECT_FALSE(rpc.PerformCommands(commands, results));
    EXPECT_EQ(results, json::object());
    // A null results value stays null rather than becoming an empty object.
    json nothing;
    EXPECT_FALSE(rpc.PerformCommands(commands, nothing));
    EXPECT_TRUE(nothing.is_null());
}

TEST(CommandFlags, AreCopiedOnlyWhenOfTheirType)
{
    struct Case {
        json commands;
        std::string message;
        bool updateAvailable, error, prompt;
    };
    // Each row starts with all flags true. Each flag turns false when it is absent or not a
    // boolean, as with the string "true", the number 1 or a null document, while message stays
    // "before" unless a message is given.
    const Case table[] = {
        {{{"message", "m"}, {"updateAvailable", true}, {"error", false}, {"prompt", true}}, "m", true, false, true},
        {{{"error", "true"}, {"updateAvailable", 1}}, "before", false, false, false},
        {{{"error", true}}, "before", false, true, false},
        {json(), "before", false, false, false},
    };
    RecordingRPC rpc;
    for (const Case& c : table) {
        json commands = c.commands;
        std::string message = "before";
        bool updateAvailable = true, error = true, prompt = true;
        rpc.JsonCommandsToC(commands, message, updateAvailable, error, prompt);
        EXPECT_EQ(message, c.message) << c.commands;
        EXPECT_EQ(updateAvailable, c.updateAvailable) << c.commands;
        EXPECT_EQ(error, c.error) << c.commands;
        EXPECT_EQ(prompt, c.prompt) << c.commands;
    }
}

}  // namespace
