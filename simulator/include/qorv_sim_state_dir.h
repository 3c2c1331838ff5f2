// Where the simulated device keeps its state: QORV_SIM_DIR, else qorv-sim under
// XDG_STATE_HOME, else ~/.local/state/qorv-sim. The module and the qorv-sim tool find it by
// this one rule, so that the tool never looks at a folder the module does not use.
#pragma once

#include <cstdlib>
#include <string>

inline std::string QorvSimStateDir() {
    if (const char* dir = std::getenv("QORV_SIM_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg) return std::string(xdg) + "/qorv-sim";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/.local/state/qorv-sim";
}
