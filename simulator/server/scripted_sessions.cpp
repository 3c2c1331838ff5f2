/*
 * Drives the update server's conversations with the program as step-by-step sessions. Each call to
 * Next gets the results of the previous instruction and returns the next one. An instruction is a
 * batch of Base64 device commands for a serial, a device listing request, a prompt or a closing
 * message. Final marks a session finished, and replies are counted and decoded before any step
 * acts on them. PrepareImage splits a firmware image once into encoded block commands plus its
 * CRC. The result is shared, so many update sessions reuse it.
 */
#include "scripted_sessions.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "device_commands.h"

namespace qorvsim {

using nlohmann::json;

namespace {

// A work instruction: progress text, the target serial and the commands to send in order.
json Work(const std::string& message, const std::string& serial, const std::vector<std::string>& commands)
{
    return {{"message", message}, {"serialNumber", serial}, {"deviceCmds", commands}};
}

// The device's replies to the `count` commands of the last batch; none when the results
// do not hold exactly that many well-formed replies.
std::optional<std::vector<DeviceReply>> RepliesOf(const json& results, size_t count)
{
    if (!results.is_object() || !results.contains("deviceCmds"))
        return std::nullopt;
    const json& list = results["deviceCmds"];
    if (!list.is_array() || list.size() != count)
        return std::nullopt;
    std::vector<DeviceReply> replies;
    for (const json& element : list) {
        // A non-string element or an undecodable reply voids the whole batch; a failing status is
        // still returned, for FailureOf to report.
        const auto reply = element.is_string() ? DecodeReply(element.get<std::string>()) : std::nullopt;
        if (!reply)
            return std::nullopt;
        replies.push_back(*reply);
    }
    return replies;
}

// The first failing reply's text, or empty when every command succeeded.
std::string FailureOf(const std::vector<DeviceReply>& replies)
{
    for (const DeviceReply& reply : replies) {
        if (reply.status != 0)
            return reply.payload.empty() ? "device error " + std::to_string(reply.status) : reply.payload;
    }
    return std::string();
}

std::string VersionText(uint8_t major, uint8_t minor)
{
    return std::to_string(major) + "." + std::to_string(minor);
}

const char* const kBadReply = "The device's reply was not understood.";

// Two calls: the first sends GET_INFO, the second compares versions as (major, minor) pairs. Image
// 2.0 against device 1.9 is newer, while a device already at or above the image is reported up to
// date.
class UpdateCheck : public ScriptedSession {
public:
    UpdateCheck(std::string serial, FirmwareImage image) : m_serial(std::move(serial)), m_image(std::move(image)) {}

    json Next(const json& results) override
    {
        if (!m_started) {
            m_started = true;
            return Work("Reading the device information...", m_serial, {EncodeCommand(kGetInfo)});
        }
        const auto replies = RepliesOf(results, 1);
        // A failing status or a payload that is not 20 bytes ends the check as unreadable.
        const auto info = replies && !(*replies)[0].status ? DecodeInfo((*replies)[0].payload) : std::nullopt;
        if (!info)
            return Final(kBadReply, true);
        const bool newer = std::make_pair(m_image.major, m_image.minor) >
                           std::make_pair(info->firmwareMajor, info->firmwareMinor);
        json final = Final(newer ? "Firmware " + VersionText(m_image.major, m_image.minor) + " is available."
                                 : std::string("The device firmware is up to date."));
        final["updateAvailable"] = newer;
        return final;
    }

private:
    std::string m_serial;
    FirmwareImage m_image;
    bool m_started = false;
};

// Runs Start, Listed, Info, Blocks (repeated while blocks remain) and Restarted in that order,
// each step checking the replies to the batch sent by the one before.
class FirmwareUpdate : public ScriptedSession {
public:
    // A batch size of 0 means all blocks in one batch. m_image refers into the shared prepared
    // image, so m_prepared must stay declared before it to be set first.
    FirmwareUpdate(std::string serial, std::shared_ptr<const PreparedImage> prepared, size_t blocksPerBatch)
        : m_serial(std::move(serial)), m_prepared(std::move(prepared)), m_image(m_prepared->image),
          m_blocksPerBatch(blocksPerBatch ? blocksPerBatch : SIZE_MAX)
    {
    }

    json Next(const json& results) override
    {
        switch (m_step) {
        case Step::Start:
            m_step = Step::Listed;
            // The first step asks the program for its device list instead of sending commands.
            return {{"message", "Preparing the firmware update..."}, {"listDevices", true}};
        case Step::Listed:
            return AfterListing(results);
        case Step::Info:
            return AfterInfo(results);
        case Step::Blocks:
            return AfterBlocks(results);
        case Step::Restarted:
            return AfterRestart(results);
        }
        return Final(kBadReply, true);
    }

private:
    enum class Step { Start, Listed, Info, Blocks, Restarted };

    json AfterListing(const json& results)
    {
        const json devices = results.is_object() ? results.value("devices", json()) : json();
        if (!devices.is_array() || std::find(devices.begin(), devices.end(), m_serial) == devices.end())
            return Final("Device " + m_serial + " was not found.", true);
        m_step = Step::Info;
        return Work("Reading the device information...", m_serial, {EncodeCommand(kGetInfo)});
    }

    json AfterInfo(const json& results)
    {
        const auto replies = RepliesOf(results, 1);
        const auto info = replies && !(*replies)[0].status ? DecodeInfo((*replies)[0].payload) : std::nullopt;
        if (!info)
            return Final(kBadReply, true);
        // Only an exactly equal version stops here; any other version, older or newer, is written.
        if (info->firmwareMajor == m_image.major && info->firmwareMinor == m_image.minor)
            return Final("The device firmware is up to date.");
        // FW_BEGIN carries the image size as u32 little-endian plus major and minor, e.g. a
        // 1000-byte image 2.1 gives E8 03 00 00 02 01. It leads the first batch of blocks.
        std::vector<std::string> batch{EncodeCommand(
            kFirmwareBegin, Le32(static_cast<uint32_t>(m_image.bytes.size())) +
                                std::string{static_cast<char>(m_image.major), static_cast<char>(m_image.minor)})};
        return NextBatch(std::move(batch));
    }

    json AfterBlocks(const json& results)
    {
        // The reply count must equal the number of commands last sent.
        const auto replies = RepliesOf(results, m_lastBatch);
        if (!replies)
            return Final(kBadReply, true);
        if (const std::string failure = FailureOf(*replies); !failure.empty())
            return Final("Firmware update failed: " + failure, true);
        return NextBatch({});
    }

    // The next blocks; the batch with the last block also ends the update, reconnects
    // after the device's restart and reads the new version.
    json NextBatch(std::vector<std::string> batch)
    {
        const std::vector<std::string>& blocks = m_prepared->blocks;
        // The min keeps an unlimited batch size from overflowing. With 5 blocks and 2 per batch,
        // the batches hold blocks 0–1 (after FW_BEGIN, 40%), then 2–3 (80%), then block 4 with
        // FW_END and GET_INFO.
        const size_t end = m_next + std::min(m_blocksPerBatch, blocks.size() - m_next);
        batch.insert(batch.end(), blocks.begin() + static_cast<std::ptrdiff_t>(m_next),
                     blocks.begin() + static_cast<std::ptrdiff_t>(end));
        m_next = end;
        if (m_next < blocks.size()) {
            m_step = Step::Blocks;
            m_lastBatch = batch.size();
            return Work("Writing the firmware... " + std::to_string(m_next * 100 / blocks.size()) + "%",
                        m_serial, batch);
        }
        m_step = Step::Restarted;
        // FW_END carries the CRC-32 of the whole image for the device to compare.
        batch.push_back(EncodeCommand(kFirmwareEnd, Le32(m_prepared->crc)));
        batch.push_back(EncodeCommand(kGetInfo));
        m_lastBatch = batch.size();
        json work = Work("Writing the firmware and restarting the device...", m_serial, batch);
        // Flags the FW_END command, keyed by its index as a string, with reconnectPort. With a
        // last batch of one block, END and GET_INFO the key is "1".
        work["cmdMeta"] = {{std::to_string(batch.size() - 2), {{"reconnectPort", true}}}};
        return work;
    }

    json AfterRestart(const json& results)
    {
        const auto replies = RepliesOf(results, m_lastBatch);
        if (!replies)
            return Final(kBadReply, true);
        if (const std::string failure = FailureOf(*replies); !failure.empty())
            return Final("Firmware update failed: " + failure, true);
        // FailureOf already passed every status, so only the trailing GET_INFO payload is checked,
        // and it must show exactly the new version.
        const auto info = DecodeInfo(replies->back().payload);
        if (!info || info->firmwareMajor != m_image.major || info->firmwareMinor != m_image.minor)
            return Final("Firmware update failed: the device did not take the new version.", true);
        return Final("Firmware updated to version " + VersionText(m_image.major, m_image.minor) + ".");
    }

    std::string m_serial;
    std::shared_ptr<const PreparedImage> m_prepared;
    const FirmwareImage& m_image;
    size_t m_blocksPerBatch;
    Step m_step = Step::Start;
    size_t m_next = 0;  // the next block
    // The command count of the batch last sent, checked against the reply count.
    size_t m_lastBatch = 0;
};

// Two calls: send DOMAIN_CREATE, then report its outcome.
class DomainCreate : public ScriptedSession {
public:
    explicit DomainCreate(std::string serial) : m_serial(std::move(serial)) {}

    json Next(const json& results) override
    {
        if (!m_started) {
            m_started = true;
            return Work("Creating a new backup domain...", m_serial, {EncodeCommand(kDomainCreate)});
        }
        const auto replies = RepliesOf(results, 1);
        if (!replies)
            return Final(kBadReply, true);
        if (const std::string failure = FailureOf(*replies); !failure.empty())
            return Final("Creating the backup domain failed: " + failure, true);
        return Final("New backup domain created.");
    }

private:
    std::string m_serial;
    bool m_started = false;
};

// Exports the domain blob from the first device. Unless asks is false, it then prompts, lists
// devices and imports the blob into another device; with asks false the session ends after the
// export.
class DomainJoin : public ScriptedSession {
public:
    DomainJoin(std::string serial, bool asks) : m_serial(std::move(serial)), m_asks(asks) {}

    json Next(const json& results) override
    {
        switch (m_step) {
        case Step::Start:
            m_step = Step::Exported;
            return Work("Reading the backup domain...", m_serial, {EncodeCommand(kDomainExport)});
        case Step::Exported:
            return AfterExport(results);
        case Step::Prompted:
            return AfterPrompt(results);
        case Step::Listed:
            return AfterListing(results);
        case Step::Imported:
            return AfterImport(results);
        }
        return Final(kBadReply, true);
    }

private:
    enum class Step { Start, Exported, Prompted, Listed, Imported };

    json AfterExport(const json& results)
    {
        const auto replies = RepliesOf(results, 1);
        if (!replies || (*replies)[0].status)
            return Final(kBadReply, true);
        // The exported payload is kept as it came and sent unchanged as the import payload.
        m_blob = (*replies)[0].payload;
        if (!m_asks)
            return Final("The backup domain join is complete.");
        m_step = Step::Prompted;
        json prompt = Final("Insert the new device and press Yes.");
        prompt["prompt"] = true;
        // Final marked the session finished; clearing the flag keeps the prompt from ending it.
        m_finished = false;  // the answer continues the session
        return prompt;
    }

    json AfterPrompt(const json& results)
    {
        const json answer = results.is_object() ? results.value("promptResponse", json()) : json();
        // 0 cancels without an error, 1 goes on, and anything else, including a missing answer, is
        // treated as unreadable.
        if (answer == json(0))
            return Final("Domain join cancelled.");
        if (answer != json(1))
            return Final(kBadReply, true);
        m_step = Step::Listed;
        return {{"message", "Looking for the new device..."}, {"listDevices", true}};
    }

    json AfterListing(const json& results)
    {
        const json devices = results.is_object() ? results.value("devices", json()) : json();
        if (devices.is_array()) {
            for (const json& device : devices) {
                // The first listed serial that differs from the source device is chosen, so the
                // listing order decides among several.
                if (device.is_string() && device != m_serial) {
                    m_newDevice = device.get<std::string>();
                    m_step = Step::Imported;
                    return Work("Joining the new device...", m_newDevice, {EncodeCommand(kDomainImport, m_blob)});
                }
            }
        }
        return Final("No new device was found.", true);
    }

    json AfterImport(const json& results)
    {
        const auto replies = RepliesOf(results, 1);
        if (!replies)
            return Final(kBadReply, true);
        if (const std::string failure = FailureOf(*replies); !failure.empty())
            return Final("Joining the backup domain failed: " + failure, true);
        return Final("Device " + m_newDevice + " joined the backup domain.");
    }

    std::string m_serial;
    bool m_asks;
    std::string m_newDevice;
    std::string m_blob;
    Step m_step = Step::Start;
};

}  // namespace

// Every ending goes through here to set m_finished; the error field appears only when true.
json ScriptedSession::Final(const std::string& message, bool error)
{
    m_finished = true;
    json final = {{"message", message}};
    if (error)
        final["error"] = true;
    return final;
}

std::unique_ptr<ScriptedSession> NewUpdateCheck(std::string serial, const FirmwareImage& image)
{
    return std::make_unique<UpdateCheck>(std::move(serial), image);
}

std::shared_ptr<const PreparedImage> PrepareImage(const FirmwareImage& image)
{
    auto prepared = std::make_shared<PreparedImage>();
    prepared->image = image;
    prepared->crc = crc32(image.bytes.data(), image.bytes.size());
    // Each block is a FIRMWARE_BLOCK command whose payload is the u32 offset plus up to 480 bytes.
    // A 1000-byte image gives offsets 0, 480 and 960 with 480, 480 and 40 bytes; an empty image
    // gives no blocks.
    for (size_t offset = 0; offset < image.bytes.size(); offset += kMaxFirmwareBlock) {
        prepared->blocks.push_back(EncodeCommand(
            kFirmwareBlock, Le32(static_cast<uint32_t>(offset)) + image.bytes.substr(offset, kMaxFirmwareBlock)));
    }
    return prepared;
}

std::unique_ptr<ScriptedSession> NewFirmwareUpdate(std::string serial, std::shared_ptr<const PreparedImage> image,
                                                   size_t blocksPerBatch)
{
    return std::make_unique<FirmwareUpdate>(std::move(serial), std::move(image), blocksPerBatch);
}

std::unique_ptr<ScriptedSession> NewDomainCreate(std::string serial)
{
    return std::make_unique<DomainCreate>(std::move(serial));
}

std::unique_ptr<ScriptedSession> NewDomainJoin(std::string serial, bool asks)
{
    return std::make_unique<DomainJoin>(std::move(serial), asks);
}

}  // namespace qorvsim
