// Backup domains: a backup restores only to a device of the same domain. The dialog creates
// a new domain on the one attached device, or joins a new device to the domain of the one
// attached, through the maker's server, which drives the device and may ask the user a
// question on the way. Each button does its whole work while the dialog stays open, the
// server's part off the window thread under the progress dialog; that part is not offered to
// stop, which could leave a device half-done.
#pragma once

#include <string>

#include "dialogframe.h"
#include "serverjobs.h"

class CBackupDomainDlg : public CDialogFrame {
public:
    enum { ID_JOIN_DOMAIN = 10001, ID_CREATE_DOMAIN = 10002, ID_HELP_TEXT = 10003 };

    CBackupDomainDlg() = default;
    CBackupDomainDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                     long style = kClosableDialogStyle);

    // The serial number of the one attached device; "" after telling the user that there is
    // none or more than one.
    std::string GetDeviceSerial();

protected:
    void CreateControls() override;

private:
    void OnJoinDomainButtonClick(wxCommandEvent& event);
    void OnCreateDomainButtonClick(wxCommandEvent& event);
    // The attached device's serial when the maker's module is in use and exactly one device
    // is attached; "" after telling the user why not.
    std::string ChooseDevice();
    // Answers the server's question of a join and reports the outcome.
    void AnswerJoinPrompt(const DomainJoin& join);

    wxDECLARE_DYNAMIC_CLASS(CBackupDomainDlg);
    wxDECLARE_EVENT_TABLE();
};
