// What the dialogs need of the device chosen in the main window: its slot, its token's
// information and its user password. The main window implements it and hands itself to the
// dialogs that act on that device.
#pragma once

#include <p11-kit/pkcs11.h>
#include <string>

class wxWindow;

class ISelectedDevice {
public:
    // The slot of the selected device.
    virtual CK_SLOT_ID GetSelectedSlot() const = 0;
    // The information of the selected device's token as the device list last read it (all
    // zero when no device is selected).
    virtual CK_TOKEN_INFO GetSelectedTokenInfo() const = 0;
    // The user password of the selected device, asked for over `parent` unless it is known
    // already; empty (after telling the user why) when there is no password to be had.
    virtual const std::string& GetUserPassword(wxWindow* parent) = 0;
    // Forgets the password when `rv` says the token takes no login with it (LoginRefused:
    // changed elsewhere, restored, reset, the token cleared), so that no later command
    // retries it and locks the token; the device's record, and its page when that shows the
    // token, then tell the token's state after the refusal.
    virtual void ForgetRefusedPassword(CK_RV rv) = 0;
    // Whether the selected device's slot still holds the device the list shows, read from
    // the module now; to be asked right before a command changes the device. When it does
    // not, nothing may be sent: the user has been told, the password known of the device is
    // forgotten and the device list is read again.
    virtual bool ConfirmSelectedDevice() = 0;

protected:
    ~ISelectedDevice() = default;
};
