/*
 * Shows the token's objects in a tree under four class containers and runs relabel, re-ID and
 * delete commands from each object's context menu. OnInitDialog lists the selected slot through
 * ReadAllObjects, which empties the containers, reads the objects through a TokenObjects made by
 * Objects() and appends one CHSMObject row per object. A command resolves its row to an ObjectKey
 * with KeyOf and runs the change through ChangeObject, which checks the password, the device and
 * the outcome. Afterwards the row's text is rebuilt, the row is deleted, or the token is listed
 * afresh. m_slotId and m_userPin are shared by every call after the first listing.
 */
#include "objectbrowserdlg.h"

#include <vector>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/valtext.h>

#include "devicecheck.h"
#include "failuretext.h"
#include "formrows.h"
#include "hsmobject.h"
#include "messageboxes.h"
#include "programlog.h"
#include "resources.h"
#include "tneutil/utf8.h"
#include "token_objects.h"
#include "uiseams.h"

wxIMPLEMENT_CLASS(CObjectBrowserDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CObjectBrowserDlg, CDialogFrame)
    EVT_INIT_DIALOG(CObjectBrowserDlg::OnInitDialog)
    EVT_DATAVIEW_ITEM_START_EDITING(CObjectBrowserDlg::ID_TREE,
                                    CObjectBrowserDlg::OnItemStartEditing)
    EVT_DATAVIEW_ITEM_CONTEXT_MENU(CObjectBrowserDlg::ID_TREE, CObjectBrowserDlg::OnItemContextMenu)
wxEND_EVENT_TABLE()

namespace {

// Images are scaled to this square size both when loaded and in the image list, so every icon fits
// the list's slots.
constexpr int kImageSize = 24;
// Indexes of the tree's images.
enum { CERTIFICATE_IMAGE = 0, KEY_IMAGE = 1, PRIVATE_KEY_IMAGE = 2 };

// A resource image at the tree's image size; an empty one when it cannot be read.
wxBitmap TreeImage(const wxString& name) {
    // A resource that cannot be read gives a blank bitmap of the right size instead of an invalid
    // one. The image list still gets three entries, so the image indexes stay aligned.
    const wxBitmap bitmap = LoadBitmapResource(name);
    if (!bitmap.IsOk())
        return wxBitmap(kImageSize, kImageSize);
    return wxBitmap(bitmap.ConvertToImage().Rescale(kImageSize, kImageSize, wxIMAGE_QUALITY_HIGH));
}

// The tree's store, keeping each container's objects in the order the token gives them.
// The toolkit's own store declares an order of its own (which is the order of insertion
// too), and that makes the tree sort a container's items again at every insertion.
class ObjectStore : public wxDataViewTreeStore {
public:
    bool HasDefaultCompare() const override { return false; }
};

// Removes the rows under `container` one at a time. The toolkit's DeleteChildren frees every
// row before it tells GTK of the first, and GTK, moving the user's cursor off a removed row
// to the next, reads that freed row and crashes.
void RemoveRows(wxDataViewTreeCtrl& tree, const wxDataViewItem& container) {
    // Deleting from the last child back keeps the lower indexes valid. With three rows it removes
    // index 2, then 1, then 0.
    for (int row = tree.GetChildCount(container); row > 0; --row)
        tree.DeleteItem(tree.GetNthChild(container, row - 1));
}

// What a command's failure says, for the end of the browser's sentence: without a full stop of
// its own, which would make two.
wxString FailureDetail(const std::string& error) {
    // Only one trailing full stop is removed. Example: "Login failed." becomes "Login failed", so
    // a format ending in "%s." gives one stop.
    wxString detail = tneutil::DecodeUtf8(error);
    if (detail.EndsWith("."))
        detail.RemoveLast();
    return detail;
}

}  // namespace

CObjectBrowserDlg::CObjectBrowserDlg(ISelectedDevice& device, wxWindow* parent, wxWindowID id,
                                     const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style)
    : CDialogFrame(wxWS_EX_BLOCK_EVENTS, false), m_device(device) {
    Create(parent, id, caption, pos, size, style);
    // m_userPin points at the password the device holds. When the device forgets a refused
    // password, the dialog sees it emptied through this pointer without asking again.
    m_userPin = &m_device.GetUserPassword(this);
}

void CObjectBrowserDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    m_treeSizer = new wxBoxSizer(wxVERTICAL);
    column->Add(m_treeSizer, 1, wxEXPAND | wxALL, 5);
    m_treeCtrl =
        new wxDataViewTreeCtrl(this, ID_TREE, wxDefaultPosition, wxDefaultSize, wxDV_NO_HEADER);
    auto* store = new ObjectStore;
    m_treeCtrl->AssociateModel(store);
    // AssociateModel takes its own reference to the store, so DecRef drops the one from new and
    // leaves the control as the store's owner.
    store->DecRef();
    m_treeSizer->Add(m_treeCtrl, 1, wxEXPAND, 0);
    AddOkCancelRow(column);

    auto* images = new wxImageList(kImageSize, kImageSize, true);
    images->Add(TreeImage("certificate.png"));
    images->Add(TreeImage("key.png"));
    images->Add(TreeImage("private-key.png"));
    // AssignImageList hands ownership of the list to the control.
    m_treeCtrl->AssignImageList(images);

    // The root and four containers are made once here. ReadAllObjects empties only their rows,
    // never the containers themselves.
    const wxDataViewItem root = m_treeCtrl->AppendContainer(wxDataViewItem(), "HSM");
    m_privateKeysItem = m_treeCtrl->AppendContainer(root, _("Private Keys"));
    m_publicKeysItem = m_treeCtrl->AppendContainer(root, _("Public Keys"));
    m_symmetricKeysItem = m_treeCtrl->AppendContainer(root, _("Symmetric Keys"));
    m_certificatesItem = m_treeCtrl->AppendContainer(root, _("Certificates"));
}

void CObjectBrowserDlg::OnInitDialog(wxInitDialogEvent&) {
    ListObjects(m_device.GetSelectedSlot());
}

void CObjectBrowserDlg::ListObjects(CK_SLOT_ID slot) {
    std::string error;
    // Any failure is reported in one box. Objects read before the failure stay in the tree, since
    // ReadAllObjects appends them before it looks at the outcome.
    if (ReadAllObjects(slot, error) != CKR_OK)
        ShowErrorBox(this, wxString::Format(_("Failed to read HSM objects: %s"),
                                            tneutil::DecodeUtf8(error)));
}

bool CObjectBrowserDlg::PasswordAtHand(std::string& error) const {
    // An empty string counts as no password: a refused password that the device forgot reads as
    // empty here.
    if (m_userPin != nullptr && !m_userPin->empty())
        return true;
    error = _("The user password was refused.").utf8_string();
    return false;
}

TokenObjects CObjectBrowserDlg::Objects() {
    // Each call builds a fresh service. It dereferences m_userPin, so it is called only after
    // PasswordAtHand succeeded, as in ReadAllObjects and ChangeObject.
    return TokenObjects(ProgramLog(), m_slotId, *m_userPin, [this](CK_RV rv, std::string& error) {
        error = WithPasswordState(tneutil::DecodeUtf8(error), m_slotId, CKU_USER, rv).utf8_string();
        m_device.ForgetRefusedPassword(rv);
    });
}

CK_RV CObjectBrowserDlg::ReadAllObjects(CK_SLOT_ID slot, std::string& error) {
    // The slot is stored before anything else, so later commands target it even when the listing
    // below fails.
    m_slotId = slot;
    for (const wxDataViewItem& container :
         {m_privateKeysItem, m_publicKeysItem, m_symmetricKeysItem, m_certificatesItem})
        RemoveRows(*m_treeCtrl, container);
    // Without a password the containers stay empty and CKR_PIN_INCORRECT is returned without
    // touching the token.
    if (!PasswordAtHand(error)) {
        m_treeCtrl->Expand(m_privateKeysItem);
        return CKR_PIN_INCORRECT;
    }
    std::vector<ListedObject> objects;
    const ObjectOutcome outcome = Objects().ReadAllObjects(objects);
    // Objects read before a failure are still appended, so a listing cut short by a failed search
    // shows what was found.
    for (ListedObject& object : objects)
        AppendObject(object);
    switch (outcome.step) {
    // A module failure returns at once without expanding the private keys. Every other outcome
    // falls through to the expand below.
    case ObjectOutcome::kModule: error = _("Failed to initialize").utf8_string(); return outcome.rv;
    // A login failure keeps the text built by the Objects() callback, which already carries the
    // password's state.
    case ObjectOutcome::kLogin: error = outcome.error; break;
    case ObjectOutcome::kSearch:
        error = _("Failed to search the token's objects.").utf8_string();
        break;
    default: break;
    }
    m_treeCtrl->Expand(m_privateKeysItem);
    return outcome.rv;
}

void CObjectBrowserDlg::AppendObject(ListedObject& listed) {
    // Symmetric keys reuse the private-key image. An object of any class not in this table gets no
    // row.
    const struct {
        CK_OBJECT_CLASS cls;
        wxDataViewItem container;
        int image;
    } places[] = {
        {CKO_PRIVATE_KEY, m_privateKeysItem, PRIVATE_KEY_IMAGE},
        {CKO_PUBLIC_KEY, m_publicKeysItem, KEY_IMAGE},
        {CKO_CERTIFICATE, m_certificatesItem, CERTIFICATE_IMAGE},
        {CKO_SECRET_KEY, m_symmetricKeysItem, PRIVATE_KEY_IMAGE},
    };
    for (const auto& place : places) {
        if (place.cls != listed.cls)
            continue;
        ObjectRow& row = listed.row;
        // The row's strings are moved out, so `listed` no longer holds them. The tree keeps the
        // CHSMObject as the row's item data and frees it with the row.
        auto* object = new CHSMObject(listed.cls, std::move(row.id), std::move(row.label),
                                      std::move(row.keyType), std::move(listed.fingerprint));
        m_treeCtrl->AppendItem(place.container, object->ItemText(), place.image, object);
        return;
    }
}

void CObjectBrowserDlg::OnItemStartEditing(wxDataViewEvent& event) {
    // Vetoing every edit keeps text from being typed into the tree. Names change only through the
    // context-menu commands, which change the token too.
    event.Veto();
}

void CObjectBrowserDlg::OnItemContextMenu(wxDataViewEvent& event) {
    // The row under the mouse; from the keyboard, the selected one.
    const wxDataViewItem item =
        event.GetItem().IsOk() ? event.GetItem() : m_treeCtrl->GetSelection();
    // The root and the containers carry no CHSMObject, so right-clicking them opens no menu.
    if (!item.IsOk() || dynamic_cast<CHSMObject*>(m_treeCtrl->GetItemData(item)) == nullptr)
        return;
    m_treeCtrl->Select(item);
    wxMenu menu;
    menu.Append(ID_SET_LABEL, _("Set new label"));
    menu.Append(ID_SET_ID, _("Set new ID"));
    menu.Append(ID_DELETE_OBJECT, _("Delete object"));
    // Gives the chosen command's id, or wxID_NONE when the menu is dismissed.
    const int chosen = seams::chooseFromMenu(*this, menu);
    if (chosen != wxID_NONE)
        RunObjectCommand(item, chosen);
}

CHSMObject* CObjectBrowserDlg::ObjectOf(const wxDataViewItem& item) const {
    return dynamic_cast<CHSMObject*>(m_treeCtrl->GetItemData(item));
}

std::vector<wxDataViewItem> CObjectBrowserDlg::RowsNamed(const wxDataViewItem& item,
                                                         const std::string& id,
                                                         const std::string& label) const {
    // `item` must be an object row. Every child of a class container comes from AppendObject, so
    // each ObjectOf here is non-null.
    const CK_OBJECT_CLASS cls = ObjectOf(item)->m_objectClass;
    wxDataViewItemArray siblings;
    m_treeCtrl->GetStore()->GetChildren(m_treeCtrl->GetItemParent(item), siblings);
    std::vector<wxDataViewItem> rows;
    for (const wxDataViewItem& sibling : siblings) {
        const CHSMObject* object = ObjectOf(sibling);
        // The match is on class, ID and label bytes. The item itself is included when `id` and
        // `label` are its own.
        if (object->m_objectClass == cls && object->m_id == id && object->m_label == label)
            rows.push_back(sibling);
    }
    return rows;
}

ObjectKey CObjectBrowserDlg::KeyOf(const wxDataViewItem& item) const {
    const CHSMObject* object = ObjectOf(item);
    // Example: three rows share class, ID and label, and `item` is the second. rows gets all three
    // in tree order and chosen is 1, so KeyOfRow can pick out that object among the alike ones.
    const std::vector<wxDataViewItem> namesakes = RowsNamed(item, object->m_id, object->m_label);
    std::vector<ObjectKey> rows;
    size_t chosen = 0;
    for (const wxDataViewItem& row : namesakes) {
        const CHSMObject* listed = ObjectOf(row);
        if (row == item)
            chosen = rows.size();
        rows.push_back(
            {listed->m_objectClass, listed->m_id, listed->m_label, listed->m_fingerprint});
    }
    return KeyOfRow(rows, chosen);
}

void CObjectBrowserDlg::RunObjectCommand(const wxDataViewItem& item, int command) {
    CHSMObject* object = ObjectOf(item);
    if (object == nullptr)
        return;
    // The key is built from the rows before any prompt and before the change alters the object's
    // fields.
    const ObjectKey key = KeyOf(item);
    std::string error;
    wxString entry;
    switch (command) {
    case ID_SET_LABEL: {
        // wxFILTER_EMPTY | wxFILTER_ASCII refuses an empty label and non-ASCII characters, so the
        // UTF-8 label is plain ASCII.
        if (!AskText(this, _("Please enter the new label of the object"), _("New object label"),
                     wxFILTER_EMPTY | wxFILTER_ASCII, entry))
            return;
        const std::string label = entry.utf8_string();
        // When Rename returns false the item may be gone, because the token was listed afresh, so
        // the function leaves without touching it.
        if (!Rename(
                item, object->m_id, label, wxTRANSLATE("Failed to set label."),
                [&](TokenObjects& objects) { return objects.SetObjectLabel(key, label); }, error))
            return;
        break;
    }
    case ID_SET_ID: {
        if (!AskText(this, _("Please enter the new ID of the object"), _("New object ID"),
                     kObjectIdRule, entry))
            return;
        const std::string id = entry.utf8_string();
        if (!Rename(
                item, id, object->m_label, wxTRANSLATE("Failed to set ID."),
                [&](TokenObjects& objects) { return objects.SetObjectId(key, id); }, error))
            return;
        break;
    }
    case ID_DELETE_OBJECT:
        // An object with an empty ID is refused before any prompt.
        if (object->m_id.empty()) {
            ShowErrorBox(this, _("Cannot delete this object, the ID is not set."));
            return;
        }
        if (!AskBeforeDestroying(this,
                                 _("Delete this object permanently. Are you sure?") + "\n\n" +
                                     object->Description(),
                                 _("Confirm delete")))
            return;
        if (!ChangeObject(
                wxTRANSLATE("Failed to delete object"),
                [&](TokenObjects& objects) { return objects.DeleteObject(key); }, error))
            return;
        // An empty error means the delete succeeded, so the row and its object go. Otherwise the
        // code falls to the shared report below and the row stays.
        if (error.empty()) {
            m_treeCtrl->DeleteItem(item);  // and its CHSMObject
            return;
        }
        break;
    default: return;
    }
    // Reached after a rename that kept its item. Success redraws the text from the updated
    // CHSMObject; failure leaves the row as it was and shows the error.
    if (error.empty())
        m_treeCtrl->SetItemText(item, object->ItemText());
    else
        ShowErrorBox(this,
                     wxString::Format(_("Failed to process request: %s."), FailureDetail(error)));
}

bool CObjectBrowserDlg::Rename(const wxDataViewItem& item, const std::string& id,
                               const std::string& label, const char* failure,
                               const std::function<ObjectOutcome(TokenObjects&)>& change,
                               std::string& error) {
    CHSMObject* object = ObjectOf(item);
    // Rows alike after the change need what tells their objects apart, which a listing reads.
    const bool joins =
        (id != object->m_id || label != object->m_label) && !RowsNamed(item, id, label).empty();
    if (!ChangeObject(failure, change, error))
        return false;
    // True with a non-empty error means the change failed but the item is still there, so the
    // caller reports the failure.
    if (!error.empty())
        return true;
    if (joins) {
        // Alike rows need the fingerprints that only a listing reads, so the tree is rebuilt.
        // False tells the caller that the item is gone.
        ListObjects(m_slotId);
        return false;
    }
    // The fields change only after the token accepted the change, so the CHSMObject and its
    // ItemText keep matching the token.
    object->m_id = id;
    object->m_label = label;
    return true;
}

bool CObjectBrowserDlg::ChangeObject(const char* failure,
                                     const std::function<ObjectOutcome(TokenObjects&)>& change,
                                     std::string& error) {
    // True with `error` set makes the caller report the missing password like any failure, without
    // touching the device.
    if (!PasswordAtHand(error))
        return true;
    if (!m_device.ConfirmSelectedDevice()) {
        // A replaced device closes the dialog with kDeviceReplaced, and false stops the caller
        // from using the item further.
        EndModal(kDeviceReplaced);
        return false;
    }
    TokenObjects objects = Objects();
    const ObjectOutcome outcome = change(objects);
    // Each step maps to one error text or none. Only kChanged returns false, after relisting,
    // because the rows no longer match the token.
    switch (outcome.step) {
    case ObjectOutcome::kDone: break;
    case ObjectOutcome::kModule: error = _("Failed to initialize").utf8_string(); break;
    case ObjectOutcome::kLogin:
    case ObjectOutcome::kIdTaken: error = outcome.error; break;
    case ObjectOutcome::kSearch:
    case ObjectOutcome::kNotFound: error = _("Failed to find object").utf8_string(); break;
    case ObjectOutcome::kChanged:
        ShowErrorBox(this, wxString::Format(_("Failed to process request: %s."),
                                            _("The objects on the token have changed since "
                                              "they were listed, so the list is read again")));
        ListObjects(m_slotId);
        return false;
    // `failure` is a literal only marked by wxTRANSLATE, so it is translated here, when it is
    // shown.
    case ObjectOutcome::kChange: error = wxGetTranslation(failure).utf8_string(); break;
    }
    return true;
}
