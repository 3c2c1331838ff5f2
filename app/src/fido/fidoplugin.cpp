// The FIDO plugin: the program loads this library, and libfido2 with libcbor and libudev,
// when it first lists or uses an authenticator (fidoloader.cpp).
#include "fidodevices.h"
#include "fidohid.h"

extern "C" __attribute__((visibility("default"))) const FidoHid* qorv_fido_hid() {
    static const FidoHid hid{ListFidoHidDevices, RunFidoCommand};
    return &hid;
}
