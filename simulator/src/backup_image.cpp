/*
 * Builds, checks and restores device backup images. An image holds a magic tag, a format version
 * and a zero word, the raw domain id, a length-prefixed JSON settings record, a counted list of
 * the token directory's regular files with their names and contents, and a trailing CRC-32 over
 * all earlier bytes, with every integer little-endian. backupDevice writes this layout, and parse
 * reads it back through a bounds-checked Reader. checkImage and restoreDevice both use parse and
 * also require the image's domain to match the device's. A restore swaps the token directory as a
 * whole, puts the device's own token serial back into token.object, and then updates and saves the
 * device state.
 */
#include "backup_image.h"

#include "device_ops.h"
#include "qorv_port_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qorvsim {

using nlohmann::json;

namespace {

constexpr char kMagic[8] = {'Q', 'O', 'R', 'V', 'B', 'K', 'U', 'P'};
constexpr uint16_t kVersion = 1;
// Images over 512 KiB are refused both when built and when read.
constexpr size_t kMaxImage = 524288;
constexpr uint64_t kTokenSerialAttribute = 0x8000534a;  // SoftHSM2's token serial in token.object

struct File {
    std::string name;
    std::string data;
};

// Little-endian writers matching Reader::u; for example, put16 of 0x0102 appends the bytes 02 01.
void put16(std::string& out, uint16_t v) { out.append({char(v & 0xff), char(v >> 8)}); }
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

// Reads the image front to back; any overrun marks it bad.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool bad = false;
    const uint8_t* take(size_t n) {
        if (bad || n > left) {
            bad = true;
            return nullptr;
        }
        const uint8_t* at = p;
        p += n;
        left -= n;
        return at;
    }
    // Assembles n little-endian bytes. After an overrun it returns 0 and the Reader stays bad, so
    // callers check bad once at the end instead of after each field.
    uint32_t u(size_t n) {
        const uint8_t* at = take(n);
        uint32_t v = 0;
        for (size_t i = 0; at && i < n; ++i) v |= uint32_t(at[i]) << (8 * i);
        return v;
    }
    std::string bytes(size_t n) {
        const uint8_t* at = take(n);
        return at ? std::string(reinterpret_cast<const char*>(at), n) : std::string();
    }
};

// The SO PIN travels masked with the domain key.
std::string mask(const std::string& text, const std::string& keyHex) {
    // XOR with the key repeated over the text; applying it twice gives the text back, which is how
    // restoreDevice unmasks. An empty key leaves the text unchanged.
    std::string key = fromHex(keyHex), out = text;
    for (size_t i = 0; i < out.size() && !key.empty(); ++i) out[i] = char(out[i] ^ key[i % key.size()]);
    return out;
}

// Offset of the serial's value inside a SoftHSM2 token.object, or npos.
size_t serialOffset(const std::string& tokenObject) {
    std::string header;
    // The search pattern is the attribute id followed by the values 3 and 16, each written as 8
    // big-endian bytes; the 16-byte serial starts right after it.
    for (uint64_t v : {kTokenSerialAttribute, uint64_t(3), uint64_t(16)})
        for (int i = 7; i >= 0; --i) header.push_back(char((v >> (8 * i)) & 0xff));
    size_t at = tokenObject.find(header);
    return at == std::string::npos ? at : at + header.size();
}

// The SoftHSM2 token directory that holds the token with this serial.
std::string findTokenDir(const std::string& dir, const std::string& hsmSerial) {
    std::string root = tokenDir(dir), found;
    DIR* d = opendir(root.c_str());
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name, object;
        // Entries starting with a dot, which include . and .., are skipped, as are directories
        // without a readable token.object.
        if (name[0] == '.' || !readFile(root + "/" + name + "/token.object", object)) continue;
        size_t at = serialOffset(object);
        // When more than one directory matches, the one readdir returns last is kept.
        if (at != std::string::npos && object.compare(at, 16, hsmSerial) == 0) found = root + "/" + name;
    }
    closedir(d);
    return found;
}

std::vector<File> readTokenFiles(const std::string& path) {
    std::vector<File> files;
    DIR* d = opendir(path.c_str());
    if (!d) return files;
    while (dirent* e = readdir(d)) {
        File f{e->d_name, ""};
        std::string file = path + "/" + f.name;
        struct stat st;
        // Only regular files are kept, so subdirectories never enter the image.
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && readFile(file, f.data)) files.push_back(f);
    }
    closedir(d);
    // Sorting by name makes the same files give the same bytes, and so the same CRC, whatever
    // order readdir returns them in.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
    return files;
}

json settingsJson(const DeviceState& d) {
    const Settings& s = d.settings;
    return {{"serial", d.serial},        {"hsmSerial", d.hsmSerial},       {"initialised", d.initialised},
            {"soPin", toHex(mask(d.soPin, d.domainKey))},
            {"minPinLen", s.minPinLen},  {"maxPinLen", s.maxPinLen},       {"userMaxFails", s.userMaxFails},
            {"adminMaxFails", s.adminMaxFails}, {"sessionTimeout", s.sessionTimeout}, {"options", s.options}};
}

struct Parsed {
    std::string domainId;
    bool initialised = false;
    std::string soPinMasked;
    Settings settings;
    std::vector<File> files;
};

bool readSettings(const std::string& text, Parsed& out) {
    json s = json::parse(text, nullptr, false);
    try {
        // at() throws on a missing key and get on a wrong type; a discarded parse result also
        // throws at at(). Every such case becomes false.
        out.initialised = s.at("initialised").get<bool>();
        out.soPinMasked = fromHex(s.at("soPin").get<std::string>());
        out.settings.minPinLen = s.at("minPinLen").get<uint8_t>();
        out.settings.maxPinLen = s.at("maxPinLen").get<uint8_t>();
        out.settings.userMaxFails = s.at("userMaxFails").get<uint8_t>();
        out.settings.adminMaxFails = s.at("adminMaxFails").get<uint8_t>();
        out.settings.sessionTimeout = s.at("sessionTimeout").get<uint8_t>();
        out.settings.options = s.at("options").get<uint16_t>();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

uint32_t parse(const uint8_t* data, size_t length, Parsed& out) {
    // The order of checks decides the status: empty input first, then oversize, then everything
    // else as corrupt.
    if (!data || length == 0) return kImageEmpty;
    if (length > kMaxImage) return kImageTooLarge;
    // The minimum covers the magic, the two 16-bit words, the domain id and the CRC; the settings
    // length and file count are left for the Reader to catch.
    if (length < sizeof kMagic + 4 + kDomainIdSize + 4 || memcmp(data, kMagic, sizeof kMagic) != 0)
        return kImageCorrupt;
    // The CRC, the last four bytes, is checked against all bytes before it before any field is
    // read.
    Reader crc{data + length - 4, 4};
    if (crc.u(4) != crc32(data, length - 4)) return kImageCorrupt;
    // This Reader stops short of the CRC, so left must be exactly 0 once the last file has been
    // read.
    Reader r{data + sizeof kMagic, length - sizeof kMagic - 4};
    // The version is read first and the zero word second; either mismatch makes the image corrupt.
    if (r.u(2) != kVersion || r.u(2) != 0) return kImageCorrupt;
    out.domainId = toHex(r.bytes(kDomainIdSize));
    // A settings failure is held until the end and gives the same kImageCorrupt as a layout error.
    bool settingsOk = readSettings(r.bytes(r.u(4)), out);
    for (uint32_t n = r.u(4); n > 0 && !r.bad; --n) {
        File f;
        f.name = r.bytes(r.u(2));
        f.data = r.bytes(r.u(4));
        // Empty names, names starting with a dot and names containing a slash are refused, so each
        // file lands directly inside the staging directory.
        if (f.name.empty() || f.name[0] == '.' || f.name.find('/') != std::string::npos) return kImageCorrupt;
        out.files.push_back(f);
    }
    if (r.bad || r.left != 0 || !settingsOk) return kImageCorrupt;
    for (const File& f : out.files)
        if (f.name == "token.object" && serialOffset(f.data) != std::string::npos) return kOk;
    return kImageCorrupt;
}

// Replaces the token store directory with the image's files as a whole: they are written
// beside it first, so a failure leaves the device's store as it was.
bool replaceTokenStore(const std::string& dir, const std::string& tokenPath, const std::vector<File>& files,
                       const std::string& hsmSerial) {
    const std::string staging = dir + "/restore-staging", replaced = dir + "/restore-replaced";
    // Leftovers of an earlier interrupted restore are removed first, so that mkdir and the renames
    // start clean.
    removeTree(staging);
    removeTree(replaced);
    if (mkdir(staging.c_str(), 0700) != 0) return false;
    try {
        for (File f : files) {
            // The store keeps this device's token serial, so its slot stays where it is.
            if (f.name == "token.object") f.data.replace(serialOffset(f.data), 16, hsmSerial);
            writeFileAtomic(staging + "/" + f.name, f.data);
        }
    } catch (const std::exception&) {
        removeTree(staging);
        return false;
    }
    // Two renames swap the directories: the live one moves aside, then the staged one takes its
    // path, and if the second rename fails the first is undone.
    if (rename(tokenPath.c_str(), replaced.c_str()) != 0) {
        removeTree(staging);
        return false;
    }
    if (rename(staging.c_str(), tokenPath.c_str()) != 0) {
        rename(replaced.c_str(), tokenPath.c_str());
        removeTree(staging);
        return false;
    }
    removeTree(replaced);
    return true;
}

}  // namespace

uint32_t backupDevice(const std::string& dir, const DeviceState& d, std::string& image) {
    std::string tokenPath = findTokenDir(dir, d.hsmSerial);
    // Without a token directory for this device's serial, no image is built.
    if (tokenPath.empty()) return kDeviceError;
    image.assign(kMagic, sizeof kMagic);
    put16(image, kVersion);
    put16(image, 0);
    // The domain id is stored as raw bytes; parse turns it back into hex to compare it with the
    // device's.
    image += fromHex(d.domainId);
    std::string settings = settingsJson(d).dump();
    put32(image, uint32_t(settings.size()));
    image += settings;
    std::vector<File> files = readTokenFiles(tokenPath);
    put32(image, uint32_t(files.size()));
    for (const File& f : files) {
        put16(image, uint16_t(f.name.size()));
        image += f.name;
        put32(image, uint32_t(f.data.size()));
        image += f.data;
    }
    // The CRC is appended last and covers everything before it, which is what parse checks.
    put32(image, crc32(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
    // An oversized image is still built in full; the caller gets it along with kImageTooLarge.
    return image.size() > kMaxImage ? kImageTooLarge : kOk;
}

uint32_t checkImage(const DeviceState& d, const uint8_t* data, size_t length) {
    Parsed p;
    uint32_t status = parse(data, length, p);
    if (status != kOk) return status;
    // This only validates: a sound image from another domain is kImageForeign, and nothing on disk
    // changes.
    return p.domainId == d.domainId ? kOk : kImageForeign;
}

uint32_t restoreDevice(const std::string& dir, DeviceState& d, const uint8_t* data, size_t length) {
    Parsed p;
    uint32_t status = parse(data, length, p);
    if (status != kOk) return status;
    if (p.domainId != d.domainId) return kImageForeign;
    std::string tokenPath = findTokenDir(dir, d.hsmSerial);
    // The store is swapped before any device state changes, so a failed swap returns kDeviceError
    // and leaves the state untouched.
    if (tokenPath.empty() || !replaceTokenStore(dir, tokenPath, p.files, d.hsmSerial)) return kDeviceError;
    d.initialised = p.initialised;
    // Unmasking uses the same XOR with the device's own domain key.
    d.soPin = mask(p.soPinMasked, d.domainKey);
    d.settings = p.settings;
    // Both failure counters start again from zero after a restore.
    d.userFails = d.soFails = 0;
    saveDevice(dir, d);
    appendDeviceLog(dir, d.serial, "RESTORE", "Storage restored from a backup image");
    return kOk;
}

}  // namespace qorvsim
