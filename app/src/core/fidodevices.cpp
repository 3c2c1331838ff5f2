/*
 * Lists the attached FIDO authenticators through seams::listFidoDevices and keeps at most
 * kMaxFidoDevices of them. EnumFIDO then copies each device's path and product into the caller's
 * two parallel lists.
 */
#include "fidodevices.h"

std::vector<seams::FidoDevice> AttachedFidoDevices() {
    std::vector<seams::FidoDevice> devices = seams::listFidoDevices();
    if (devices.size() > kMaxFidoDevices)
        devices.resize(kMaxFidoDevices);
    return devices;
}

void EnumFIDO(std::vector<std::string>& paths, std::vector<std::string>& names) {
    for (const seams::FidoDevice& device : AttachedFidoDevices()) {
        paths.push_back(device.path);
        names.push_back(device.product);
    }
}
