// The program reaches libfido2 through a plugin of its own (libqorv-fido.so), loaded when it
// first lists or uses an authenticator: libfido2, libcbor and libudev are not loaded while
// the program starts.
#include <fido.h>
#include <wx/log.h>

#include "fidodevices.h"
#include "fidohid.h"
#include "plugins.h"
#include "tneutil/utf8.h"

namespace {

// The plugin's functions, loaded once (on the GUI thread); null, after an error in the log,
// when the plugin cannot be loaded.
const FidoHid* Plugin() {
    static const FidoHid* hid = [] {
        std::string failure;
        auto entry = reinterpret_cast<const FidoHid* (*)()>(
            LoadPluginEntry("libqorv-fido.so", "qorv_fido_hid", failure));
        if (entry == nullptr)
            wxLogError("The FIDO2 library could not be loaded: %s",
                       tneutil::ShowableUtf8(failure, tneutil::LineBreaks::Escaped));
        return entry != nullptr ? entry() : nullptr;
    }();
    return hid;
}

}  // namespace

std::vector<seams::FidoDevice> ListFidoHidDevices() {
    const FidoHid* hid = Plugin();
    return hid != nullptr ? hid->listDevices() : std::vector<seams::FidoDevice>();
}

FidoOutcome RunFidoCommand(const seams::FidoDevice& device, FidoCommand command, const char* pin,
                           const char* oldPin) {
    const FidoHid* hid = Plugin();
    if (hid == nullptr)
        return {FidoOutcome::Stage::NoHandle, FIDO_ERR_INTERNAL};
    return hid->runCommand(device, command, pin, oldPin);
}
