// Replaceable edges of the program that tests drive: the clock, the FIDO device source and
// the home directory.
// Each holds the real behaviour unless a test puts in its own.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <wx/datetime.h>

struct fido_dev_io;
struct fido_dev_transport;

namespace seams {

// The current local time (second resolution is enough for every user).
extern std::function<wxDateTime()> now;

struct FidoDevice {
    std::string path;     // device path, e.g. /dev/hidraw3
    std::string product;  // product string reported by the device (UTF-8)
    // How libfido2 talks to the device: its own HID io when null; otherwise these io and
    // transport hooks (fido_dev_set_io_functions, fido_dev_set_transport_functions).
    const fido_dev_io* io = nullptr;
    const fido_dev_transport* transport = nullptr;
};

// The attached FIDO HID authenticators, in the order found.
extern std::function<std::vector<FidoDevice>()> listFidoDevices;

// The user's home directory ending in "/", or "" when there is none: the password
// database's entry of the real user, else $HOME.
extern std::function<std::string()> homeDir;

}  // namespace seams
