/*
 * Simulates the device's host service port as an in-memory byte stream. openPort hands out a
 * numeric handle for an attached device. Each writePort takes one framed request (command byte,
 * 16-bit little-endian payload length, payload), runs it and queues a reply frame, which readPort
 * drains in pieces of any size. A firmware update spans several writes: FW_BEGIN records size and
 * version, FW_BLOCKs append in order while a CRC-32 runs, and FW_END checks both, stores the
 * version and marks the port rebooted. Other commands report identity and create, export or import
 * a backup domain, and updates are keyed by device, so one outlives closing its port.
 */
#include "port.h"

#include "device_ops.h"
#include "qorv_port_protocol.h"
#include "sim_state.h"

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

namespace qorvsim {
namespace {

// An image being received: its announced size, the bytes accepted so far, the CRC-32 of those
// bytes chained block by block, and the version it installs.
struct FirmwareUpdate {
    uint32_t size = 0;
    uint32_t received = 0;
    uint32_t crc = 0;
    Version version;
};

// The update in progress on each device (key: state directory and serial). The device keeps
// it in its memory, so it outlives the port session that began it.
std::map<std::string, FirmwareUpdate>& updates() {
    static std::map<std::string, FirmwareUpdate> u;
    return u;
}

// The parts are joined with "/" so that forgetFirmwareUpdates can select all of one directory's
// updates by prefix.
std::string deviceKey(const std::string& dir, const std::string& serial) { return dir + "/" + serial; }

// A host connection to one device; replies build up in pending until readPort drains them.
struct Port {
    std::string dir;
    std::string serial;
    std::string device;           // deviceKey of dir and serial
    std::deque<uint8_t> pending;  // reply bytes not read yet
    bool rebooted = false;        // after FW_END: dead once its reply is read
};

std::map<uintptr_t, Port>& ports() {
    static std::map<uintptr_t, Port> p;
    return p;
}

// Handles are numbers that are never reused, so a closed handle is recognised, not followed.
uintptr_t g_nextHandle = 0x51f00;

Port* find(void* handle) {
    auto it = ports().find(reinterpret_cast<uintptr_t>(handle));
    return it == ports().end() ? nullptr : &it->second;
}

// A rebooted port still hands out its FW_END reply, and fails only once that reply is fully read.
bool dead(const Port& p) { return p.rebooted && p.pending.empty(); }

// The value is little-endian: bytes 01 02 00 00 give 513. The top byte is widened first so that
// shifting it by 24 cannot overflow an int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Reply frame: status byte, payload length low byte then high byte, then the payload.
void reply(Port& p, uint8_t status, const std::string& payload) {
    p.pending.push_back(status);
    p.pending.push_back(uint8_t(payload.size() & 0xff));
    p.pending.push_back(uint8_t(payload.size() >> 8));
    p.pending.insert(p.pending.end(), payload.begin(), payload.end());
}

// A block touches only the update in the device's memory, never the state files.
void firmwareBlock(Port& p, const uint8_t* payload, size_t length) {
    // The payload is a 4-byte little-endian offset followed by the data.
    if (length < 4 || length - 4 > kMaxFirmwareBlock) return reply(p, kBadLength, "bad block length");
    auto it = updates().find(p.device);
    uint32_t offset = le32(payload);
    size_t dataLength = length - 4;
    // Blocks must arrive in order and fit the image. Example: with size 1000 and 512 bytes
    // received, a block at offset 512 carrying 600 bytes is refused.
    if (it == updates().end() || offset != it->second.received || dataLength > it->second.size - it->second.received)
        return reply(p, kOutOfSequence, "block out of order or outside the image");
    FirmwareUpdate& fw = it->second;
    // The running CRC is passed back in, so the final value covers the whole image.
    fw.crc = crc32(payload + 4, dataLength, fw.crc);
    fw.received += uint32_t(dataLength);
    reply(p, kPortOk, "");
}

void firmwareEnd(Port& p, DeviceState& d, const uint8_t* payload, size_t length) {
    if (length != 4) return reply(p, kBadLength, "FW_END takes a CRC-32");
    auto it = updates().find(p.device);
    if (it == updates().end()) return reply(p, kOutOfSequence, "firmware image incomplete");
    // The update is removed before the checks, so any FW_END ends it and a failed one needs a new
    // FW_BEGIN.
    FirmwareUpdate fw = it->second;
    updates().erase(it);
    if (fw.received != fw.size) return reply(p, kOutOfSequence, "firmware image incomplete");
    if (le32(payload) != fw.crc) return reply(p, kBadChecksum, "firmware image checksum mismatch");
    d.firmware = fw.version;
    saveDevice(p.dir, d);
    appendDeviceLog(p.dir, d.serial, "FIRMWARE",
                    "Firmware updated to " + std::to_string(d.firmware.major) + "." + std::to_string(d.firmware.minor));
    // From here on the port refuses further writes.
    p.rebooted = true;
    reply(p, kPortOk, "");
}

void handle(Port& p, uint8_t command, const uint8_t* payload, size_t length) {
    StateLock lock(p.dir);
    std::optional<DeviceState> d;
    // Only an attached device answers, and its state is reloaded for every command.
    for (const DeviceState& a : attachedDevices(p.dir))
        if (a.serial == p.serial) d = a;
    if (!d) {
        updates().erase(p.device);  // unplugged: the device's memory is gone
        return reply(p, kDeviceGone, "device not attached");
    }
    switch (command) {
    case kGetInfo: {
        if (length != 0) return reply(p, kBadLength, "GET_INFO takes no payload");
        std::string info = d->serial;
        // GET_INFO returns the serial text, then firmware major, firmware minor, hardware major
        // and hardware minor as single bytes.
        info += {char(d->firmware.major), char(d->firmware.minor), char(d->hardware.major), char(d->hardware.minor)};
        return reply(p, kPortOk, info);
    }
    case kFirmwareBegin:
        if (length != 6) return reply(p, kBadLength, "FW_BEGIN takes size and version");
        // A new FW_BEGIN discards any update already in progress on the device.
        updates()[p.device] = FirmwareUpdate{le32(payload), 0, 0, Version{payload[4], payload[5]}};
        return reply(p, kPortOk, "");
    case kFirmwareEnd:
        return firmwareEnd(p, *d, payload, length);
    case kDomainCreate:
        if (length != 0) return reply(p, kBadLength, "DOMAIN_CREATE takes no payload");
        d->domainId = randomHex(kDomainIdSize);
        d->domainKey = randomHex(kDomainBlobSize - kDomainIdSize);
        saveDevice(p.dir, *d);
        appendDeviceLog(p.dir, d->serial, "DOMAIN", "Backup domain created");
        // Only the domain id goes back here; the id and key together come from DOMAIN_EXPORT.
        return reply(p, kPortOk, fromHex(d->domainId));
    case kDomainExport:
        if (length != 0) return reply(p, kBadLength, "DOMAIN_EXPORT takes no payload");
        return reply(p, kPortOk, fromHex(d->domainId) + fromHex(d->domainKey));
    case kDomainImport: {
        if (length != kDomainBlobSize) return reply(p, kBadDomainBlob, "a domain blob is 48 bytes");
        std::string blob(reinterpret_cast<const char*>(payload), length);
        // The blob is split into the id's kDomainIdSize bytes followed by the key.
        d->domainId = toHex(blob.substr(0, kDomainIdSize));
        d->domainKey = toHex(blob.substr(kDomainIdSize));
        saveDevice(p.dir, *d);
        appendDeviceLog(p.dir, d->serial, "DOMAIN", "Joined a backup domain");
        return reply(p, kPortOk, "");
    }
    default:
        return reply(p, kUnknownCommand, "unknown command");
    }
}

}  // namespace

// A null serial picks the first attached device; when nothing matches, the result is null.
void* openPort(const std::string& dir, const char* serial) {
    StateLock lock(dir);
    for (const DeviceState& d : attachedDevices(dir)) {
        if (serial && d.serial != serial) continue;
        uintptr_t handle = g_nextHandle += 0x10;
        ports()[handle] = Port{dir, d.serial, deviceKey(dir, d.serial), {}, false};
        return reinterpret_cast<void*>(handle);
    }
    return nullptr;
}

void closePort(void* port) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    ports().erase(reinterpret_cast<uintptr_t>(port));
}

bool writePort(void* port, const uint8_t* data, uint32_t length) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    Port* p = find(port);
    if (!p || p->rebooted || !data || length == 0) return false;
    // The header's 16-bit little-endian length must equal the bytes after the header. A mismatch
    // queues an error reply and still returns true.
    if (length < 3 || length - 3 != uint32_t(data[1] | data[2] << 8)) {
        reply(*p, kBadLength, "length field does not match the request");
        return true;
    }
    try {
        // FW_BLOCK bypasses handle, so it neither takes the state lock nor checks that the device
        // is attached.
        if (data[0] == kFirmwareBlock)
            firmwareBlock(*p, data + 3, length - 3);
        else
            handle(*p, data[0], data + 3, length - 3);
    } catch (const std::exception&) {
        return false;  // the device's state could not be read or written
    }
    return true;
}

void forgetFirmwareUpdate(const std::string& dir, const std::string& serial) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    updates().erase(deviceKey(dir, serial));
}

void forgetFirmwareUpdates(const std::string& dir) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    const std::string prefix = dir + "/";
    // Example: with prefix "a/", an entry "a/X1" is dropped and "ab/X1" is kept.
    for (auto it = updates().begin(); it != updates().end();)
        it = it->first.compare(0, prefix.size(), prefix) == 0 ? updates().erase(it) : std::next(it);
}

bool readPort(void* port, uint8_t* buffer, uint32_t* length) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    Port* p = find(port);
    if (!length) return false;
    // *length is zeroed first so that every failure reports nothing read.
    uint32_t capacity = *length;
    *length = 0;
    if (!p || dead(*p) || !buffer || capacity == 0 || p->pending.empty()) return false;
    // Partial reads are allowed; the rest stays queued for the next call.
    uint32_t n = std::min<uint32_t>(capacity, uint32_t(p->pending.size()));
    std::copy(p->pending.begin(), p->pending.begin() + n, buffer);
    p->pending.erase(p->pending.begin(), p->pending.begin() + n);
    *length = n;
    return true;
}

}  // namespace qorvsim
