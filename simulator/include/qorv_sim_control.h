// The simulated device's test control: one function exported beside the PKCS#11 and
// vendor entry points, reached with dlsym. Its commands are the words of the qorv-sim tool
// (see `qorv-sim help`).
#pragma once

extern "C" {
// Runs one command. Returns its output (or, when *failed is set to 1, the reason for the
// refusal) as a NUL-terminated string allocated with malloc; the caller frees it.
typedef char* (*qorvSimControl_t)(const char* command, int* failed);
}

constexpr const char* kQorvSimControlName = "qorvSimControl";
