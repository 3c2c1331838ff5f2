// The test control function: creates and configures simulated devices and reports how the
// module was used.
#include "call_log.h"
#include "device_ops.h"
#include "exports.h"
#include "port.h"
#include "sim_state.h"
#include "softhsm.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace qorvsim {
namespace {

// Printed for "help" or an empty command. The usage it describes matches the word counts that run
// checks.
const char* const kHelp =
    "Commands (words separated by blanks):\n"
    "  add SERIAL [label=TEXT] [so=PIN] [user=PIN] [blank]\n"
    "                       (double quotes keep blanks in a word: label=\"My token\")\n"
    "                       a device with a 16-character serial; initialised (defaults: label HSM1,\n"
    "                       SO PIN adminpass1, user PIN userpass1) unless blank\n"
    "  devices              one line per device: slot serial initialised|blank firmware attached|detached\n"
    "  slot SERIAL          the device's slot id\n"
    "  attach N|all         how many devices are plugged in (the first N)\n"
    "  press | hold | release\n"
    "                       the device button: press is taken by the next operation that needs it,\n"
    "                       hold keeps it pressed until release\n"
    "  button-time SECONDS  how long an operation that needs the button waits for a press before it\n"
    "                       answers 0x1B, button not pressed (e.g. 30 or 0.5; 0, the default, answers\n"
    "                       at once); a press or hold made while it waits is taken\n"
    "  firmware SERIAL MAJOR.MINOR\n"
    "  log SERIAL FILE      the device's event log becomes the bytes of FILE, as they stand\n"
    "                       (odd lines, any encoding; an empty file empties the log)\n"
    "  inject FUNCTION CODE [COUNT]\n"
    "                       FUNCTION returns CODE (0x.. or decimal) for its next COUNT calls\n"
    "                       (default 1; 0 = until cleared); bool functions fail, pointer ones give null\n"
    "  inject clear\n"
    "  calls | calls clear  the call log: one line per call, function, slot or handle, arguments, result\n"
    "  counters             initialized <C_Initialize-C_Finalize balance>, sessions <open>,\n"
    "                       logins <slot> <C_Login calls>\n"
    "  dir                  the state directory (QORV_SIM_DIR, else $XDG_STATE_HOME/qorv-sim,\n"
    "                       else ~/.local/state/qorv-sim)\n"
    "  reset                removes every device, log, injection and the call log; the button is\n"
    "                       released, its time 0\n";

using Words = std::vector<std::string>;

// Turns words from index `from` into key-value pairs. A word without '=' gets an empty value
// ("blank" gives blank → ""). A repeated key keeps its last value.
std::map<std::string, std::string> options(const Words& w, size_t from) {
    std::map<std::string, std::string> out;
    for (size_t i = from; i < w.size(); ++i) {
        size_t eq = w[i].find('=');
        out[w[i].substr(0, eq)] = eq == std::string::npos ? "" : w[i].substr(eq + 1);
    }
    return out;
}

std::string opt(const std::map<std::string, std::string>& o, const std::string& key, const std::string& def) {
    auto it = o.find(key);
    return it == o.end() ? def : it->second;
}

// Base 0 reads "0x1b" as hex, a leading 0 as octal, and anything else as decimal. Trailing
// characters are refused, and std::stoul throws on text that is not a number.
unsigned long number(const std::string& text) {
    size_t used = 0;
    unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size()) throw std::invalid_argument(text);
    return v;
}

// Seconds, with decimals, as whole milliseconds; at most an hour.
unsigned milliseconds(const std::string& seconds) {
    // The negated range test also refuses NaN. Example: "0.5" gives 500, and "0.0004" rounds to 0.
    size_t used = 0;
    double value = std::stod(seconds, &used);
    if (used != seconds.size() || !(value >= 0 && value <= 3600)) throw std::invalid_argument(seconds);
    return unsigned(std::lround(value * 1000));
}

DeviceState device(const std::string& dir, const std::string& serial) {
    std::optional<DeviceState> d = loadDevice(dir, serial);
    if (!d) throw std::runtime_error("no device " + serial);
    return *d;
}

// SoftHSM2 is suspended while its token files are deleted and restarted afterwards. The call log
// is flushed before it is unlinked, so buffered lines do not reach the next log. ensureStateDir
// rebuilds the directory before the restart.
std::string resetAll(const std::string& dir) {
    StateLock lock(dir);
    if (!hsmSuspend()) throw std::runtime_error("another copy of the module runs the devices");
    removeTree(tokenDir(dir));
    removeTree(dir + "/devices");
    forgetFirmwareUpdates(dir);
    flushCallLog();
    for (const char* f : {"/calls.log", "/inject.json", "/sim.json"}) unlink((dir + f).c_str());
    unlink(softhsmConfPath(dir).c_str());
    ensureStateDir();
    if (hsmResume() != CKR_OK) throw std::runtime_error("SoftHSM2 does not restart");
    return "";
}

std::string listDevices(const std::string& dir) {
    std::ostringstream out;
    std::vector<DeviceState> attached = attachedDevices(dir);
    for (const DeviceState& d : loadDevices(dir)) {
        bool plugged = false;
        for (const DeviceState& a : attached) plugged |= a.serial == d.serial;
        // The firmware bytes are cast to int so they print as numbers, not characters.
        out << d.slot << " " << d.serial << " " << (d.initialised ? "initialised" : "blank") << " "
            << int(d.firmware.major) << "." << int(d.firmware.minor) << " " << (plugged ? "attached" : "detached")
            << "\n";
    }
    return out.str();
}

// Help, dir, the call log, counters and injections are handled before the state lock is taken
// here. injectResult takes that lock itself. The remaining commands run under it.
std::string run(const Words& w) {
    if (w.empty() || w[0] == "help") return kHelp;
    std::string dir = ensureStateDir();
    const std::string& cmd = w[0];
    if (cmd == "dir") return dir + "\n";
    if (cmd == "reset") return resetAll(dir);
    if (cmd == "devices") return listDevices(dir);
    if (cmd == "calls" && w.size() == 1) return readCallLog(dir);
    // Flushing first writes the buffered lines into the file being removed, rather than into the
    // next one. The comma operator returns "".
    if (cmd == "calls" && w[1] == "clear") return flushCallLog(), unlink((dir + "/calls.log").c_str()), "";
    if (cmd == "counters") return callCounters(dir);
    if (cmd == "inject" && w.size() == 2 && w[1] == "clear") return clearInjections(dir), "";
    if (cmd == "inject" && (w.size() == 3 || w.size() == 4)) {
        // COUNT defaults to 1. Codes wider than 32 bits are cut to their low 32 bits.
        injectResult(dir, w[1], uint32_t(number(w[2])), w.size() == 4 ? unsigned(number(w[3])) : 1);
        return "";
    }
    StateLock lock(dir);
    if (cmd == "add" && w.size() >= 2) {
        auto o = options(w, 2);
        createDevice(dir, w[1], opt(o, "label", "HSM1"), opt(o, "so", "adminpass1"), opt(o, "user", "userpass1"),
                     o.count("blank") > 0);
        // Prints the slot that createDevice assigned, read back from the saved device.
        return std::to_string(device(dir, w[1]).slot) + "\n";
    }
    if (cmd == "slot" && w.size() == 2) return std::to_string(device(dir, w[1]).slot) + "\n";
    if (cmd == "press" || cmd == "hold" || cmd == "release") {
        GlobalState g = loadGlobal(dir);
        g.button = cmd == "press" ? Button::Pressed : cmd == "hold" ? Button::Held : Button::Released;
        saveGlobal(dir, g);
        return "";
    }
    if (cmd == "button-time" && w.size() == 2) {
        GlobalState g = loadGlobal(dir);
        g.buttonTimeMs = milliseconds(w[1]);
        saveGlobal(dir, g);
        return "";
    }
    if (cmd == "attach" && w.size() == 2) {
        GlobalState g = loadGlobal(dir);
        // "all" is stored as -1.
        g.attached = w[1] == "all" ? -1 : int(number(w[1]));
        saveGlobal(dir, g);
        return "";
    }
    if (cmd == "firmware" && w.size() == 3) {
        DeviceState d = device(dir, w[1]);
        size_t dot = w[2].find('.');
        if (dot == std::string::npos) throw std::invalid_argument(w[2]);
        d.firmware = {uint8_t(number(w[2].substr(0, dot))), uint8_t(number(w[2].substr(dot + 1)))};
        saveDevice(dir, d);
        forgetFirmwareUpdate(dir, d.serial);  // flashed by other means
        return "";
    }
    if (cmd == "log" && w.size() == 3) {
        std::string data;
        if (!readFile(w[2], data)) throw std::runtime_error("cannot read " + w[2]);
        // device() checks that the serial exists and throws if not.
        replaceDeviceLog(dir, device(dir, w[1]).serial, data);
        return "";
    }
    // Also reached by known commands given the wrong number of words.
    throw std::runtime_error("unknown command; try help");
}

// Words separated by blanks; double quotes keep blanks inside a word (label="My token").
Words split(const std::string& text) {
    Words words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

// The result is malloc'd, so the caller releases it with free(). It is null if allocation fails.
char* copy(const std::string& text) {
    char* out = static_cast<char*>(malloc(text.size() + 1));
    if (out) memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace
}  // namespace qorvsim

// A null command is read as empty and returns the help. Any exception becomes a "refused: ..."
// text with *failed set to 1. `failed` may be null.
QORV_EXPORT char* qorvSimControl(const char* command, int* failed) {
    using namespace qorvsim;
    Words words = split(command ? command : "");
    try {
        std::string out = run(words);
        if (failed) *failed = 0;
        return copy(out);
    } catch (const std::exception& e) {
        if (failed) *failed = 1;
        return copy(std::string("refused: ") + e.what() + "\n");
    }
}
