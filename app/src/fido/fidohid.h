// What the program's FIDO plugin (libqorv-fido.so) hands the program: the functions of
// fidohid.cpp, its only use of libfido2.
#pragma once

#include <vector>

#include "fidocommands.h"
#include "seams.h"

struct FidoHid {
    std::vector<seams::FidoDevice> (*listDevices)();  // ListFidoHidDevices
    FidoOutcome (*runCommand)(const seams::FidoDevice& device, FidoCommand command, const char* pin,
                              const char* oldPin);  // RunFidoCommand
};
