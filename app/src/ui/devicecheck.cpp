/*
 * Both checks read the device state again just before a command. On a mismatch they log a warning
 * and show the shared error box through ShowDeviceReplaced. ConfirmDevice compares a slot's token
 * by serial number, and ConfirmAttachedDevice compares the serial of the single attached device.
 */
#include "devicecheck.h"

#include <vector>
#include <wx/log.h>
#include <wx/string.h>
#include <wx/translation.h>

#include "device_admin.h"
#include "messageboxes.h"
#include "programlog.h"
#include "tneutil/utf8.h"
#include "token_fields.h"
#include "tokentext.h"

void ShowDeviceReplaced(wxWindow* parent, const wxString& deviceLine) {
    wxLogWarning("The device in its slot changed, nothing sent: %s", deviceLine);
    ShowErrorBox(parent, _("The device is no longer the one shown: another device, or none, has "
                           "taken its place.\nNothing was sent to the device. The device list "
                           "is read again.") +
                             "\n\n" + deviceLine);
}

bool ConfirmDevice(wxWindow* parent, CK_SLOT_ID slot, const CK_TOKEN_INFO& shown) {
    if (DeviceAdmin(ProgramLog()).ConfirmToken(slot, TokenSerial(shown)))
        return true;
    ShowDeviceReplaced(parent, DeviceLine(shown));
    return false;
}

bool ConfirmAttachedDevice(wxWindow* parent, const std::string& serial) {
    const std::vector<std::string> attached =
        DeviceAdmin::AttachedDevices(DeviceAdmin::ReleaseNull::No);
    // Zero or several attached devices count as replaced too, even when one of them has this
    // serial.
    if (attached.size() == 1 && attached.front() == serial)
        return true;
    ShowDeviceReplaced(parent, DeviceLine(tneutil::DecodeUtf8(serial), wxEmptyString));
    return false;
}
