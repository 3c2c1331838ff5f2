/*
 * Turns FIDO2 commands and their outcomes into the texts the user sees. FidoOutcomeMessage first
 * maps the stage a command reached to a fixed message. Only for Ran does it read libfido2's code:
 * FIDO_OK gives the success text and sets *succeeded. Any other code gives the command's failure
 * head, plus a reason when FailureReason has one for that command and code. FidoProgressText
 * supplies the wait text, and FidoDeviceName the one-line device name.
 */
#include "fidocommands.h"

#include <fido.h>
#include <wx/translation.h>

#include "tneutil/utf8.h"

namespace {

// The switch covers each FidoCommand; the trailing empty return is reached only by a value outside
// the enum.
wxString FailureHead(FidoCommand command) {
    switch (command) {
    case FidoCommand::Reset: return _("Device reset failed");
    case FidoCommand::SetPin: return _("PIN set failed");
    case FidoCommand::ChangePin: return _("PIN change failed");
    }
    return wxString();
}

wxString SuccessText(FidoCommand command) {
    switch (command) {
    case FidoCommand::Reset: return _("Reset successful");
    case FidoCommand::SetPin: return _("PIN set successful");
    case FidoCommand::ChangePin: return _("PIN change successful");
    }
    return wxString();
}

// Why the command failed, for the answers that have a reason the user can act on.
wxString FailureReason(FidoCommand command, int code) {
    // An empty result means there is no specific reason, and the caller then ends the head with a
    // period.
    switch (code) {
    // Only for ChangePin does an invalid PIN mean the old PIN that was typed.
    case FIDO_ERR_PIN_INVALID:
        return command == FidoCommand::ChangePin ? _("incorrect old PIN.") : wxString();
    case FIDO_ERR_PIN_AUTH_INVALID:
        // A reset takes no PIN: the answer has nothing to say about one there.
        switch (command) {
        case FidoCommand::SetPin: return _("PIN has already been set.");
        case FidoCommand::ChangePin: return _("incorrect old PIN.");
        case FidoCommand::Reset: return wxString();
        }
        return wxString();
    case FIDO_ERR_PIN_BLOCKED:
        return _("the PIN is blocked after too many wrong PINs. Only a reset of the "
                 "authenticator makes it usable again.");
    case FIDO_ERR_PIN_AUTH_BLOCKED:
        return _("too many wrong PINs in a row. Unplug the authenticator and plug it in again "
                 "before the next try.");
    case FIDO_ERR_PIN_POLICY_VIOLATION:
        return _("the authenticator's PIN policy does not allow this PIN.");
    // A denied operation reads as an unpressed button only for a reset.
    case FIDO_ERR_OPERATION_DENIED:
        return command == FidoCommand::Reset ? _("button was not pressed.") : wxString();
    case FIDO_ERR_USER_ACTION_TIMEOUT: return _("the authenticator was not touched in time.");
    case FIDO_ERR_NOT_ALLOWED:
        return command == FidoCommand::Reset
                   ? _("the authenticator allows a reset only in the first seconds after it is "
                       "plugged in. Unplug it, plug it in again and reset it at once.")
                   : wxString();
    case FIDO_ERR_RX: return _("the authenticator did not answer.");
    default: return wxString();
    }
}

}  // namespace

wxString FidoProgressText(FidoCommand command) {
    switch (command) {
    case FidoCommand::Reset: return _("Please wait while the authenticator is reset...");
    case FidoCommand::SetPin: return _("Please wait while the authenticator PIN is set...");
    case FidoCommand::ChangePin: return _("Please wait while the authenticator PIN is changed...");
    }
    return wxString();
}

wxString FidoOutcomeMessage(FidoCommand command, const FidoOutcome& outcome, bool* succeeded) {
    *succeeded = false;
    switch (outcome.stage) {
    // No handle gives an empty message, so the caller shows nothing.
    case FidoOutcome::Stage::NoHandle: return wxString();
    case FidoOutcome::Stage::OpenFailed: return _("Failed to open device connection.");
    case FidoOutcome::Stage::NotFido2: return _("Not a FIDO2 Authenticator.");
    case FidoOutcome::Stage::NotCompatible: return _("Not a compatible FIDO2 Authenticator.");
    case FidoOutcome::Stage::Ran: break;
    }
    if (outcome.code == FIDO_OK) {
        *succeeded = true;
        return SuccessText(command);
    }
    const wxString reason = FailureReason(command, outcome.code);
    // Example: ChangePin with FIDO_ERR_PIN_INVALID gives "PIN change failed - incorrect old PIN.";
    // SetPin with the same code has no reason and gives "PIN set failed.".
    return FailureHead(command) + (reason.empty() ? wxString(".") : " - " + reason);
}

wxString FidoDeviceName(const seams::FidoDevice& device) {
    using tneutil::LineBreaks;
    // Both parts are made showable with line breaks escaped, so a device string cannot split the
    // name over lines; with a product the result reads "Key (/dev/hidraw3)".
    const wxString path = tneutil::ShowableUtf8(device.path, LineBreaks::Escaped);
    if (device.product.empty())
        return path;
    return tneutil::ShowableUtf8(device.product, LineBreaks::Escaped) + " (" + path + ")";
}
