// The stand-in server's RPC sessions: each one a script of command objects that drives
// the device through the client's relay and checks the replies the client posts back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qorvsim {

struct FirmwareImage {
    uint8_t major = 2, minor = 0;
    std::string bytes;
};

// An image with its block commands and checksum, made once for every session.
struct PreparedImage {
    FirmwareImage image;
    uint32_t crc = 0;
    std::vector<std::string> blocks;  // FW_BLOCK commands (Base64), in order
};
std::shared_ptr<const PreparedImage> PrepareImage(const FirmwareImage& image);

class ScriptedSession {
public:
    virtual ~ScriptedSession() = default;
    // The first command object, then the one that answers each posted results document.
    // A command object without work ends the session.
    virtual nlohmann::json Next(const nlohmann::json& results) = 0;
    bool finished() const { return m_finished; }

protected:
    nlohmann::json Final(const std::string& message, bool error = false);
    bool m_finished = false;
};

// Reads the device's firmware version and reports whether the image is newer.
std::unique_ptr<ScriptedSession> NewUpdateCheck(std::string serial, const FirmwareImage& image);
// Writes the image to the device in batches of `blocksPerBatch` blocks (0: all at once),
// reconnects after the device's restart and checks the new version.
std::unique_ptr<ScriptedSession> NewFirmwareUpdate(std::string serial,
                                                   std::shared_ptr<const PreparedImage> image,
                                                   size_t blocksPerBatch);
std::unique_ptr<ScriptedSession> NewDomainCreate(std::string serial);
// Exports the domain of `serial`, asks for the new device, then imports the domain there;
// without `asks`, ends as done right after the export.
std::unique_ptr<ScriptedSession> NewDomainJoin(std::string serial, bool asks);

}  // namespace qorvsim
