/*
 * Defines each seam with the program's real behaviour; a test may assign a replacement.
 */
#include "seams.h"

#include "fidodevices.h"
#include "paths.h"

namespace seams {

std::function<wxDateTime()> now = [] { return wxDateTime::Now(); };
std::function<std::vector<FidoDevice>()> listFidoDevices = ListFidoHidDevices;
// Turns GetHomeDir's output parameter into a return value.
std::function<std::string()> homeDir = [] {
    std::string home;
    GetHomeDir(home);
    return home;
};

}  // namespace seams
