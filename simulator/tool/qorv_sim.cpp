// qorv-sim: the simulated device's test controls on the command line.
#include "demo_setup.h"

#include <qorv_sim_control.h>
#include <qorv_sim_state_dir.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace {

const char* const kUsage =
    "Usage: qorv-sim [--module PATH] COMMAND [WORDS...]\n"
    "Controls the simulated Qorv devices of libqorv.so. The state directory is QORV_SIM_DIR, else\n"
    "$XDG_STATE_HOME/qorv-sim, else ~/.local/state/qorv-sim: use the one the manager uses, or a\n"
    "press does not reach it. The commands that act on devices (press, hold, release, attach,\n"
    "button-time, slot, firmware, log) refuse a state directory that holds none, changing nothing.\n\n"
    "  demo                 resets the simulator, then sets up two devices: QV00000000000001, an\n"
    "                       initialised token labelled \"Qorv Demo\" (SO PIN adminpass1, user PIN\n"
    "                       userpass1) holding an EC P-256 key pair \"demo-ec\" (ID 01) and an AES-256\n"
    "                       key \"demo-aes\" (ID 02), both generated on the token as the manager does,\n"
    "                       and an RSA-2048 key pair with a self-signed certificate \"demo-rsa\" (ID 03,\n"
    "                       CN=Qorv Demo) made with OpenSSL and imported as the manager imports files;\n"
    "                       and QV00000000000002, a blank device; an operation that needs the button\n"
    "                       waits 30 seconds for `qorv-sim press` (button-time 30)\n\n";

// A word with blanks is quoted so that it stays one word for the control function; one that
// already holds double quotes (label="My token" passed with its quotes) is in the control
// function's own form and passes unchanged.
std::string joinWords(int argc, char** argv, int from) {
    std::string command;
    for (int i = from; i < argc; ++i) {
        std::string w = argv[i];
        if (w.find('"') == std::string::npos && w.find_first_of(" \t") != std::string::npos) w = "\"" + w + "\"";
        command += (command.empty() ? "" : " ") + w;
    }
    return command;
}

// Whether the state directory `dir` holds a device: a device file in its devices folder.
bool holdsDevices(const std::string& dir) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/devices", error))
        if (entry.path().extension() == ".json") return true;
    return false;
}

// The commands that act on the devices of the state directory: sent where there are none (a
// QORV_SIM_DIR other than the manager's), they would be kept where no device takes them.
bool actsOnDevices(const char* word) {
    for (const char* command : {"press", "hold", "release", "attach", "button-time", "slot", "firmware", "log"})
        if (std::strcmp(word, command) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string module = QORV_SIM_MODULE;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--module") == 0) {
        module = argv[2];
        first = 3;
    }
    std::string command = joinWords(argc, argv, first);
    if (command.empty() || command == "--help" || command == "-h") command = "help";
    if (command == "help") std::fputs(kUsage, stdout);
    if (first < argc && actsOnDevices(argv[first]) && !holdsDevices(QorvSimStateDir())) {
        std::fprintf(stderr,
                     "qorv-sim: %s: refused: the state directory %s holds no simulated devices, and\n"
                     "nothing was changed. Use the QORV_SIM_DIR that the manager uses, or create the\n"
                     "devices first (qorv-sim demo).\n",
                     argv[first], QorvSimStateDir().c_str());
        return 1;
    }
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto control = handle ? reinterpret_cast<qorvSimControl_t>(dlsym(handle, kQorvSimControlName)) : nullptr;
    if (!control) {
        std::fprintf(stderr, "qorv-sim: cannot load the simulated module %s\n", module.c_str());
        return 2;
    }
    if (command == "demo") {
        std::string error = setUpDemo(handle, control);
        if (!error.empty()) std::fprintf(stderr, "qorv-sim: demo: %s\n", error.c_str());
        return error.empty() ? 0 : 1;
    }
    int failed = 0;
    char* out = control(command.c_str(), &failed);
    if (out) std::fputs(out, failed ? stderr : stdout);
    std::free(out);
    return failed ? 1 : 0;
}
