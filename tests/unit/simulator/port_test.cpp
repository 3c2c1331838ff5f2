// The device's raw port: its request/reply protocol, a firmware update, backup domains,
// dead and closed handles, and use from a worker thread beside PKCS#11.
#include "sim_device.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>
#include <qorv.h>

#include <ostream>

#include <atomic>
#include <thread>

namespace qorvtest {
namespace {

// Serials of the two simulated devices. Each is 16 characters, the width that GetInfo puts at the
// start of its payload.
const std::string kSerial1 = "QV00000000000001";
const std::string kSerial2 = "QV00000000000002";

// Holds one decoded reply: the status byte and the bytes after the 3-byte header. status starts at
// 0xff, so a reply that could not be read fails any check that expects status 0.
struct Reply {
    uint8_t status = 0xff;
    std::vector<uint8_t> payload;
};

// Builds a frame: command byte, payload length as 16-bit little-endian, then the payload. For
// example, command 0x11 with a 6-byte payload gives {0x11, 6, 0, six bytes}, 9 bytes in all.
std::vector<uint8_t> request(uint8_t command, const std::vector<uint8_t>& payload = {}) {
    std::vector<uint8_t> r(3 + payload.size());
    r[0] = command;
    r[1] = uint8_t(payload.size() & 0xff);
    r[2] = uint8_t(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), r.begin() + 3);
    return r;
}

// Encodes sizes, offsets and CRCs in payloads as 32-bit little-endian; 1000 becomes {0xe8, 0x03,
// 0, 0}.
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Copies a and then b into one buffer; the inner copy returns the end of a, which is where b
// starts.
std::vector<uint8_t> concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> r(a.size() + b.size());
    std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), r.begin()));
    return r;
}

// Writes one request and takes its reply in a single read of up to 512 bytes. The header's length
// field must equal the number of bytes received after the 3-byte header. A failed read returns the
// default Reply.
Reply roundTrip(void* port, const std::vector<uint8_t>& req) {
    EXPECT_TRUE(g_vendor.bWrite(port, req.data(), uint32_t(req.size())));
    uint8_t buffer[512];
    uint32_t length = sizeof buffer;
    Reply r;
    if (!g_vendor.bRead(port, buffer, &length)) return r;
    EXPECT_GE(length, 3u);
    EXPECT_EQ(length - 3, uint32_t(buffer[1] | buffer[2] << 8));
    r.status = buffer[0];
    r.payload.assign(buffer + 3, buffer + length);
    return r;
}

// Standard reflected CRC-32 with polynomial 0xEDB88320, inverted before and after, which the
// end-of-update request carries over the whole image. 0u - (crc & 1u) is all ones when the low bit
// is set and zero otherwise, so the polynomial is XORed in only then.
uint32_t crc32(const std::vector<uint8_t>& data) {
    uint32_t crc = ~0u;
    for (uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// True when the port neither takes a request nor gives a reply.
bool refused(void* port) {
    // Sends a GetInfo request (0x01, no payload), which a working port answers in the other tests.
    std::vector<uint8_t> info = request(0x01);
    uint8_t buffer[512];
    uint32_t length = sizeof buffer;
    bool written = g_vendor.bWrite(port, info.data(), uint32_t(info.size()));
    // All three must hold: the write is rejected, the read fails, and the read reports zero bytes.
    return !written && !g_vendor.bRead(port, buffer, &length) && length == 0;
}

// A null serial adds no serial condition to the match; in the first test it opens the one device
// left attached.
void* openPort(const char* serial = nullptr) {
    return g_vendor.pOpenPort(kQorvUsbVendorId, kQorvUsbProductId, 6000, "Qorv", serial);
}

TEST(SimulatorPort, OpensOnlyAnAttachedDeviceWithTheDevicesIds) {
    SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2}});
    // A wrong vendor id and an unknown serial are each refused.
    EXPECT_EQ(nullptr, g_vendor.pOpenPort(0x1234, kQorvUsbProductId, 6000, nullptr, nullptr));
    EXPECT_EQ(nullptr, openPort("QV99999999999999"));
    sim.control("attach 1");
    // After "attach 1" the second device can no longer be opened by its serial, though it was
    // created.
    EXPECT_EQ(nullptr, openPort(kSerial2.c_str()));
    void* port = openPort();
    ASSERT_NE(nullptr, port);
    Reply info = roundTrip(port, request(0x01));
    // The first 16 bytes of the GetInfo payload are the device's serial.
    EXPECT_EQ(kSerial1, std::string(info.payload.begin(), info.payload.begin() + 16));
    g_vendor.vClosePort(port);
}

TEST(SimulatorPort, GetInfoReportsSerialAndVersions) {
    SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2}});
    // Gives the second device firmware 1.4 so that its reply can be told apart.
    sim.control("firmware " + kSerial2 + " 1.4");
    void* port = openPort(kSerial2.c_str());
    ASSERT_NE(nullptr, port);
    Reply info = roundTrip(port, request(0x01));
    EXPECT_EQ(0, info.status);
    std::vector<uint8_t> expected(kSerial2.begin(), kSerial2.end());
    // The payload is the 16-byte serial followed by four version bytes. The first two are the
    // firmware set above, and this test expects 1, 0 for the last two.
    expected.insert(expected.end(), {1, 4, 1, 0});
    EXPECT_EQ(expected, info.payload);
    g_vendor.vClosePort(port);
}

TEST(SimulatorPort, AFirmwareUpdateChangesTheVersionAndEndsThePort) {
    SimDevice sim;
    std::vector<uint8_t> image(1000);
    // Each byte is i * 7 cut to 8 bits, so the CRC covers varied content.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
    void* port = openPort();
    ASSERT_NE(nullptr, port);
    // Begin carries the image size, 1000 as le32, followed by the target version 2.3. The token
    // reports exactly these two bytes afterwards.
    EXPECT_EQ(0, roundTrip(port, request(0x10, concat(le32(1000), {2, 3}))).status);
    // Blocks go in order at offsets 0, 480 and 960, with lengths 480, 480 and 40. A 481-byte block
    // is refused, as BlockTooLong shows.
    for (uint32_t offset = 0; offset < image.size(); offset += 480) {
        size_t end = std::min<size_t>(offset + 480, image.size());
        std::vector<uint8_t> block(image.begin() + offset, image.begin() + end);
        EXPECT_EQ(0, roundTrip(port, request(0x11, concat(le32(offset), block))).status);
    }
    // End carries the CRC of the whole image. Once it succeeds, the device ends the port, so even
    // GetInfo is refused.
    EXPECT_EQ(0, roundTrip(port, request(0x12, le32(crc32(image)))).status);
    EXPECT_TRUE(refused(port));
    // The dead handle still has to be closed.
    g_vendor.vClosePort(port);
    {
        // The Cryptoki scope ends, and C_Finalize runs, before the port is opened again.
        Cryptoki ck(sim.functions());
        CK_TOKEN_INFO token = ck.tokenInfo(sim.slotOf(kSerial1));
        EXPECT_EQ(2, token.firmwareVersion.major);
        EXPECT_EQ(3, token.firmwareVersion.minor);
    }
    port = openPort();
    ASSERT_NE(nullptr, port);
    Reply reopened = roundTrip(port, request(0x01));
    // Bytes 16 and 17, right after the serial, carry the new major and minor.
    EXPECT_EQ(2, reopened.payload.at(16));
    EXPECT_EQ(3, reopened.payload.at(17));
    g_vendor.vClosePort(port);
}

// The device keeps the update in progress when the port closes, and drops it on a reset.
TEST(SimulatorPort, AFirmwareUpdateGoesOnOverSeveralPortSessions) {
    SimDevice sim;
    // 480 + 100 = 580 bytes: one full block and one short one.
    const std::vector<uint8_t> first(480, 0x5a), second(100, 0xa5);
    const std::vector<uint8_t> image = concat(first, second);
    // Each call is one port session: open, send each request, close. It returns the status of each
    // reply in order.
    const auto session = [](const std::vector<std::vector<uint8_t>>& requests) {
        void* port = openPort();
        EXPECT_NE(nullptr, port);
        std::vector<uint8_t> statuses;
        for (const auto& r : requests) statuses.push_back(roundTrip(port, r).status);
        g_vendor.vClosePort(port);
        return statuses;
    };
    const auto begin = request(0x10, concat(le32(uint32_t(image.size())), {2, 5}));
    const auto block1 = request(0x11, concat(le32(0), first));
    const auto block2 = request(0x11, concat(le32(480), second));
    const auto end = request(0x12, le32(crc32(image)));

    EXPECT_EQ((std::vector<uint8_t>{0, 0}), session({begin, block1}));
    sim.control("firmware " + kSerial1 + " 1.16");  // a reset: the update is gone
    // With the update dropped, the second block on its own is refused with status 0x03.
    EXPECT_EQ((std::vector<uint8_t>{0x03}), session({block2}));

    // Begin and the first block again, then the second block and the end, each in a new session.
    // The update state survives each close between them.
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), session({begin, block1}));
    EXPECT_EQ((std::vector<uint8_t>{0}), session({block2}));
    EXPECT_EQ((std::vector<uint8_t>{0}), session({end}));
    Cryptoki ck(sim.functions());
    // The token now reports 2.5, the version given in begin.
    EXPECT_EQ(2, ck.tokenInfo(sim.slotOf(kSerial1)).firmwareVersion.major);
    EXPECT_EQ(5, ck.tokenInfo(sim.slotOf(kSerial1)).firmwareVersion.minor);
}

// Describes one request that must be refused. Each request in before is sent first on the same
// port and must get status 0; request is then the one that fails.
struct ErrorCase {
    std::string name;
    std::vector<std::vector<uint8_t>> before;  // accepted first
    std::vector<uint8_t> request;
};

// Lets gtest print the case by its name in test names and failure output.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SimulatorPortError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SimulatorPortError, AnswersWithAStatusAndAMessage) {
    SimDevice sim;
    // Firmware is set to 1.16 so that the final check can see that no update took effect.
    sim.control("firmware " + kSerial1 + " 1.16");
    void* port = openPort();
    ASSERT_NE(nullptr, port);
    for (const auto& r : GetParam().before) EXPECT_EQ(0, roundTrip(port, r).status);
    Reply reply = roundTrip(port, GetParam().request);
    EXPECT_NE(0, reply.status);
    EXPECT_FALSE(reply.payload.empty());
    // The error payload must be printable ASCII only, 0x20 to 0x7e.
    for (uint8_t c : reply.payload) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
    EXPECT_EQ(0, roundTrip(port, request(0x01)).status);  // the port still works
    g_vendor.vClosePort(port);
    Cryptoki ck(sim.functions());
    // Minor is still 16, so no refused request, the update ones included, changed the version.
    EXPECT_EQ(16, ck.tokenInfo(sim.slotOf(kSerial1)).firmwareVersion.minor);
}

// Begin for an 8-byte image at version 3.0, shared by the block and end cases.
const std::vector<uint8_t> kBegin = request(0x10, concat(le32(8), {3, 0}));

// LengthFieldMismatch claims 5 payload bytes but sends none. ShortHeader has no length bytes.
// BlockOutOfOrder starts at 4 when 0 is due. BlockOutsideTheImage sends 9 bytes into an 8-byte
// image. EndWithMissingBlocks ends after 2 of the 8 bytes. EndWithWrongCrc flips the CRC's low
// bit. MalformedDomainBlob is 47 bytes, where an exported blob is 48.
INSTANTIATE_TEST_SUITE_P(
    Requests, SimulatorPortError,
    ::testing::Values(
        ErrorCase{"UnknownCommand", {}, request(0x7f)},
        ErrorCase{"LengthFieldMismatch", {}, {0x01, 5, 0}},
        ErrorCase{"ShortHeader", {}, {0x01}},
        ErrorCase{"GetInfoWithPayload", {}, request(0x01, {1})},
        ErrorCase{"BlockWithoutBegin", {}, request(0x11, concat(le32(0), {1, 2}))},
        ErrorCase{"BlockOutOfOrder", {kBegin}, request(0x11, concat(le32(4), {1, 2}))},
        ErrorCase{"BlockOutsideTheImage", {kBegin}, request(0x11, concat(le32(0), std::vector<uint8_t>(9)))},
        ErrorCase{"BlockTooLong", {kBegin}, request(0x11, concat(le32(0), std::vector<uint8_t>(481)))},
        ErrorCase{"EndWithMissingBlocks", {kBegin, request(0x11, concat(le32(0), {1, 2}))}, request(0x12, le32(0))},
        ErrorCase{"EndWithWrongCrc",
                  {kBegin, request(0x11, concat(le32(0), std::vector<uint8_t>(8, 1)))},
                  request(0x12, le32(crc32(std::vector<uint8_t>(8, 1)) ^ 1))},
        ErrorCase{"MalformedDomainBlob", {}, request(0x22, std::vector<uint8_t>(47))}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(SimulatorPort, ADomainExportedFromOneDeviceLetsAnotherRestoreItsBackups) {
    SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2}});
    std::vector<uint8_t> image(kMaxBackupImageSize);
    CK_ULONG length = image.size();
    void* first = openPort(kSerial1.c_str());
    // 0x20 answers with 16 bytes. 0x21 answers with a 48-byte blob that begins with those same 16
    // bytes.
    Reply created = roundTrip(first, request(0x20));
    ASSERT_EQ(0, created.status);
    ASSERT_EQ(16u, created.payload.size());
    Reply blob = roundTrip(first, request(0x21));
    ASSERT_EQ(48u, blob.payload.size());
    EXPECT_TRUE(std::equal(created.payload.begin(), created.payload.end(), blob.payload.begin()));
    g_vendor.vClosePort(first);
    ASSERT_EQ(0u, g_vendor.u32BackupStorage(sim.slotOf(kSerial1), image.data(), &length));
    // Before the import, the second device refuses the first device's image.
    EXPECT_NE(0u, g_vendor.u32RestoreStorage(sim.slotOf(kSerial2), image.data(), length));
    void* second = openPort(kSerial2.c_str());
    // Importing the blob on the second device is what lets the same image restore there.
    EXPECT_EQ(0, roundTrip(second, request(0x22, blob.payload)).status);
    g_vendor.vClosePort(second);
    EXPECT_EQ(0u, g_vendor.u32RestoreStorage(sim.slotOf(kSerial2), image.data(), length));
    Cryptoki ck(sim.functions());
    CK_TOKEN_INFO info = ck.tokenInfo(sim.slotOf(kSerial2));
    EXPECT_EQ(kSerial2, field(info.serialNumber, 16));  // the device keeps its own identity
    CK_SESSION_HANDLE s = ck.openSession(sim.slotOf(kSerial2));
    // The restored token's user PIN is accepted on the second device.
    EXPECT_EQ(CKR_OK, ck.login(s, CKU_USER, "userpass1"));
}

TEST(SimulatorPort, ReadsNoMoreThanTheCapacityAndAnswersAtOnceWhenIdle) {
    SimDevice sim;
    void* port = openPort();
    uint8_t buffer[512];
    uint32_t length = sizeof buffer;
    // With no request written, a read fails at once and reports 0 bytes instead of waiting.
    EXPECT_FALSE(g_vendor.bRead(port, buffer, &length));
    EXPECT_EQ(0u, length);
    std::vector<uint8_t> info = request(0x01);
    ASSERT_TRUE(g_vendor.bWrite(port, info.data(), uint32_t(info.size())));
    std::vector<uint8_t> whole;
    // The 23-byte reply is read with capacities 5, 5 and 512, giving 5, 5 and 13 bytes. Each read
    // stays within its capacity, and the pieces join into the whole reply.
    for (uint32_t capacity : {5u, 5u, 512u}) {
        length = capacity;
        ASSERT_TRUE(g_vendor.bRead(port, buffer, &length));
        EXPECT_LE(length, capacity);
        whole.insert(whole.end(), buffer, buffer + length);
    }
    // 3-byte header plus a 16-byte serial and 4 version bytes.
    EXPECT_EQ(3u + 20u, whole.size());
    // A null buffer or a zero length makes the write fail.
    EXPECT_FALSE(g_vendor.bWrite(port, nullptr, 3));
    EXPECT_FALSE(g_vendor.bWrite(port, info.data(), 0));
    g_vendor.vClosePort(port);
}

TEST(SimulatorPort, AClosedHandleIsRefused) {
    SimDevice sim;
    void* port = openPort();
    g_vendor.vClosePort(port);
    EXPECT_TRUE(refused(port));
    // Closing the handle a second time, and closing null, must both return normally.
    g_vendor.vClosePort(port);
    g_vendor.vClosePort(nullptr);
}

// A worker runs 100 open, GetInfo and close cycles while the main thread runs 20 rounds of PKCS#11
// initialise, login and config read on the same device.
TEST(SimulatorPort, WorksFromAWorkerThreadWhilePkcs11IsInUse) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    // Atomic because the worker increments it while the main thread may read it; tokenFailures is
    // touched by the main thread only.
    std::atomic<int> portFailures{0};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            void* port = openPort();
            if (!port || roundTrip(port, request(0x01)).status != 0) ++portFailures;
            // Runs even when open failed, which relies on close accepting null.
            g_vendor.vClosePort(port);
        }
    });
    int tokenFailures = 0;
    for (int i = 0; i < 20; ++i) {
        Cryptoki ck(sim.functions());
        CK_SESSION_HANDLE s = ck.openSession(slot);
        if (ck.login(s, CKU_USER, "userpass1") != CKR_OK) ++tokenFailures;
        // The tag has to be set first; with any other tag the call fails.
        TokenConfig config{kTokenConfigTag, 0, 0, 0, 0, 0};
        if (g_vendor.u32GetTokenConfig(slot, &config) != 0) ++tokenFailures;
    }
    // Joins before the checks so that every worker cycle has been counted.
    worker.join();
    EXPECT_EQ(0, portFailures);
    EXPECT_EQ(0, tokenFailures);
}

}  // namespace
}  // namespace qorvtest
