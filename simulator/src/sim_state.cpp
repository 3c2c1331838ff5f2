/*
 * Stores the simulator's state as JSON files under the state directory: sim.json for the global
 * state and devices/<serial>.json per device, plus an append-only devices/<serial>.log. Loads go
 * through ParsedFileCache and a cached directory listing, which reuse parsed values while the
 * file's stat stamp is unchanged and more than 100 ms old. Saves replace the file through
 * writeFileAtomic and then seed the cache with the text they wrote. StateLock serialises
 * read-modify-write across threads through moduleMutex and across processes through flock on
 * dir/lock.
 */
#include "sim_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qorv_sim_state_dir.h"

namespace qorvsim {

using nlohmann::json;

namespace {

// An already existing entry (EEXIST) is accepted, so repeating the call does no harm; any other
// mkdir failure throws.
void makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + path);
}

// Creates each ancestor by cutting at every '/' after the first character, then the path itself;
// for example "/a/b/c" makes "/a", then "/a/b", then "/a/b/c". Starting at 1 skips the root slash.
void makeDirs(const std::string& path) {
    for (size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos)
        makeDir(path.substr(0, pos));
    makeDir(path);
}

std::string devicesDir(const std::string& dir) { return dir + "/devices"; }

std::string buttonName(Button b) {
    return b == Button::Pressed ? "pressed" : b == Button::Held ? "held" : "released";
}

// Any unknown or empty name reads back as Released, so a sim.json without "button" gives the
// default.
Button buttonFrom(const std::string& s) {
    return s == "pressed" ? Button::Pressed : s == "held" ? Button::Held : Button::Released;
}

// A version is stored as the array [major, minor]; versionFrom's at() throws a json exception when
// an element is missing.
json versionJson(Version v) { return json::array({v.major, v.minor}); }
Version versionFrom(const json& j) { return {j.at(0).get<uint8_t>(), j.at(1).get<uint8_t>()}; }

// Every field is written under the key deviceFrom reads, because deviceFrom requires all of them.
json toJson(const DeviceState& d) {
    const Settings& s = d.settings;
    return {{"serial", d.serial},
            {"slot", d.slot},
            {"hsmSerial", d.hsmSerial},
            {"initialised", d.initialised},
            {"soPin", d.soPin},
            {"firmware", versionJson(d.firmware)},
            {"hardware", versionJson(d.hardware)},
            {"minPinLen", s.minPinLen},
            {"maxPinLen", s.maxPinLen},
            {"userMaxFails", s.userMaxFails},
            {"adminMaxFails", s.adminMaxFails},
            {"sessionTimeout", s.sessionTimeout},
            {"options", s.options},
            {"userFails", d.userFails},
            {"soFails", d.soFails},
            {"domainId", d.domainId},
            {"domainKey", d.domainKey}};
}

// Each key is required: j.at throws a json exception for a missing one, which parseDevice turns
// into nullopt, so that device is left out of loadDevices.
DeviceState deviceFrom(const json& j) {
    DeviceState d;
    d.serial = j.at("serial").get<std::string>();
    d.slot = j.at("slot").get<unsigned long>();
    d.hsmSerial = j.at("hsmSerial").get<std::string>();
    d.initialised = j.at("initialised").get<bool>();
    d.soPin = j.at("soPin").get<std::string>();
    d.firmware = versionFrom(j.at("firmware"));
    d.hardware = versionFrom(j.at("hardware"));
    Settings& s = d.settings;
    s.minPinLen = j.at("minPinLen").get<uint8_t>();
    s.maxPinLen = j.at("maxPinLen").get<uint8_t>();
    s.userMaxFails = j.at("userMaxFails").get<uint8_t>();
    s.adminMaxFails = j.at("adminMaxFails").get<uint8_t>();
    s.sessionTimeout = j.at("sessionTimeout").get<uint8_t>();
    s.options = j.at("options").get<uint16_t>();
    d.userFails = j.at("userFails").get<unsigned>();
    d.soFails = j.at("soFails").get<unsigned>();
    d.domainId = j.at("domainId").get<std::string>();
    d.domainKey = j.at("domainKey").get<std::string>();
    return d;
}

// Parsed state files, reused while a file is unchanged: every write replaces the file (a new
// inode), so its identity and times tell whether it changed. A file changed in the last
// moments is read again, as file times are coarse and inode numbers get reused, but parsed
// again only when its text differs from the text behind the cached value; this module's own
// writes leave that text in the cache.
struct FileStamp {
    // Two stamps match only when inode, size and both times agree to the nanosecond.
    ino_t ino = 0;
    timespec mtime{}, ctime{};
    off_t size = -1;
    bool operator==(const FileStamp& o) const {
        return ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{st.st_ino, st.st_mtim, st.st_ctim, st.st_size};
}

bool settled(const FileStamp& stamp) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    long long ageMs = (now.tv_sec - stamp.ctime.tv_sec) * 1000LL + (now.tv_nsec - stamp.ctime.tv_nsec) / 1000000;
    return ageMs > 100;
}

// One cache per kind of file, keyed by full path; entries are never removed, and m_mutex guards
// all of them.
template <typename T>
class ParsedFileCache {
public:
    // The parsed content of `path`, or nullopt when it is missing or unreadable.
    std::optional<T> get(const std::string& path, std::optional<T> (*parse)(const std::string&)) {
        // The stat is done before the lock; a missing file returns nullopt and leaves its entry
        // untouched.
        std::optional<FileStamp> stamp = stampOf(path);
        if (!stamp) return std::nullopt;
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry& entry = m_entries[path];
        if (entry.stamp && *entry.stamp == *stamp && settled(*stamp)) return entry.value;
        std::string text;
        // A failed read returns nullopt but keeps the entry's earlier text and value.
        if (!readFile(path, text)) return std::nullopt;
        // Parsing runs only when the text changed; after wrote(), the text matches the written
        // file, so the first read after a save reuses the value. A nullopt parse result is cached
        // too, so an unchanged broken file is not parsed again.
        if (!entry.known || text != entry.text) {
            entry.value = parse(text);
            entry.text = std::move(text);
            entry.known = true;
        }
        // Recording the stamp lets later calls take the fast path once the file has settled.
        entry.stamp = stamp;
        return entry.value;
    }

    // Records what this module has just written to `path`.
    void wrote(const std::string& path, std::string text, const T& value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stamp is left empty because the write's stamp is unknown here, so the next get
        // always reads the file and compares its text.
        m_entries[path] = Entry{std::nullopt, true, std::move(text), value};
    }

private:
    struct Entry {
        std::optional<FileStamp> stamp;  // none: not read since this module wrote it
        bool known = false;              // whether `text` and `value` hold a version of the file
        std::string text;
        std::optional<T> value;  // parsed from `text`
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

// With exceptions off, malformed JSON yields a discarded value rather than throwing.
std::optional<DeviceState> parseDevice(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    try {
        return deviceFrom(j);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Unreadable or non-object text yields defaults rather than nullopt, and each absent key falls
// back to the same default GlobalState uses.
std::optional<GlobalState> parseGlobal(const std::string& text) {
    GlobalState g;
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return g;
    g.button = buttonFrom(j.value("button", ""));
    g.buttonTimeMs = j.value("buttonTimeMs", 0U);
    g.attached = j.value("attached", -1);
    g.nextSlot = j.value("nextSlot", 1UL);
    return g;
}

ParsedFileCache<DeviceState> g_deviceFiles;

// The serials of the device files, listed again when the directory changed.
std::vector<std::string> listDeviceSerials(const std::string& path) {
    std::vector<std::string> serials;
    DIR* d = opendir(path.c_str());
    if (!d) return serials;
    const std::string ext = ".json";
    // Each name ending in ".json" with at least one character before it yields a serial: "x.json"
    // gives "x", while ".json" alone and temp files such as "x.json.tmp42" are skipped.
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            serials.push_back(name.substr(0, name.size() - ext.size()));
    }
    closedir(d);
    return serials;
}

// The listing is cached per devices directory and reused while that directory's stamp matches and
// has settled; creating or renaming a file there changes the directory's mtime, which forces a new
// listing.
std::vector<std::string> deviceSerials(const std::string& dir) {
    static std::mutex mutex;
    static std::map<std::string, std::pair<FileStamp, std::vector<std::string>>> listings;
    std::string path = devicesDir(dir);
    std::optional<FileStamp> stamp = stampOf(path);
    if (!stamp) return {};
    std::lock_guard<std::mutex> lock(mutex);
    auto it = listings.find(path);
    if (it != listings.end() && it->second.first == *stamp && settled(*stamp)) return it->second.second;
    std::vector<std::string> serials = listDeviceSerials(path);
    listings[path] = {*stamp, serials};
    return serials;
}
ParsedFileCache<GlobalState> g_globalFiles;

}  // namespace

std::string stateDir() { return QorvSimStateDir(); }

std::string softhsmConfPath(const std::string& dir) { return dir + "/softhsm2.conf"; }
std::string tokenDir(const std::string& dir) { return dir + "/tokens"; }

std::string ensureStateDir() {
    std::string dir = stateDir();
    struct stat st;
    // softhsm2.conf is written last, so its presence marks a complete layout, and a run
    // interrupted earlier is finished on the next call.
    if (stat(softhsmConfPath(dir).c_str(), &st) == 0) return dir;
    makeDirs(dir);
    makeDir(tokenDir(dir));
    makeDir(devicesDir(dir));
    writeFileAtomic(softhsmConfPath(dir),
                    "directories.tokendir = " + tokenDir(dir) +
                        "\nobjectstore.backend = file\nlog.level = ERROR\n"
                        "slots.removable = false\nslots.mechanisms = ALL\n"
                        "library.reset_on_fork = false\n");
    return dir;
}

std::recursive_mutex& moduleMutex() {
    static std::recursive_mutex mu;
    return mu;
}

namespace {
// Counts the nested StateLocks of the thread holding moduleMutex; only the outermost one opens and
// flocks the lock file.
int g_lockDepth = 0;  // guarded by moduleMutex
}

// m_guard is initialised first, so the module lock is held before the depth changes. Nested locks
// return early with m_fd at -1. If open fails, the depth is restored before throwing, and the
// already constructed m_guard then releases the mutex.
StateLock::StateLock(const std::string& dir) : m_guard(moduleMutex()) {
    if (g_lockDepth++ > 0) return;
    m_fd = open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        --g_lockDepth;
        throw std::runtime_error("cannot open the lock file in " + dir);
    }
    // flock is retried when a signal interrupts it.
    while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Closing the outermost descriptor drops the flock; m_guard is destroyed after this body, so the
// module lock is released last.
StateLock::~StateLock() {
    --g_lockDepth;
    if (m_fd >= 0) close(m_fd);
}

// Reads to end of file in 4 KiB chunks and retries on EINTR; out is assigned only on success and
// left unchanged on failure.
bool readFile(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            if (n < 0) return false;
            out = std::move(text);
            return true;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
}

// The pid in the temp name keeps two processes from sharing one temp file. rename swaps the whole
// file in at once, so readers see the old or the new content, never a mix, and the new inode is
// what FileStamp detects.
void writeFileAtomic(const std::string& path, const std::string& data) {
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write is treated as failure so the loop cannot spin; the temp file is
        // removed before throwing.
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            throw std::runtime_error("cannot write " + path);
        }
        done += static_cast<size_t>(n);
    }
    fsync(fd);
    close(fd);
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        throw std::runtime_error("cannot replace " + path);
    }
}

// Removes depth first and ignores errors. lstat makes a symlink to a directory unlinked rather
// than followed, and a path that cannot be opened as a directory is left alone.
void removeTree(const std::string& path) {
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(child);
            else
                unlink(child.c_str());
        }
        closedir(d);
        rmdir(path.c_str());
    }
}

GlobalState loadGlobal(const std::string& dir) {
    return g_globalFiles.get(dir + "/sim.json", parseGlobal).value_or(GlobalState{});
}

void saveGlobal(const std::string& dir, const GlobalState& g) {
    json j = {{"button", buttonName(g.button)},
              {"buttonTimeMs", g.buttonTimeMs},
              {"attached", g.attached},
              {"nextSlot", g.nextSlot}};
    // The same dump(2) text goes to disk and to the cache, so the next loadGlobal finds matching
    // text and skips parsing.
    std::string path = dir + "/sim.json", text = j.dump(2);
    writeFileAtomic(path, text);
    g_globalFiles.wrote(path, std::move(text), g);
}

std::optional<DeviceState> loadDevice(const std::string& dir, const std::string& serial) {
    return g_deviceFiles.get(devicesDir(dir) + "/" + serial + ".json", parseDevice);
}

// Unparseable device files are skipped. Sorting by slot makes the attached count select the lowest
// slots.
std::vector<DeviceState> loadDevices(const std::string& dir) {
    std::vector<DeviceState> out;
    for (const std::string& serial : deviceSerials(dir))
        if (auto dev = loadDevice(dir, serial)) out.push_back(*dev);
    std::sort(out.begin(), out.end(),
              [](const DeviceState& a, const DeviceState& b) { return a.slot < b.slot; });
    return out;
}

void saveDevice(const std::string& dir, const DeviceState& d) {
    std::string path = devicesDir(dir) + "/" + d.serial + ".json", text = toJson(d).dump(2);
    writeFileAtomic(path, text);
    g_deviceFiles.wrote(path, std::move(text), d);
}

// For example, with 5 devices and attached = 2, slots are kept in order and only the first two
// remain; -1 or any count of at least 5 keeps all.
std::vector<DeviceState> attachedDevices(const std::string& dir) {
    std::vector<DeviceState> all = loadDevices(dir);
    int attached = loadGlobal(dir).attached;
    if (attached >= 0 && static_cast<size_t>(attached) < all.size())
        all.resize(static_cast<size_t>(attached));
    return all;
}

std::optional<DeviceState> attachedDeviceBySlot(const std::string& dir, unsigned long slot) {
    for (const DeviceState& d : attachedDevices(dir))
        if (d.slot == slot) return d;
    return std::nullopt;
}

void appendDeviceLog(const std::string& dir, const std::string& serial, const std::string& tag,
                     const std::string& text) {
    // Lines are stamped in local time, so log order follows the clock.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    std::string line = std::string(stamp) + " " + tag + ": " + text + "\n";
    // O_APPEND makes each single write land at the current end of the log. A failed open drops the
    // line silently.
    int fd = open((devicesDir(dir) + "/" + serial + ".log").c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

std::string readDeviceLog(const std::string& dir, const std::string& serial) {
    std::string text;
    // A missing or unreadable log reads as an empty string.
    readFile(devicesDir(dir) + "/" + serial + ".log", text);
    return text;
}

void replaceDeviceLog(const std::string& dir, const std::string& serial, const std::string& data) {
    writeFileAtomic(devicesDir(dir) + "/" + serial + ".log", data);
}

// Each byte uses the low 8 bits of one random_device draw and becomes two lowercase digits, so the
// result has 2·bytes characters.
std::string randomHex(size_t bytes) {
    static const char digits[] = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned v = rd() & 0xff;
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

// For example, the bytes 0x01 0xab give "01ab".
std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads digit pairs; an odd trailing character is ignored, so "abc" gives the single byte 0xab.
// stoi throws invalid_argument for a pair starting with a non-digit, and the used check rejects a
// pair like "ag", where only one digit parses.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        size_t used = 0;
        out.push_back(char(std::stoi(hex.substr(i, 2), &used, 16)));
        if (used != 2) throw std::invalid_argument("not hexadecimal: " + hex);
    }
    return out;
}

}  // namespace qorvsim
