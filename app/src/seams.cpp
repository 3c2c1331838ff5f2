/*
 * Replaceable hooks for the clock and the FIDO device listing, set to the real calls.
 */
#include "seams.h"

#include "fidodevices.h"

namespace seams {

std::function<wxDateTime()> now = [] { return wxDateTime::Now(); };
std::function<std::vector<FidoDevice>()> listFidoDevices = ListFidoHidDevices;

}  // namespace seams
