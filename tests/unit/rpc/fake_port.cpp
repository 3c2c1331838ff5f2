/*
 * Simulates the vendor's raw-port devices for the relay tests. The constructor installs static
 * port functions into g_vendor and a small Cryptoki function list into g_pFunctionList. Those
 * static functions reach the one live instance through g_fake. Each Write runs its request frame
 * through Process against the FakeDevice of the handle's serial and parks the reply frame on the
 * handle, and the next Read hands it over once. Every port call is appended to trace and every
 * call on a closed handle to misuse, while failOpens, failWrites and failReads fail calls chosen
 * by their running index.
 */
#include "fake_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "device_commands.h"
#include "qorv.h"

namespace rpctest {

namespace {

// The port functions are static and take no context, so they find the live instance here. The
// constructor sets it and the destructor clears it.
FakePort* g_fake = nullptr;

// Lowercase hex, two digits per byte, with no separators: bytes 01 00 00 give "010000", the form
// the tests' trace entries expect.
std::string Hex(const uint8_t* data, size_t length)
{
    std::string text;
    char byte[3];
    for (size_t i = 0; i < length; ++i) {
        snprintf(byte, sizeof byte, "%02x", data[i]);
        text += byte;
    }
    return text;
}

// Little-endian: bytes 10 27 00 00 at offset give 0x2710, which is 10000. offset + 4 must not
// exceed the string's size.
uint32_t Le32At(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k)
        value = value << 8 | static_cast<uint8_t>(bytes[offset + k]);
    return value;
}

std::string Frame(uint8_t status, const std::string& payload)
{
    return std::string(1, static_cast<char>(status)) + qorvsim::Le16(static_cast<uint16_t>(payload.size())) + payload;
}

}  // namespace

FakePort::FakePort(std::vector<std::string> serials) : m_plugged(std::move(serials))
{
    // The check comes before any global is touched, so a second instance leaves the first one's
    // installation intact.
    if (g_fake)
        throw std::logic_error("one FakePort at a time");
    g_fake = this;
    for (const std::string& serial : m_plugged)
        m_devices[serial];
    g_vendor = VendorExtensions();
    g_vendor.pListDevices = &FakePort::List;
    g_vendor.vFreeDeviceList = &FakePort::FreeList;
    g_vendor.pOpenPort = &FakePort::Open;
    g_vendor.vClosePort = &FakePort::Close;
    g_vendor.bWrite = &FakePort::Write;
    g_vendor.bRead = &FakePort::Read;
    // The relay tests set this to 0 to act as another maker's module.
    g_hasVendorExtensions = 15;
    m_functions.version = {2, 40};
    m_functions.C_Finalize = &FakePort::Finalize;
    g_pFunctionList = &m_functions;
}

FakePort::~FakePort()
{
    g_vendor = VendorExtensions();
    g_hasVendorExtensions = 0;
    g_pFunctionList = nullptr;
    g_fake = nullptr;
}

void FakePort::Plug(const std::string& serial)
{
    m_plugged.push_back(serial);
    m_devices[serial];
}

std::string FakePort::InfoPayload(const std::string& serial, uint8_t major, uint8_t minor)
{
    return serial + std::string{static_cast<char>(major), static_cast<char>(minor), 1, 0};
}

std::string FakePort::Reply(uint8_t status, const std::string& payload)
{
    return qorvsim::Base64Encode(Frame(status, payload));
}

char** FakePort::List(uint16_t vid, uint16_t pid)
{
    char text[32];
    snprintf(text, sizeof text, "list %x:%x", vid, pid);
    g_fake->trace.push_back(text);
    if (vid != 0x0483 || pid != 0xA2AC)
        return nullptr;
    char** list = new char*[g_fake->m_plugged.size() + 1];
    size_t i = 0;
    for (const std::string& serial : g_fake->m_plugged)
        list[i++] = strdup(serial.c_str());
    list[i] = nullptr;
    return list;
}

void FakePort::FreeList(char** list)
{
    for (char** entry = list; *entry; ++entry)
        free(*entry);
    delete[] list;
}

void* FakePort::Open(uint16_t vid, uint16_t pid, uint32_t, const char*, const char* serial)
{
    const std::string chosen = serial ? serial : (g_fake->m_plugged.empty() ? "" : g_fake->m_plugged[0]);
    char text[64];
    snprintf(text, sizeof text, "open %x:%x %s", vid, pid, chosen.c_str());
    g_fake->trace.push_back(text);
    const bool known = std::find(g_fake->m_plugged.begin(), g_fake->m_plugged.end(), chosen) !=
                       g_fake->m_plugged.end();
    // m_opens++ is in the first operand, so every attempt that gets here takes an index, whether
    // it then fails or not. With failOpens {1, 2}, the second and third opens fail.
    if (g_fake->failOpens.count(g_fake->m_opens++) || !known || vid != 0x0483 || pid != 0xA2AC)
        return nullptr;
    // Handles stay in m_handles until the FakePort is destroyed. A closed handle's pointer
    // therefore stays valid, and a later call on it is recorded as misuse.
    g_fake->m_handles.push_back(std::make_unique<Handle>());
    g_fake->m_handles.back()->serial = chosen;
    return g_fake->m_handles.back().get();
}

void FakePort::Close(void* port)
{
    auto* handle = static_cast<Handle*>(port);
    g_fake->trace.push_back("close");
    if (!handle || !handle->open)
        g_fake->misuse.push_back("close of a closed port");
    else
        handle->open = false;
}

bool FakePort::Write(void* port, const uint8_t* data, uint32_t length)
{
    auto* handle = static_cast<Handle*>(port);
    g_fake->trace.push_back("write " + Hex(data, length));
    if (!handle || !handle->open) {
        g_fake->misuse.push_back("write to a closed port");
        return false;
    }
    // A closed handle returns above without taking a write index. A dead handle refuses every
    // write. A write shorter than 3 bytes is refused, so Process can always read the command byte
    // and take substr(3).
    if (g_fake->failWrites.count(g_fake->m_writes++) || handle->dead || length < 3)
        return false;
    handle->pending = g_fake->Process(*handle, std::string(reinterpret_cast<const char*>(data), length));
    handle->hasPending = true;
    return true;
}

bool FakePort::Read(void* port, uint8_t* buffer, uint32_t* length)
{
    auto* handle = static_cast<Handle*>(port);
    g_fake->trace.push_back("read");
    if (!handle || !handle->open) {
        g_fake->misuse.push_back("read from a closed port");
        return false;
    }
    if (g_fake->failReads.count(g_fake->m_reads++) || !handle->hasPending || handle->pending.size() > *length)
        return false;
    std::memcpy(buffer, handle->pending.data(), handle->pending.size());
    *length = static_cast<uint32_t>(handle->pending.size()) + g_fake->overclaim;
    handle->hasPending = false;
    return true;
}

CK_RV FakePort::Finalize(void*)
{
    ++g_fake->finalizeCalls;
    return CKR_OK;
}

// The device's side of the raw-port protocol, enough for the server's scripts.
std::string FakePort::Process(Handle& handle, const std::string& request)
{
    FakeDevice& device = m_devices[handle.serial];
    const uint8_t command = static_cast<uint8_t>(request[0]);
    const std::string payload = request.substr(3);
    switch (command) {
    case qorvsim::kGetInfo:
        return Frame(0, InfoPayload(handle.serial, device.firmwareMajor, device.firmwareMinor));
    case qorvsim::kFirmwareBegin:
        device.imageSize = Le32At(payload, 0);
        device.newMajor = static_cast<uint8_t>(payload[4]);
        device.newMinor = static_cast<uint8_t>(payload[5]);
        device.image.clear();
        return Frame(0, "");
    case qorvsim::kFirmwareBlock:
        // Each block's offset must equal the number of bytes already received: after a first block
        // of 256 bytes, the next must carry offset 256.
        if (Le32At(payload, 0) != device.image.size())
            return Frame(1, "block out of order");
        device.image += payload.substr(4);
        return Frame(0, "");
    case qorvsim::kFirmwareEnd:
        // Accepted only when the image has its announced size and the payload's CRC32 matches it.
        // The new version then takes effect and the handle turns dead, so it must be reopened.
        if (device.image.size() != device.imageSize || Le32At(payload, 0) != qorvsim::crc32(device.image.data(), device.image.size()))
            return Frame(2, "bad image");
        device.firmwareMajor = device.newMajor;
        device.firmwareMinor = device.newMinor;
        handle.dead = true;
        return Frame(0, "");
    case qorvsim::kDomainCreate:
        // Takes the serial from index 10 on: "QV00000000000001" gives "domain-of-000001".
        device.domain = "domain-of-" + handle.serial.substr(10);
        return Frame(0, device.domain);
    case qorvsim::kDomainExport:
        return Frame(0, device.domain + std::string(32, 'K'));
    case qorvsim::kDomainImport:
        if (payload.size() != 48)
            return Frame(3, "malformed domain blob");
        device.domain = payload.substr(0, 16);
        return Frame(0, "");
    default:
        return Frame(4, "unknown command");
    }
}

}  // namespace rpctest
