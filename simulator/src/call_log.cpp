/*
 * Keeps the call log that the test controls read back, plus the results injected into named
 * functions, both as files in the state directory. logCall adds lines to one in-memory CallLog,
 * which holds port-traffic lines until another line arrives or 64 KiB pile up, then appends them
 * to calls.log. readCallLog and callCounters flush that buffer before reading, so buffered lines
 * are included. Injections live in inject.json: injectResult adds entries under the state lock,
 * and takeInjection uses them up.
 */
#include "call_log.h"

#include "sim_state.h"

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qorvsim {

using nlohmann::json;

namespace {

std::string injectPath(const std::string& dir) { return dir + "/inject.json"; }

// The value of "key=" in a call-log line, or "".
std::string field(const std::string& line, const std::string& key) {
    // The key is searched with a leading blank and a trailing '=', so the leading function name
    // never matches. Example: "C_Login slot=3 rv=0x0" with key "slot" finds position 7, skips 6
    // characters to the "3", and ends at the next blank. A last field has no blank after it, and
    // substr then stops at the end of the line.
    size_t pos = line.find(" " + key + "=");
    if (pos == std::string::npos) return "";
    pos += key.size() + 2;
    return line.substr(pos, line.find(' ', pos) - pos);
}

// Success is the exact text that appendHex gives for zero.
bool succeeded(const std::string& line) { return field(line, "rv") == "0x0"; }

}  // namespace

std::string hex(unsigned long value) {
    std::string text;
    appendHex(text, value);
    return text;
}

// The do-while emits at least one digit, so 0 gives "0x0". Digits are gathered lowest first and
// copied out in reverse: 27 gives "0x1b". Two hex digits per byte fit any value.
void appendHex(std::string& text, unsigned long value) {
    char digits[2 * sizeof value];
    size_t count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value);
    text += "0x";
    while (count) text += digits[--count];
}

namespace {

// The log stays open between calls; it is opened again for another state directory or once
// the file has been removed. Lines of port traffic wait in `pending` until the next other
// line, so a firmware update does not cost a write per block.
struct CallLog {
    std::mutex mutex;
    std::string path;  // of `fd` and of the pending lines
    int fd = -1;
    std::string pending;

    void flush() {
        struct stat st;
        // A link count of 0 means calls.log was unlinked, for example by "calls clear" or reset.
        // Closing here lets the next write create a new file instead of writing into the removed
        // one.
        if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_nlink == 0)) {
            close(fd);
            fd = -1;
        }
        // The file is opened only when there is something to write, and in append mode at its end.
        if (fd < 0 && !pending.empty()) fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0 && !pending.empty()) {
            ssize_t n = write(fd, pending.data(), pending.size());
            (void)n;
        }
        // The buffer is emptied even when the open or the write did not succeed.
        pending.clear();
    }

    // Writes any port traffic still buffered when the static log is destroyed at process exit.
    ~CallLog() { flush(); }
};

CallLog& callLog() {
    static CallLog log;
    return log;
}

constexpr size_t kMaxPending = 64 * 1024;

}  // namespace

void logCall(const std::string& dir, const std::string& line, bool portTraffic) {
    CallLog& log = callLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    static const std::string kName = "/calls.log";
    // The path always ends in kName, so equal length and a matching prefix mean the same
    // directory. Otherwise the old directory's pending lines are written there before the log
    // switches.
    if (log.path.size() != dir.size() + kName.size() || log.path.compare(0, dir.size(), dir) != 0) {
        log.flush();
        if (log.fd >= 0) close(log.fd);
        log.fd = -1;
        log.path = dir + kName;
    }
    log.pending += line;
    log.pending += '\n';
    // Any non-port line forces a write, so it lands after the port lines buffered before it, in
    // order.
    if (!portTraffic || log.pending.size() >= kMaxPending) log.flush();
}

void flushCallLog() {
    CallLog& log = callLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.flush();
}

std::string readCallLog(const std::string& dir) {
    flushCallLog();
    std::string text;
    readFile(dir + "/calls.log", text);
    return text;
}

// Reads the whole log on each call. Only successful C_Initialize and C_Finalize calls move the
// balance. Every C_Login counts, whatever its result, and one without a slot counts under slot 0.
// opened= and closed= fields count on any function.
std::string callCounters(const std::string& dir) {
    long initialized = 0, sessions = 0;
    std::map<unsigned long, long> logins;
    std::istringstream in(readCallLog(dir));
    for (std::string line; std::getline(in, line);) {
        std::string fn = line.substr(0, line.find(' '));
        if (fn == "C_Initialize" && succeeded(line)) ++initialized;
        if (fn == "C_Finalize" && succeeded(line)) --initialized;
        if (fn == "C_Login") ++logins[std::stoul(field(line, "slot").empty() ? "0" : field(line, "slot"))];
        if (!field(line, "opened").empty()) sessions += std::stol(field(line, "opened"));
        if (!field(line, "closed").empty()) sessions -= std::stol(field(line, "closed"));
    }
    std::ostringstream out;
    out << "initialized " << initialized << "\nsessions " << sessions << "\n";
    for (auto& [slot, count] : logins) out << "logins " << slot << " " << count << "\n";
    return out.str();
}

void injectResult(const std::string& dir, const std::string& function, uint32_t code, unsigned count) {
    StateLock lock(dir);
    std::string text;
    // A missing file, or one that is not a JSON object, starts an empty object, so other
    // functions' entries are kept when the file is valid.
    json j = readFile(injectPath(dir), text) ? json::parse(text, nullptr, false) : json::object();
    if (!j.is_object()) j = json::object();
    j[function] = {{"code", code}, {"count", count}};
    writeFileAtomic(injectPath(dir), j.dump(2));
}

void clearInjections(const std::string& dir) { unlink(injectPath(dir).c_str()); }

std::optional<uint32_t> takeInjection(const std::string& dir, const char* function) {
    struct stat st;
    char path[PATH_MAX];
    // An unlocked stat finds most calls with no injections and skips the state lock. A path too
    // long for the buffer counts as no injection.
    if (snprintf(path, sizeof path, "%s/inject.json", dir.c_str()) >= int(sizeof path) || stat(path, &st) != 0)
        return std::nullopt;  // the usual, fast case
    StateLock lock(dir);
    std::string text;
    if (!readFile(injectPath(dir), text)) return std::nullopt;
    json j = json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains(function)) return std::nullopt;
    json& entry = j[function];
    // An entry without a code injects 0.
    uint32_t code = entry.value("code", 0u);
    unsigned count = entry.value("count", 0u);
    // Example: count 2 returns the code and leaves 1; the next call returns it and removes the
    // entry. Count 0 never changes, so the file is not rewritten.
    if (count == 1) {
        j.erase(function);
    } else if (count > 1) {
        entry["count"] = count - 1;
    }
    if (count != 0) writeFileAtomic(injectPath(dir), j.dump(2));
    return code;
}

}  // namespace qorvsim
