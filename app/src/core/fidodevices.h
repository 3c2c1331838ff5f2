// Enumeration of the attached FIDO2 authenticators.
#pragma once

#include <string>
#include <vector>

#include "seams.h"

// The most authenticators the program lists.
constexpr size_t kMaxFidoDevices = 64;

// Appends, for every attached FIDO HID authenticator (at most 64, in the order found), its
// device path to `paths` and its product string to `names`. The lists are not cleared
// first; failures are only logged.
void EnumFIDO(std::vector<std::string>& paths, std::vector<std::string>& names);

// The attached FIDO authenticators as EnumFIDO lists them (at most 64, in the order found).
std::vector<seams::FidoDevice> AttachedFidoDevices();

// The libfido2 enumeration behind EnumFIDO (the production FIDO device source; fidohid.cpp).
std::vector<seams::FidoDevice> ListFidoHidDevices();
