// The device command relay: one command object's commands written to the device's raw
// port, the replies collected for the server.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <wx/log.h>

#include "device_module.h"
#include "qorv.h"
#include "qorv_rpc.h"
#include "tneutil/base64.h"
#include "tneutil/exception.h"
#include "tneutil/utf8.h"

namespace {

using nlohmann::json;

constexpr uint16_t kDefaultVendorId = 0x0483;
constexpr uint16_t kDefaultProductId = 0xA2AC;
constexpr uint32_t kPortTimeoutMs = 6000;
constexpr uint32_t kReplyCapacity = 512;
// This caps each single delay the server asks for; the session's wait budget still applies on top.
constexpr uint64_t kMaxDelayMs = 60000;
// A device command is one frame: a command byte, a 16-bit payload length and the payload.
constexpr size_t kMaxCommandBytes = 3 + 0xFFFF;
// Three opens with two 3000 ms pauses between them, so a reconnect charges at most 6000 ms to the
// wait budget.
constexpr int kReopenAttempts = 3;
constexpr unsigned long kReopenPauseMs = 3000;

const char* const kInvalidCommand = "Invalid device command from the server.";
const char* const kPortNotOpened = "Cannot open the device port.";
const char* const kPortNotReopened = "Cannot reconnect to the device port.";

[[noreturn]] void Fail(const wxString& text) {
    throw tneutil::Exception(text, -1);
}

struct DeviceCommand {
    // This points into the command object's array element, so it is valid only while that JSON
    // lives unchanged; it is used only for tracing.
    const std::string* text = nullptr;  // as the server sent it (Base64)
    std::vector<uint8_t> bytes;         // decoded
    unsigned long delayBefore = 0;
    unsigned long delayAfter = 0;
    bool reconnect = false;
};

// One command object, read and checked in full before the device sees anything.
struct RelayPlan {
    bool listDevices = false;
    uint16_t vendorId = kDefaultVendorId;
    uint16_t productId = kDefaultProductId;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    bool hasCommands = false;
    std::vector<DeviceCommand> commands;
};

// A member that is a number must be a non-negative integer no larger than `max`;
// a member of another type counts as absent.
std::optional<uint64_t> ReadCount(const json& object, const char* key, uint64_t max) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_number())
        return std::nullopt;
    // Unsigned is tried first because nlohmann stores non-negative integers unsigned. A float, a
    // negative value or one above max fails the whole object: "vid": 70000 throws kInvalidCommand,
    // while "vid": "x" counts as absent and keeps 0x0483.
    if (member->is_number_unsigned() && member->get<uint64_t>() <= max)
        return member->get<uint64_t>();
    if (member->is_number_integer() && member->get<int64_t>() >= 0 &&
        static_cast<uint64_t>(member->get<int64_t>()) <= max)
        return static_cast<uint64_t>(member->get<int64_t>());
    Fail(kInvalidCommand);
}

bool ReadFlag(const json& object, const char* key) {
    const auto member = object.find(key);
    // Only a JSON true sets a flag; the string "true" or the number 1 does not.
    return member != object.end() && member->is_boolean() && member->get<bool>();
}

std::optional<std::string> ReadText(const json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

unsigned long ReadDelay(const json& options, const char* key) {
    const uint64_t delay = ReadCount(options, key, UINT64_MAX).value_or(0);
    // An absent delay means none; 90000 becomes 60000, while a negative number fails in ReadCount.
    return static_cast<unsigned long>(std::min(delay, kMaxDelayMs));
}

std::vector<uint8_t> DecodeCommand(const json& element) {
    if (!element.is_string())
        Fail(kInvalidCommand);
    const std::string& text = element.get_ref<const std::string&>();
    std::vector<uint8_t> bytes;
    // The text is bounded before decoding at (65538 + 2) / 3 * 4 = 87384 characters, the Base64
    // length of the largest frame. An empty decode is refused as well.
    if (text.size() > (kMaxCommandBytes + 2) / 3 * 4 ||
        !tneutil::Base64Decode(text.data(), text.size(), bytes) || bytes.empty() ||
        bytes.size() > kMaxCommandBytes)
        Fail(kInvalidCommand);
    return bytes;
}

RelayPlan ReadPlan(const json& commands) {
    // Every command is decoded and checked here, so a bad element anywhere fails the object before
    // a single byte is written.
    if (!commands.is_object())
        Fail(kUnparsableResponse);
    RelayPlan plan;
    plan.listDevices = ReadFlag(commands, "listDevices");
    plan.vendorId =
        static_cast<uint16_t>(ReadCount(commands, "vid", 0xFFFF).value_or(kDefaultVendorId));
    plan.productId =
        static_cast<uint16_t>(ReadCount(commands, "pid", 0xFFFF).value_or(kDefaultProductId));
    plan.product = ReadText(commands, "productString");
    plan.serial = ReadText(commands, "serialNumber");
    const auto list = commands.find("deviceCmds");
    // A missing or non-array deviceCmds means no device work. An empty array still counts, so the
    // port is opened and closed.
    if (list == commands.end() || !list->is_array())
        return plan;
    plan.hasCommands = true;
    plan.commands.reserve(list->size());
    const auto meta = commands.find("cmdMeta");
    for (size_t i = 0; i < list->size(); ++i) {
        DeviceCommand command;
        command.bytes = DecodeCommand((*list)[i]);
        command.text = &(*list)[i].get_ref<const std::string&>();
        if (meta != commands.end() && meta->is_object()) {
            // cmdMeta is keyed by the command's index as decimal text, "0", "1" and so on. An
            // entry that is not an object is ignored.
            const auto options = meta->find(std::to_string(i));
            if (options != meta->end() && options->is_object()) {
                command.delayBefore = ReadDelay(*options, "delayBefore");
                command.delayAfter = ReadDelay(*options, "delayAfter");
                command.reconnect = ReadFlag(*options, "reconnectPort");
            }
        }
        plan.commands.push_back(std::move(command));
    }
    return plan;
}

json ListDevices(const RelayPlan& plan) {
    if (!DeviceModule::IsMakers() || !g_vendor.pListDevices || !g_vendor.vFreeDeviceList)
        Fail(kFunctionNotAvailable);
    wxLogDebug("Listing %x:%x devices", plan.vendorId, plan.productId);
    json devices = json::array();
    // The vendor returns a null-terminated array of C strings, or null for none, and the array is
    // handed back to vFreeDeviceList.
    char** list = g_vendor.pListDevices(plan.vendorId, plan.productId);
    if (!list)
        return devices;
    for (char** entry = list; *entry; ++entry)
        devices.push_back(std::string(*entry));
    g_vendor.vFreeDeviceList(list);
    return devices;
}

void* OpenPort(const RelayPlan& plan) {
    // An absent product or serial filter is passed as a null pointer.
    return g_vendor.pOpenPort(plan.vendorId, plan.productId, kPortTimeoutMs,
                              plan.product ? plan.product->c_str() : nullptr,
                              plan.serial ? plan.serial->c_str() : nullptr);
}

// Writes one command and reads its reply; nothing when the write fails. `traced`: the
// command and its reply go to the debug log.
std::optional<std::string> RunCommand(void* port, size_t index, const DeviceCommand& command,
                                      bool traced) {
    // The cast cannot truncate, because a frame is at most 65538 bytes.
    const auto length = static_cast<uint32_t>(command.bytes.size());
    if (traced) {
        wxLogDebug("%d Writing %u bytes...", static_cast<int>(index), length);
        wxLogDebug("%d %s", static_cast<int>(index), *command.text);
    }
    if (!g_vendor.bWrite(port, command.bytes.data(), length)) {
        wxLogError("Write of cmd %d, %u bytes failed", static_cast<int>(index), length);
        return std::nullopt;
    }
    uint8_t reply[kReplyCapacity];
    // count goes in as the buffer size and comes back as the reply length.
    uint32_t count = kReplyCapacity;
    if (!g_vendor.bRead(port, reply, &count)) {
        wxLogError("Failed to read response for command %d", static_cast<int>(index));
        // A failed or overlong read still yields a reply, the empty Base64 string; only a failed
        // write gives nothing.
        count = 0;
    } else if (count > kReplyCapacity) {
        wxLogError("Response to command %d is longer than its buffer", static_cast<int>(index));
        count = 0;
    }
    std::string text = tneutil::Base64Encode(reply, count);
    if (traced) {
        wxLogDebug("%d Read %u bytes", static_cast<int>(index), count);
        wxLogDebug("%d %s", static_cast<int>(index), text);
    }
    return text;
}

}  // namespace

bool QorvRPC::PerformCommands(json& commands, json& results) {
    wxLogDebug("Performing commands");
    // The results are rebuilt from scratch for each command object.
    results.clear();
    const RelayPlan plan = ReadPlan(commands);
    // The return value says whether the object held work: a device listing, or at least one
    // command. An object with deviceCmds: [] and no listDevices returns false and so ends the
    // session.
    bool more = plan.listDevices;
    if (plan.listDevices)
        results["devices"] = ListDevices(plan);
    if (!plan.hasCommands)
        return more;

    // All vendor entry points are checked before the port is opened, so a missing one fails
    // without touching the device.
    if (!DeviceModule::IsMakers() || !g_vendor.pOpenPort || !g_vendor.vClosePort ||
        !g_vendor.bWrite || !g_vendor.bRead)
        Fail(kFunctionNotAvailable);
    wxLogDebug("Opening port %x:%x %s", plan.vendorId, plan.productId,
               tneutil::ShowableUtf8(plan.serial.value_or(""), tneutil::LineBreaks::Escaped));
    void* port = OpenPort(plan);
    if (!port)
        Fail(kPortNotOpened);

    // On any exception the open port is closed. tneutil::Exception passes on unchanged, keeping
    // texts such as kCancelled, and any other exception is wrapped.
    try {
        // Asked once per batch: a batch of firmware blocks has hundreds of commands.
        const bool traced = wxLog::IsLevelEnabled(wxLOG_Debug, wxLOG_COMPONENT);
        json replies = json::array();
        for (size_t i = 0; i < plan.commands.size(); ++i) {
            const DeviceCommand& command = plan.commands[i];
            more = true;
            // This is checked per command, so cancellation and the deadline take effect between
            // commands.
            CheckSession();
            if (command.delayBefore) {
                wxLogDebug("%d Delay before %lu ms...", static_cast<int>(i), command.delayBefore);
                DeviceWait(command.delayBefore);
            }
            if (auto reply = RunCommand(port, i, command, traced)) {
                // Indexing past the end pads with nulls, so a failed write leaves null at its
                // index. If write 1 of three fails, the replies are [r0, null, r2]; if the last
                // write fails, the array is shorter.
                replies[i] = std::move(*reply);
                ++m_commandsSent;
            }
            if (command.delayAfter) {
                wxLogDebug("%d Delay after %lu ms...", static_cast<int>(i), command.delayAfter);
                DeviceWait(command.delayAfter);
            }
            if (command.reconnect) {
                wxLogDebug("Re-connecting to port...");
                g_vendor.vClosePort(port);
                // The port is cleared so that the handler below does not close an already closed
                // port when reopening fails.
                port = nullptr;
                for (int attempt = 1; !port && attempt <= kReopenAttempts; ++attempt) {
                    port = OpenPort(plan);
                    if (!port && attempt < kReopenAttempts)
                        DeviceWait(kReopenPauseMs);
                }
                if (!port)
                    Fail(kPortNotReopened);
            }
        }
        wxLogDebug("%d commands performed", static_cast<int>(plan.commands.size()));
        // Replies reach the results only after every command has run; a failure midway leaves
        // results without deviceCmds.
        results["deviceCmds"] = std::move(replies);
    } catch (const std::exception& e) {
        wxLogError("Exception while performing command %s", tneutil::DecodeUtf8(e.what()));
        if (port)
            g_vendor.vClosePort(port);
        if (dynamic_cast<const tneutil::Exception*>(&e))
            throw;
        Fail(wxString::Format("Device command failed: %s", tneutil::DecodeUtf8(e.what())));
    }
    // The port is closed on success too, so each command object opens it anew.
    g_vendor.vClosePort(port);
    return more;
}
