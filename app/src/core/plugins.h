// The program's plugins: libraries of its own in the toolkit's plugins directory
// (<prefix>/lib/<application name>), loaded at their first use so that the libraries they
// pull in stay out of the program's start.
#pragma once

#include <string>

// Loads the plugin `file` (for good) and returns its entry point `symbol`; null, with
// `failure` saying why, when the plugin does not load or lacks the entry point.
void* LoadPluginEntry(const char* file, const char* symbol, std::string& failure);
