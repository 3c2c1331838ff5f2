// The token's objects in a tree grouped by class (private keys, public keys, symmetric keys,
// certificates), with a context menu on each object to give it a new label or ID or to
// delete it. The objects service does the token work, each task in its own module hold and
// logged-in session; the selected device gives the slot and the user password.
//
// Every object item carries a CHSMObject with the object's class, ID and label bytes. A
// command finds its object again by exactly those and acts only when one object matches,
// so it never changes another object; the item's text is then rebuilt from the fields.
#pragma once

#include <functional>
#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/dataview.h>

#include "dialogframe.h"
#include "selecteddevice.h"

class CHSMObject;
class TokenObjects;
class wxBoxSizer;
struct ListedObject;
struct ObjectOutcome;

class CObjectBrowserDlg : public CDialogFrame {
public:
    enum {
        ID_TREE = 10100,
        ID_DELETE_OBJECT = 6000,
        ID_SET_LABEL = 6001,
        ID_SET_ID = 6002,
    };

    // The dialog keeps the size its caller gives. It takes the user password of `device`
    // as it is built.
    CObjectBrowserDlg(ISelectedDevice& device, wxWindow* parent, wxWindowID id,
                      const wxString& caption, const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxSize(450, 400), long style = kClosableDialogStyle);

    // Lists the objects of the token in `slot` under the four containers (kept in m_slotId
    // for the commands): CKR_OK, or the code of the first failure with `error` saying why.
    CK_RV ReadAllObjects(CK_SLOT_ID slot, std::string& error);
    // Runs the command ID_SET_LABEL, ID_SET_ID or ID_DELETE_OBJECT on the object of `item`,
    // asking the user what it needs and reporting a failure.
    void RunObjectCommand(const wxDataViewItem& item, int command);

    wxBoxSizer* m_treeSizer = nullptr;
    wxDataViewTreeCtrl* m_treeCtrl = nullptr;
    wxDataViewItem m_privateKeysItem;
    wxDataViewItem m_publicKeysItem;
    wxDataViewItem m_symmetricKeysItem;
    wxDataViewItem m_certificatesItem;

protected:
    void CreateControls() override;

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnItemStartEditing(wxDataViewEvent& event);
    // Offers the object commands for the object the user right-clicked.
    void OnItemContextMenu(wxDataViewEvent& event);

    // False, with `error` saying so, once the token refused the password and it was
    // forgotten: logging in with nothing would only count as another wrong attempt.
    bool PasswordAtHand(std::string& error) const;
    // The objects service on m_slotId with the user password; a session or login that
    // fails adds the password's state to its text and lets the device forget a refused
    // password, while the token is still open.
    TokenObjects Objects();
    // Appends `object` under its class's container.
    void AppendObject(ListedObject& object);
    // Runs `change` through the objects service; `error` receives what went wrong (`failure`
    // when the change itself failed).
    void ChangeObject(const char* failure,
                      const std::function<ObjectOutcome(TokenObjects&)>& change,
                      std::string& error);

    ISelectedDevice& m_device;
    CK_SLOT_ID m_slotId = 0;  // the listed token, for the commands
    // The user password (UTF-8) as the device holds it: emptied when the token refused it
    // and it was forgotten.
    const std::string* m_userPin = nullptr;

    wxDECLARE_CLASS(CObjectBrowserDlg);
    wxDECLARE_EVENT_TABLE();
};
