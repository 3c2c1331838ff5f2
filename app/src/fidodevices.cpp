/*
 * Lists attached FIDO2 authenticators. ListFidoHidDevices asks libfido2 for a manifest of at most
 * kMaxFidoDevices devices. AttachedFidoDevices takes the list from seams::listFidoDevices and caps
 * it at that same count. EnumFIDO copies the list into parallel path and name vectors.
 */
#include "fidodevices.h"

#include <fido.h>
#include <wx/log.h>

namespace {
constexpr size_t kMaxFidoDevices = 64;
}

std::vector<seams::FidoDevice> ListFidoHidDevices() {
    std::vector<seams::FidoDevice> found;
    fido_dev_info_t* list = fido_dev_info_new(kMaxFidoDevices);
    if (list == nullptr) {
        wxLogError("fido_dev_info_new");
        return found;
    }
    size_t count = 0;
    const int rc = fido_dev_info_manifest(list, kMaxFidoDevices, &count);
    // A failing manifest is only logged; the loop still reads as many entries as count holds.
    if (rc != FIDO_OK)
        wxLogWarning("fido_dev_info_manifest: %s (0x%x)", fido_strerr(rc), rc);
    for (size_t i = 0; i < count; ++i) {
        const fido_dev_info_t* info = fido_dev_info_ptr(list, i);
        const char* path = fido_dev_info_path(info);
        const char* product = fido_dev_info_product_string(info);
        // A null path or product becomes an empty string, so the members are never built from a
        // null pointer.
        found.push_back({path ? path : "", product ? product : ""});
    }
    fido_dev_info_free(&list, kMaxFidoDevices);
    return found;
}

std::vector<seams::FidoDevice> AttachedFidoDevices() {
    std::vector<seams::FidoDevice> devices = seams::listFidoDevices();
    if (devices.size() > kMaxFidoDevices)
        devices.resize(kMaxFidoDevices);
    return devices;
}

// Appends to both vectors without clearing them, keeping the same index for each device's path and
// name.
void EnumFIDO(std::vector<std::string>& paths, std::vector<std::string>& names) {
    for (const seams::FidoDevice& device : AttachedFidoDevices()) {
        paths.push_back(device.path);
        names.push_back(device.product);
    }
}
