#include "objectbrowserdlg.h"

#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/valtext.h>

#include "cryptoutils.h"
#include "failuretext.h"
#include "formrows.h"
#include "hsmobject.h"
#include "messageboxes.h"
#include "resources.h"
#include "tneutil/utf8.h"
#include "uiseams.h"

wxIMPLEMENT_DYNAMIC_CLASS(CObjectBrowserDlg, CDialogFrame);

// clang-format off
wxBEGIN_EVENT_TABLE(CObjectBrowserDlg, CDialogFrame)
    EVT_INIT_DIALOG(CObjectBrowserDlg::OnInitDialog)
    EVT_DATAVIEW_ITEM_START_EDITING(CObjectBrowserDlg::ID_TREE,
                                    CObjectBrowserDlg::OnItemStartEditing)
    EVT_DATAVIEW_ITEM_CONTEXT_MENU(CObjectBrowserDlg::ID_TREE,
                                   CObjectBrowserDlg::OnItemContextMenu)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

constexpr int kImageSize = 24;
// Indexes of the tree's images.
enum { CERTIFICATE_IMAGE = 0, KEY_IMAGE = 1, PRIVATE_KEY_IMAGE = 2 };

// A resource image at the tree's image size; an empty one when it cannot be read.
wxBitmap TreeImage(const wxString& name) {
    const wxBitmap bitmap = LoadBitmapResource(name);
    if (!bitmap.IsOk())
        return wxBitmap(kImageSize, kImageSize);
    return wxBitmap(
        bitmap.ConvertToImage().Rescale(kImageSize, kImageSize, wxIMAGE_QUALITY_HIGH));
}

// The tree's store, keeping each container's objects in the order the token gives them.
// The toolkit's own store declares an order of its own (which is the order of insertion
// too), and that makes the tree sort a container's items again at every insertion.
class ObjectStore : public wxDataViewTreeStore {
public:
    bool HasDefaultCompare() const override { return false; }
};

}  // namespace

CObjectBrowserDlg::CObjectBrowserDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                     const wxPoint& pos, const wxSize& size, long style)
    : CObjectBrowserDlg() {
    Create(parent, id, caption, pos, size, style);
}

void CObjectBrowserDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    m_treeSizer = new wxBoxSizer(wxVERTICAL);
    column->Add(m_treeSizer, 1, wxEXPAND | wxALL, 5);
    m_treeCtrl = new wxDataViewTreeCtrl(this, ID_TREE, wxDefaultPosition, wxDefaultSize,
                                        wxDV_NO_HEADER);
    auto* store = new ObjectStore;
    m_treeCtrl->AssociateModel(store);
    store->DecRef();
    m_treeSizer->Add(m_treeCtrl, 1, wxEXPAND, 0);
    AddOkCancelRow(column);

    auto* images = new wxImageList(kImageSize, kImageSize, true);
    images->Add(TreeImage("certificate.png"));
    images->Add(TreeImage("key.png"));
    images->Add(TreeImage("private-key.png"));
    m_treeCtrl->AssignImageList(images);

    const wxDataViewItem root = m_treeCtrl->AppendContainer(wxDataViewItem(), "HSM");
    m_privateKeysItem = m_treeCtrl->AppendContainer(root, _("Private Keys"));
    m_publicKeysItem = m_treeCtrl->AppendContainer(root, _("Public Keys"));
    m_symmetricKeysItem = m_treeCtrl->AppendContainer(root, _("Symmetric Keys"));
    m_certificatesItem = m_treeCtrl->AppendContainer(root, _("Certificates"));
}

void CObjectBrowserDlg::OnInitDialog(wxInitDialogEvent&) {
    std::string error;
    if (ReadAllObjects(m_slotId, error) != CKR_OK)
        ShowErrorBox(this, wxString::Format(_("Failed to read HSM objects: %s"),
                                            tneutil::DecodeUtf8(error)));
}

CK_RV CObjectBrowserDlg::OpenSession(TokenSession& session, CK_FLAGS flags, std::string& error) {
    if (m_userPin == nullptr || m_userPin->empty()) {
        // Empty once the token refused it and it was forgotten: logging in with nothing
        // would only count as another wrong attempt.
        error = _("The user password was refused.").utf8_string();
        return CKR_PIN_INCORRECT;
    }
    const CK_RV rv =
        m_cryptoUtils->OpenSession(session, error, m_slotId, *m_userPin, CKU_USER, flags);
    if (rv == CKR_OK)
        return rv;
    error = WithPasswordState(tneutil::DecodeUtf8(error), m_slotId, CKU_USER, rv).utf8_string();
    if (m_onLoginFailed)
        m_onLoginFailed(rv);
    return rv;
}

CK_RV CObjectBrowserDlg::ReadAllObjects(CK_SLOT_ID slot, std::string& error) {
    m_slotId = slot;
    CK_RV rv;
    {
        CryptokiBracket module;
        if (!module.ok()) {
            error = _("Failed to initialize").utf8_string();
            return module.result();
        }
        TokenSession session;
        SessionBracket closeSession(session);
        rv = OpenSession(session, CKF_SERIAL_SESSION, error);
        const struct {
            wxDataViewItem container;
            CK_OBJECT_CLASS cls;
        } lists[] = {
            {m_privateKeysItem, CKO_PRIVATE_KEY},
            {m_publicKeysItem, CKO_PUBLIC_KEY},
            {m_certificatesItem, CKO_CERTIFICATE},
            {m_symmetricKeysItem, CKO_SECRET_KEY},
        };
        for (const auto& list : lists) {
            if (rv != CKR_OK)
                break;
            rv = ReadObjects(error, session, list.container, list.cls);
        }
    }
    m_treeCtrl->Expand(m_privateKeysItem);
    return rv;
}

CK_RV CObjectBrowserDlg::ReadObjects(std::string& error, const TokenSession& session,
                                     const wxDataViewItem& container, CK_OBJECT_CLASS cls) {
    std::vector<CK_OBJECT_HANDLE> handles;
    const CK_RV rv = m_cryptoUtils->FindAllObjectsByClass(&session.handle, cls, handles);
    if (rv != CKR_OK) {
        error = _("Failed to search the token's objects.").utf8_string();
        return rv;
    }
    unsigned fields = ObjectRow::kId | ObjectRow::kLabel;
    if (cls != CKO_CERTIFICATE)
        fields |= ObjectRow::kKeyType;
    const int image = cls == CKO_CERTIFICATE ? CERTIFICATE_IMAGE
                      : cls == CKO_PUBLIC_KEY ? KEY_IMAGE
                                              : PRIVATE_KEY_IMAGE;
    for (CK_OBJECT_HANDLE handle : handles) {
        ObjectRow row;
        // An object whose ID or label cannot be read is left out; a key type that cannot
        // be read is shown as empty.
        if (m_cryptoUtils->ReadObjectRow(session.handle, handle, fields, row) != CKR_OK ||
            !row.hasId || !row.hasLabel)
            continue;
        auto* object = new CHSMObject(cls, std::move(row.id), std::move(row.label),
                                      std::move(row.keyType));
        m_treeCtrl->AppendItem(container, object->ItemText(), image, object);
    }
    return CKR_OK;
}

void CObjectBrowserDlg::OnItemStartEditing(wxDataViewEvent& event) {
    event.Veto();
}

void CObjectBrowserDlg::OnItemContextMenu(wxDataViewEvent& event) {
    // The row under the mouse; from the keyboard, the selected one.
    const wxDataViewItem item =
        event.GetItem().IsOk() ? event.GetItem() : m_treeCtrl->GetSelection();
    if (!item.IsOk() || dynamic_cast<CHSMObject*>(m_treeCtrl->GetItemData(item)) == nullptr)
        return;
    m_treeCtrl->Select(item);
    wxMenu menu;
    menu.Append(ID_SET_LABEL, _("Set new label"));
    menu.Append(ID_SET_ID, _("Set new ID"));
    menu.Append(ID_DELETE_OBJECT, _("Delete object"));
    const int chosen = seams::chooseFromMenu(*this, menu);
    if (chosen != wxID_NONE)
        RunObjectCommand(item, chosen);
}

void CObjectBrowserDlg::RunObjectCommand(const wxDataViewItem& item, int command) {
    auto* object = dynamic_cast<CHSMObject*>(m_treeCtrl->GetItemData(item));
    if (object == nullptr)
        return;
    std::string error;
    wxString entry;
    switch (command) {
    case ID_SET_LABEL: {
        if (!AskText(this, _("Please enter the new label of the object"), _("New object label"),
                     wxFILTER_EMPTY | wxFILTER_ASCII, entry))
            return;
        const std::string label = entry.utf8_string();
        ChangeObject(*object, wxTRANSLATE("Failed to set label."),
                     [this, &label](const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE handle) {
                         return m_cryptoUtils->SetObjectLabel(session, handle, label);
                     },
                     error);
        if (error.empty())
            object->m_label = label;
        break;
    }
    case ID_SET_ID: {
        if (!AskText(this, _("Please enter the new ID of the object"), _("New object ID"),
                     kObjectIdRule, entry))
            return;
        const std::string id = entry.utf8_string();
        ChangeObject(*object, wxTRANSLATE("Failed to set ID."),
                     [this, &id](const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE handle) {
                         return m_cryptoUtils->SetObjectId(
                             session, handle, std::vector<unsigned char>(id.begin(), id.end()));
                     },
                     error);
        if (error.empty())
            object->m_id = id;
        break;
    }
    case ID_DELETE_OBJECT:
        if (object->m_id.empty()) {
            ShowErrorBox(this, _("Cannot delete this object, the ID is not set."));
            return;
        }
        if (!AskBeforeDestroying(this,
                                 _("Delete this object permanently. Are you sure?") + "\n\n" +
                                     object->Description(),
                                 _("Confirm delete")))
            return;
        ChangeObject(*object, wxTRANSLATE("Failed to delete object"),
                     [this](const CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE handle) {
                         return m_cryptoUtils->DestroyObject(session, handle);
                     },
                     error);
        if (error.empty()) {
            m_treeCtrl->DeleteItem(item);  // and its CHSMObject
            return;
        }
        break;
    default:
        return;
    }
    if (error.empty())
        m_treeCtrl->SetItemText(item, object->ItemText());
    else
        ShowErrorBox(this, wxString::Format(_("Failed to process request: %s."),
                                            tneutil::DecodeUtf8(error)));
}

void CObjectBrowserDlg::ChangeObject(
    const CHSMObject& object, const char* failure,
    const std::function<CK_RV(const CK_SESSION_HANDLE*, CK_OBJECT_HANDLE)>& change,
    std::string& error) {
    CryptokiBracket module;
    if (!module.ok()) {
        error = _("Failed to initialize").utf8_string();
        return;
    }
    TokenSession session;
    SessionBracket closeSession(session);
    if (OpenSession(session, CKF_SERIAL_SESSION | CKF_RW_SESSION, error) != CKR_OK)
        return;
    CK_OBJECT_HANDLE found[2];
    CK_ULONG count = 2;
    const CK_RV rv = m_cryptoUtils->FindObjectsByIdAndLabel(
        &session.handle, object.m_objectClass, found, &count, object.m_id, object.m_label);
    if (rv != CKR_OK || count == 0)
        error = _("Failed to find object").utf8_string();
    else if (count > 1)
        error = _("Several objects have this ID and label, the object cannot be told apart")
                    .utf8_string();
    else if (change(&session.handle, found[0]) != CKR_OK)
        error = wxGetTranslation(failure).utf8_string();
}
