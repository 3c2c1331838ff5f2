// The check in front of every command that changes a device: the slot still holds the
// device the user chose and the question named. The module hands a slot to the next token
// plugged in, so a device swapped between the listing and the command would otherwise
// receive what was meant for the one shown.
#pragma once

#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/defs.h>

class wxString;
class wxWindow;

// What a dialog ends with when it found its device replaced: its caller reads the device
// list again.
constexpr int kDeviceReplaced = wxID_ABORT;

// Tells the user over `parent` that the device named by `deviceLine` (DeviceLine) is no
// longer the one in its place, that nothing was sent to it and that the device list is read
// again.
void ShowDeviceReplaced(wxWindow* parent, const wxString& deviceLine);

// Whether `slot` still holds the token `shown` describes (its serial number); when it does
// not, the user has been told (ShowDeviceReplaced).
bool ConfirmDevice(wxWindow* parent, CK_SLOT_ID slot, const CK_TOKEN_INFO& shown);

// Whether the one attached device is still the one with serial number `serial` (UTF-8), for
// the commands that reach a device by its serial number; when it is not, the user has been
// told.
bool ConfirmAttachedDevice(wxWindow* parent, const std::string& serial);
