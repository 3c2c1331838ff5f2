// The three commands a FIDO2 authenticator takes from this program (set the PIN, change
// it, reset the authenticator) through libfido2, and what each outcome tells the user.
// No window: the FIDO2 dialog asks, runs one command and shows its message.
#pragma once

#include <wx/string.h>

#include "seams.h"

enum class FidoCommand { Reset, SetPin, ChangePin };

// How far a command got and libfido2's answer to the step where it stopped.
struct FidoOutcome {
    enum class Stage {
        NoHandle,       // libfido2 could not allocate a device handle
        OpenFailed,     // the device did not open
        NotFido2,       // its CTAPHID protocol is not 2
        NotCompatible,  // it does not speak CTAP2 (CBOR), e.g. a U2F-only key
        Ran,            // the command ran: `code` is its answer
    };
    Stage stage = Stage::Ran;
    int code = 0;  // FIDO_OK or libfido2's error code
};

// The limits of a new PIN in UTF-8 bytes, inclusive (CTAP2's and libfido2's).
constexpr unsigned kMinPinBytes = 4;
constexpr unsigned kMaxPinBytes = 63;

// Opens `device`, checks that it is a CTAP2 authenticator and runs `command` on it: `pin` is
// the new PIN (SetPin, ChangePin), `oldPin` the current one (ChangePin); both UTF-8. Every
// wait for the device is bounded, so a silent authenticator ends in FIDO_ERR_RX
// (fidohid.cpp).
FidoOutcome RunFidoCommand(const seams::FidoDevice& device, FidoCommand command,
                           const char* pin = nullptr, const char* oldPin = nullptr);

// What the user is shown while `command` runs.
wxString FidoProgressText(FidoCommand command);

// What the user is told about `outcome`; empty when there is nothing to say (no handle,
// which is only logged). `succeeded` is set when the command did what was asked.
wxString FidoOutcomeMessage(FidoCommand command, const FidoOutcome& outcome, bool* succeeded);

// How the program names a device to the user: its product string and path, each shown on one
// line as tneutil::ShowableText makes it.
wxString FidoDeviceName(const seams::FidoDevice& device);
