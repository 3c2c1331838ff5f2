// The demonstration devices that the program's run script sets up.
#pragma once

#include <qorv_sim_control.h>

#include <string>

// Resets the simulator and creates the demo devices and their keys through the module
// `handle`; returns an error text, empty on success.
std::string setUpDemo(void* handle, qorvSimControl_t control);
