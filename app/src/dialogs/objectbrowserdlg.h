// The token's objects in a tree grouped by class (private keys, public keys, symmetric keys,
// certificates), with a context menu on each object to give it a new label or ID or to
// delete it. The objects service does the token work, each task in its own module hold and
// logged-in session; the selected device gives the slot and the user password.
//
// Every object item carries a CHSMObject with the object's class, ID and label bytes, and a
// fingerprint when other objects of its class share its ID and label. A command finds its
// object again by those fields and, among rows alike in all of them, by its place; when the
// token no longer holds the objects the rows show, it refuses and lists the token afresh,
// so it never changes another object. The item's text is then rebuilt from the fields; a
// new label or ID that makes the row alike to others lists the token afresh instead.
#pragma once

#include <functional>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>
#include <wx/dataview.h>

#include "dialogframe.h"
#include "selecteddevice.h"

class CHSMObject;
class TokenObjects;
class wxBoxSizer;
struct ListedObject;
struct ObjectKey;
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

    // Lists the objects of the token in `slot` under the four containers, in place of those
    // listed before (the slot kept in m_slotId for the commands): CKR_OK, or the code of the
    // first failure with `error` saying why.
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
    // Lists the objects of the token in `slot` in place of those listed, telling the user
    // when that fails.
    void ListObjects(CK_SLOT_ID slot);
    // Appends `object` under its class's container.
    void AppendObject(ListedObject& object);
    // The object of `item`; null for the root and the containers.
    CHSMObject* ObjectOf(const wxDataViewItem& item) const;
    // The rows beside `item` (itself too, when it matches) whose object has the class of
    // item's and this ID and label.
    std::vector<wxDataViewItem> RowsNamed(const wxDataViewItem& item, const std::string& id,
                                          const std::string& label) const;
    // What finds the object of `item` on the token, from the rows as they stand.
    ObjectKey KeyOf(const wxDataViewItem& item) const;
    // Runs `change` through the objects service; `error` receives what went wrong (`failure`
    // when the change itself failed). False when the token had changed since the listing:
    // the user has been told and the token listed afresh, so the command's item is gone.
    bool ChangeObject(const char* failure,
                      const std::function<ObjectOutcome(TokenObjects&)>& change,
                      std::string& error);
    // ChangeObject for a `change` that gives the object of `item` the ID `id` and the label
    // `label`, then kept in its CHSMObject. When other rows have them, the token is listed
    // afresh instead, to tell the objects alike apart, and the result is false: the
    // command's item is gone.
    bool Rename(const wxDataViewItem& item, const std::string& id, const std::string& label,
                const char* failure, const std::function<ObjectOutcome(TokenObjects&)>& change,
                std::string& error);

    ISelectedDevice& m_device;
    CK_SLOT_ID m_slotId = 0;  // the listed token, for the commands
    // The user password (UTF-8) as the device holds it: emptied when the token refused it
    // and it was forgotten.
    const std::string* m_userPin = nullptr;

    wxDECLARE_CLASS(CObjectBrowserDlg);
    wxDECLARE_EVENT_TABLE();
};
