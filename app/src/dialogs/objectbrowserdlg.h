// The token's objects in a tree grouped by class (private keys, public keys, symmetric keys,
// certificates), with a context menu on each object to give it a new label or ID or to
// delete it. The browser does its token work itself, each task in its own module bracket
// and logged-in session.
//
// Every object item carries a CHSMObject with the object's class, ID and label bytes. A
// command finds its object again by exactly those and acts only when one object matches,
// so it never changes another object; the item's text is then rebuilt from the fields.
#pragma once

#include <functional>
#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/dataview.h>

#include "cryptoki_bracket.h"
#include "dialogframe.h"

class CHSMObject;
class CryptoUtils;
class wxBoxSizer;

class CObjectBrowserDlg : public CDialogFrame {
public:
    enum {
        ID_TREE = 10100,
        ID_DELETE_OBJECT = 6000,
        ID_SET_LABEL = 6001,
        ID_SET_ID = 6002,
    };

    // The dialog keeps the size its caller gives.
    CObjectBrowserDlg() : CDialogFrame(wxWS_EX_BLOCK_EVENTS, false) {}
    CObjectBrowserDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                      const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxSize(450, 400),
                      long style = kClosableDialogStyle);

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
    // Set by the caller before ShowModal; not owned.
    CryptoUtils* m_cryptoUtils = nullptr;
    CK_SLOT_ID m_slotId = 0;                  // the token to list
    const std::string* m_userPin = nullptr;   // the user password (UTF-8)
    // Told the code of every session or login that fails, so that a refused password can
    // be forgotten (which empties *m_userPin: the browser then stops logging in).
    std::function<void(CK_RV)> m_onLoginFailed;

protected:
    void CreateControls() override;

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnItemStartEditing(wxDataViewEvent& event);
    // Offers the object commands for the object the user right-clicked.
    void OnItemContextMenu(wxDataViewEvent& event);

    // Opens a logged-in session on m_slotId with `flags`.
    CK_RV OpenSession(TokenSession& session, CK_FLAGS flags, std::string& error);
    // Lists the objects of `cls` under `container`.
    CK_RV ReadObjects(std::string& error, const TokenSession& session,
                      const wxDataViewItem& container, CK_OBJECT_CLASS cls);
    // Finds `object` on the token and applies `change` to it, in a read-write session;
    // `error` receives what went wrong (`failure` when the change itself failed).
    void ChangeObject(const CHSMObject& object, const char* failure,
                      const std::function<CK_RV(const CK_SESSION_HANDLE*, CK_OBJECT_HANDLE)>& change,
                      std::string& error);

    wxDECLARE_DYNAMIC_CLASS(CObjectBrowserDlg);
    wxDECLARE_EVENT_TABLE();
};
