// The object browser against the simulated device: the tree it lists, and the object
// commands, which must act on exactly the object the user chose and leave every other
// object as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include "dialog_script.h"
#include "hsmobject.h"
#include "main_window_helpers.h"
#include "objectbrowserdlg.h"
#include "qorv.h"
#include "swapped_functions.h"
#include "token_view.h"
#include "uiseams.h"

namespace {

using qorvtest::SimDevice;
using qorvtest::TokenView;

const char* const kSerial = "QV00000000000001";

// The browser as the browse command sets it up, with the token listed. It stands for the
// selected device: the password is known, and a failed login empties it.
class Browser : private ISelectedDevice {
public:
    explicit Browser(const SimDevice& sim, std::string pin = "userpass1")
        : m_slot(sim.slotOf(kSerial)), m_pin(std::move(pin)),
          dialog(*this, nullptr, 10000, "Object browser") {
        std::string error;
        listed = dialog.ReadAllObjects(m_slot, error);
        listError = error;
    }

    // The texts under a container, in order.
    std::vector<std::string> Texts(const wxDataViewItem& container) const {
        std::vector<std::string> texts;
        for (int i = 0; i < dialog.m_treeCtrl->GetChildCount(container); ++i)
            texts.push_back(dialog.m_treeCtrl->GetItemText(Child(container, i)).utf8_string());
        return texts;
    }
    wxDataViewItem Child(const wxDataViewItem& container, int i) const {
        return dialog.m_treeCtrl->GetNthChild(container, i);
    }
    // The item whose text is `text` under `container`.
    wxDataViewItem Item(const wxDataViewItem& container, const std::string& text) const {
        for (int i = 0; i < dialog.m_treeCtrl->GetChildCount(container); ++i)
            if (dialog.m_treeCtrl->GetItemText(Child(container, i)).utf8_string() == text)
                return Child(container, i);
        ADD_FAILURE() << "no item " << text;
        return wxDataViewItem();
    }
    // Clicks `item` with the mouse, as the user does before a right click: the row under
    // the cursor is selected and holds the tree's cursor.
    void Click(const wxDataViewItem& item) {
        wxDataViewTreeCtrl& tree = *dialog.m_treeCtrl;
        ASSERT_TRUE(HandleScreenEventsUntil([&] {
            return tree.IsShownOnScreen() && !tree.GetItemRect(item).IsEmpty();
        })) << "the row is not on the screen";
        const wxRect row = tree.GetItemRect(item);
        wxUIActionSimulator user;
        user.MouseMove(tree.GetMainWindow()->ClientToScreen(row.GetPosition() + row.GetSize() / 2));
        user.MouseClick();
        ASSERT_TRUE(HandleScreenEventsUntil([&] { return tree.GetCurrentItem() == item; }))
            << "the click missed the row";
    }
    // Right-clicks `item` and chooses `command` from the menu (wxID_NONE: none), while
    // another row may be selected; the menu's entries are recorded.
    void RightClick(const wxDataViewItem& item, int command) {
        const auto real = seams::chooseFromMenu;
        seams::chooseFromMenu = [this, command](wxWindow&, wxMenu& menu) {
            menuShown = true;
            menuEntries.clear();
            for (const wxMenuItem* entry : menu.GetMenuItems())
                menuEntries.push_back(entry->GetItemLabelText().utf8_string());
            return command;
        };
        wxDataViewEvent event(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, dialog.m_treeCtrl, item);
        dialog.m_treeCtrl->ProcessWindowEvent(event);
        seams::chooseFromMenu = real;
    }

private:
    // Lets the shown dialog take what the X server sends until `done` holds; false when it
    // never did.
    template <class Condition>
    static bool HandleScreenEventsUntil(Condition done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            wxYield();
            wxMilliSleep(2);
        }
        return true;
    }

    CK_SLOT_ID GetSelectedSlot() const override { return m_slot; }
    CK_TOKEN_INFO GetSelectedTokenInfo() const override { return {}; }
    const std::string& GetUserPassword(wxWindow*) override { return m_pin; }
    void ForgetRefusedPassword(CK_RV rv) override {
        refusals.push_back(rv);
        m_pin.clear();
    }
    bool ConfirmSelectedDevice() override { return true; }

    CK_SLOT_ID m_slot;
    std::string m_pin;

public:
    CObjectBrowserDlg dialog;
    CK_RV listed = CKR_OK;
    std::string listError;
    std::vector<CK_RV> refusals;
    bool menuShown = false;
    std::vector<std::string> menuEntries;
};

// A secret key value that tells test object `i` apart, and back.
std::string Marker(size_t i) {
    std::string value(20, 'v');
    value[0] = static_cast<char>('0' + i);
    return value;
}
size_t MarkerIndex(const std::string& value) {
    return value.empty() ? 99 : static_cast<size_t>(value[0] - '0');
}

// Leaves the token's secret keys to these (ID, label) pairs, marked in their order.
void OnlySecrets(const SimDevice& sim, const std::vector<std::pair<std::string, std::string>>& keys) {
    TokenView token(sim);
    for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY))
        token.Destroy(h);
    for (size_t i = 0; i < keys.size(); ++i)
        token.CreateSecret(keys[i].first, keys[i].second, CKK_GENERIC_SECRET, Marker(i));
}

// The marker of the object that `row`, one of rows alike, stands for: the one whose
// fingerprint it holds; 99 when no object has it.
size_t MarkerOfRow(const Browser& b, const SimDevice& sim, const wxDataViewItem& row) {
    const auto* object = dynamic_cast<CHSMObject*>(b.dialog.m_treeCtrl->GetItemData(row));
    TokenView token(sim);
    for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY))
        if (token.Fingerprint(h) == object->m_fingerprint)
            return MarkerIndex(token.Bytes(h, CKA_VALUE));
    return 99;
}

// While it lives, the module in use fails every read of a fingerprint: the reads that ask
// for CKA_SIGN, which a row of the listing never asks for.
class FingerprintsUnreadable {
    static CK_RV Read(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* t,
                      CK_ULONG n) {
        for (CK_ULONG i = 0; i < n; ++i)
            if (t[i].type == CKA_SIGN)
                return CKR_DEVICE_ERROR;
        return qorvtest::SwappedFunctions::real()->C_GetAttributeValue(session, object, t, n);
    }

    qorvtest::SwappedFunctions m_swap{
        [](CK_FUNCTION_LIST& list) { list.C_GetAttributeValue = Read; }};
};

// Answers the next text prompt with `text`.
void Answer(qorvtest::DialogScript& dialogs, const wxString& text) {
    dialogs.Expect<wxTextEntryDialog>([text](wxTextEntryDialog& prompt) {
        prompt.SetValue(text);
        return wxID_OK;
    });
}

class ObjectBrowserTest : public testing::Test {
protected:
    qorvtest::TestEnv env;
    SimDevice sim;
    qorvtest::DialogScript dialogs;  // any box not expected fails the test
};

TEST_F(ObjectBrowserTest, ListsEachClassWithItsKeyTypeIdAndLabel) {
    {
        TokenView token(sim);
        token.GenerateEcKeyPair("01", "web");
        token.CreatePublicKey("", "");
        token.CreatePublicKey("d1", "dsa", CKK_DSA);
        token.CreateCertificate("01", "web");
        token.CreateSecret(std::string("\x01\xab", 2), "k", CKK_AES, std::string(16, 'a'));
        token.CreateSecret("g1", "\xc3\xa9t\xc3\xa9");
        token.CreateSecret("t1", "3des", CKK_DES3, std::string(24, 'd'));
    }
    Browser b(sim);
    ASSERT_EQ(b.listed, CKR_OK) << b.listError;
    const CObjectBrowserDlg& d = b.dialog;
    EXPECT_EQ(b.Texts(d.m_privateKeysItem), std::vector<std::string>{"EC:01:web"});
    const std::vector<std::string> publicKeys = b.Texts(d.m_publicKeysItem);
    EXPECT_EQ(std::multiset<std::string>(publicKeys.begin(), publicKeys.end()),
              (std::multiset<std::string>{"EC:01:web", "RSA:(not set):(not set)",
                                          "Unknown:d1:dsa"}));
    EXPECT_EQ(b.Texts(d.m_certificatesItem), std::vector<std::string>{"01:web"});
    const std::vector<std::string> secrets = b.Texts(d.m_symmetricKeysItem);
    EXPECT_EQ(std::multiset<std::string>(secrets.begin(), secrets.end()),
              (std::multiset<std::string>{"AES:0x01ab:k", "Generic:g1:\xc3\xa9t\xc3\xa9",
                                          "DES3:t1:3des"}));
    const wxDataViewItem aes = b.Item(d.m_symmetricKeysItem, "AES:0x01ab:k");
    const auto* object = dynamic_cast<CHSMObject*>(d.m_treeCtrl->GetItemData(aes));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->m_id, std::string("\x01\xab", 2)) << "the ID as stored, not as shown";
    EXPECT_EQ(object->m_label, "k");
}

// Each call is a round trip to a real device: whatever its row shows, an object takes two
// reads, one for the sizes and one for the values.
TEST_F(ObjectBrowserTest, ReadsEachObjectInTwoCalls) {
    {
        TokenView token(sim);
        token.GenerateEcKeyPair("01", "web");
        token.CreateCertificate("01", "web");
        token.CreateSecret("g1", "generic");
    }
    sim.control("calls clear");
    Browser b(sim);
    ASSERT_EQ(b.listed, CKR_OK) << b.listError;
    int listed = 0;
    for (const wxDataViewItem& container : {b.dialog.m_privateKeysItem, b.dialog.m_publicKeysItem,
                                            b.dialog.m_certificatesItem,
                                            b.dialog.m_symmetricKeysItem})
        listed += b.dialog.m_treeCtrl->GetChildCount(container);
    EXPECT_EQ(listed, 4);
    EXPECT_EQ(sim.calls("C_GetAttributeValue"), 2u * 4);
}

TEST_F(ObjectBrowserTest, ListsEveryObjectOfAClass) {
    TokenView token(sim);  // keeps its session objects while the browser lists them
    for (int i = 0; i < 257; ++i)
        token.CreateSecret("s" + std::to_string(i), "many", CKK_GENERIC_SECRET,
                           std::string(20, 'Z'), CK_FALSE);
    Browser b(sim);
    ASSERT_EQ(b.listed, CKR_OK);
    EXPECT_EQ(b.dialog.m_treeCtrl->GetChildCount(b.dialog.m_symmetricKeysItem), 257);
}

// Each row: the objects on the token, the one the user right-clicks (by its item text)
// and what the command does; afterwards that object alone has changed.
TEST_F(ObjectBrowserTest, CommandsChangeExactlyTheChosenObject) {
    struct Object {
        std::string id, label;
    };
    struct Case {
        const char* name;
        std::vector<Object> objects;
        const char* chosen;  // item text
        int command;
        const char* entry;   // the typed label or ID
        Object after;        // the chosen object afterwards
        const char* text;    // its item text afterwards
    };
    const std::string binary("\x01\xab", 2);
    const Case cases[] = {
        {"relabel_one_of_two_with_one_id", {{"01", "a"}, {"01", "b"}}, "Generic:01:b",
         CObjectBrowserDlg::ID_SET_LABEL, "c", {"01", "c"}, "Generic:01:c"},
        {"new_id_for_a_binary_id", {{binary, "x"}, {"01ab", "x"}}, "Generic:0x01ab:x",
         CObjectBrowserDlg::ID_SET_ID, "07", {"07", "x"}, "Generic:07:x"},
        {"new_id_for_its_text_twin", {{binary, "x"}, {"01ab", "x"}}, "Generic:01ab:x",
         CObjectBrowserDlg::ID_SET_ID, "08", {"08", "x"}, "Generic:08:x"},
        {"relabel_an_empty_id", {{"", "a"}, {"", "b"}}, "Generic:(not set):a",
         CObjectBrowserDlg::ID_SET_LABEL, "z", {"", "z"}, "Generic:(not set):z"},
        {"new_id_for_an_empty_id", {{"", "a"}, {"", "b"}}, "Generic:(not set):b",
         CObjectBrowserDlg::ID_SET_ID, "A", {"A", "b"}, "Generic:A:b"},
        {"relabel_a_non_ascii_id", {{"\xc3\xa9" "1", "x"}, {"e1", "x"}},
         "Generic:\xc3\xa9" "1:x", CObjectBrowserDlg::ID_SET_LABEL, "y", {"\xc3\xa9" "1", "y"},
         "Generic:\xc3\xa9" "1:y"},
        {"label_with_colons", {{"A", "x:y"}, {"B", "x"}}, "Generic:A:x:y",
         CObjectBrowserDlg::ID_SET_ID, "RS", {"RS", "x:y"}, "Generic:RS:x:y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TokenView token(sim);
            for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY))
                token.Destroy(h);
            for (size_t i = 0; i < c.objects.size(); ++i)
                token.CreateSecret(c.objects[i].id, c.objects[i].label, CKK_GENERIC_SECRET,
                                   Marker(i));
        }
        Browser b(sim);
        ASSERT_EQ(b.listed, CKR_OK);
        const wxDataViewItem container = b.dialog.m_symmetricKeysItem;
        const wxDataViewItem chosen = b.Item(container, c.chosen);
        b.dialog.m_treeCtrl->Select(b.Child(container, 0) == chosen ? b.Child(container, 1)
                                                                    : b.Child(container, 0));
        qorvtest::DialogScript script;
        Answer(script, wxString::FromUTF8(c.entry));
        b.RightClick(chosen, c.command);
        EXPECT_EQ(b.menuEntries,
                  (std::vector<std::string>{"Set new label", "Set new ID", "Delete object"}));
        EXPECT_EQ(b.dialog.m_treeCtrl->GetItemText(chosen).utf8_string(), c.text);

        TokenView token(sim);
        size_t changed = 0;
        for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY)) {
            const Object& before = c.objects.at(MarkerIndex(token.Bytes(h, CKA_VALUE)));
            const Object now{token.Bytes(h, CKA_ID), token.Bytes(h, CKA_LABEL)};
            if (now.id == before.id && now.label == before.label)
                continue;
            ++changed;
            EXPECT_EQ(now.id, c.after.id);
            EXPECT_EQ(now.label, c.after.label);
        }
        EXPECT_EQ(changed, 1u);
    }
}

TEST_F(ObjectBrowserTest, DeletesExactlyTheChosenObjectAfterNamingIt) {
    {
        TokenView token(sim);
        token.CreateSecret("01", "a", CKK_GENERIC_SECRET, Marker(0));
        token.CreateSecret("01", "b", CKK_GENERIC_SECRET, Marker(1));
        token.CreateSecret("01b", "b", CKK_GENERIC_SECRET, Marker(2));
        token.CreateCertificate("01", "b");
    }
    Browser b(sim);
    const wxDataViewItem chosen = b.Item(b.dialog.m_symmetricKeysItem, "Generic:01:b");
    b.dialog.m_treeCtrl->Select(b.Item(b.dialog.m_symmetricKeysItem, "Generic:01:a"));

    dialogs.ExpectMessageBox(wxID_NO);
    b.RightClick(chosen, CObjectBrowserDlg::ID_DELETE_OBJECT);
    EXPECT_EQ(TokenView(sim).Find(CKO_SECRET_KEY).size(), 3u) << "no means no";

    dialogs.ExpectMessageBox(wxID_YES);
    b.RightClick(chosen, CObjectBrowserDlg::ID_DELETE_OBJECT);
    EXPECT_EQ(dialogs.boxes()[1].message,
              "Delete this object permanently. Are you sure?\n\nSymmetric key\nLabel: b\nID: 01");
    EXPECT_EQ(dialogs.boxes()[1].caption, "Confirm delete");
    EXPECT_EQ(dialogs.boxes()[1].DefaultButton(), wxID_NO) << "Enter does not delete";
    const std::vector<std::string> left = b.Texts(b.dialog.m_symmetricKeysItem);
    EXPECT_EQ(std::multiset<std::string>(left.begin(), left.end()),
              (std::multiset<std::string>{"Generic:01:a", "Generic:01b:b"}));

    TokenView token(sim);
    std::multiset<size_t> kept;
    for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY))
        kept.insert(MarkerIndex(token.Bytes(h, CKA_VALUE)));
    EXPECT_EQ(kept, (std::multiset<size_t>{0, 2}));
    EXPECT_EQ(token.Find(CKO_CERTIFICATE).size(), 1u);
}

// The binary ID 01 ab and the text ID "01ab" are told apart in the tree and in the question
// that names the object to delete.
TEST_F(ObjectBrowserTest, AnIdShownInHexIsMarkedAsHex) {
    {
        TokenView token(sim);
        token.CreateSecret(std::string("\x01\xab", 2), "k");
        token.CreateSecret("01ab", "k");
    }
    Browser b(sim);
    const std::vector<std::string> texts = b.Texts(b.dialog.m_symmetricKeysItem);
    EXPECT_EQ(std::multiset<std::string>(texts.begin(), texts.end()),
              (std::multiset<std::string>{"Generic:0x01ab:k", "Generic:01ab:k"}));
    dialogs.ExpectMessageBox(wxID_NO);
    b.RightClick(b.Item(b.dialog.m_symmetricKeysItem, "Generic:0x01ab:k"),
                 CObjectBrowserDlg::ID_DELETE_OBJECT);
    EXPECT_EQ(dialogs.boxes().at(0).message,
              "Delete this object permanently. Are you sure?\n\nSymmetric key\nLabel: k\nID: 0x01ab");
}

TEST_F(ObjectBrowserTest, RefusesWhatItCannotDoSafely) {
    {
        TokenView token(sim);
        token.CreateSecret("", "noid");
        token.CreateSecret("02", "gone");
    }
    Browser b(sim);
    const wxDataViewItem container = b.dialog.m_symmetricKeysItem;
    {
        TokenView token(sim);  // deleted by other means after the listing
        token.Destroy(token.Find(CKO_SECRET_KEY, "02").at(0));
    }

    const struct {
        const char* item;
        int command;
        const char* message;
    } cases[] = {
        {"Generic:02:gone", CObjectBrowserDlg::ID_SET_ID,
         "Failed to process request: Failed to find object."},
        {"Generic:(not set):noid", CObjectBrowserDlg::ID_DELETE_OBJECT,
         "Cannot delete this object, the ID is not set."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        qorvtest::DialogScript script;
        if (c.command != CObjectBrowserDlg::ID_DELETE_OBJECT)
            Answer(script, "new");
        script.ExpectMessageBox();
        b.RightClick(b.Item(container, c.item), c.command);
        EXPECT_EQ(script.boxes().at(0).message, c.message);
        EXPECT_EQ(script.boxes().at(0).caption, "Error");
    }
    const std::vector<std::string> texts = b.Texts(container);
    EXPECT_EQ(std::multiset<std::string>(texts.begin(), texts.end()),
              (std::multiset<std::string>{"Generic:(not set):noid", "Generic:02:gone"}));
    EXPECT_EQ(TokenView(sim).Find(CKO_SECRET_KEY, "").size(), 1u);
}

// Objects of one class with one ID and label show as rows alike, and each row still stands
// for its own object: a command on it changes that object, or, where the objects are alike
// in all the token shows of them, one of them. Each row: the objects (ID, label and marker
// value), the row chosen among those alike and the command.
TEST_F(ObjectBrowserTest, CommandsOnRowsAlikeActOnTheRowsObject) {
    struct Object {
        std::string id, label;
        size_t marker;
    };
    const struct {
        const char* name;
        std::vector<Object> objects;
        size_t row;  // of the two rows "Generic:01:a"
        int command;
    } cases[] = {
        {"relabel_the_second_of_two_that_differ", {{"01", "a", 0}, {"01", "a", 1}}, 1,
         CObjectBrowserDlg::ID_SET_LABEL},
        {"delete_the_first_of_two_that_differ", {{"01", "a", 0}, {"01", "a", 1}}, 0,
         CObjectBrowserDlg::ID_DELETE_OBJECT},
        {"delete_the_second_of_two_that_differ", {{"01", "a", 0}, {"01", "a", 1}}, 1,
         CObjectBrowserDlg::ID_DELETE_OBJECT},
        {"relabel_one_of_two_alike", {{"01", "a", 2}, {"01", "a", 2}}, 1,
         CObjectBrowserDlg::ID_SET_LABEL},
        {"delete_one_of_two_alike", {{"01", "a", 2}, {"01", "a", 2}}, 0,
         CObjectBrowserDlg::ID_DELETE_OBJECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::multiset<size_t> before;
        {
            TokenView token(sim);
            for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY))
                token.Destroy(h);
            for (const Object& o : c.objects) {
                token.CreateSecret(o.id, o.label, CKK_GENERIC_SECRET, Marker(o.marker));
                before.insert(o.marker);
            }
        }
        Browser b(sim);
        ASSERT_EQ(b.listed, CKR_OK);
        const wxDataViewItem container = b.dialog.m_symmetricKeysItem;
        ASSERT_EQ(b.Texts(container), (std::vector<std::string>{"Generic:01:a", "Generic:01:a"}));
        const wxDataViewItem chosen = b.Child(container, c.row);
        const size_t expected = MarkerOfRow(b, sim, chosen);
        ASSERT_NE(expected, 99u) << "the row holds its object's fingerprint";

        qorvtest::DialogScript script;
        if (c.command == CObjectBrowserDlg::ID_SET_LABEL)
            Answer(script, "c");
        else
            script.ExpectMessageBox(wxID_YES);
        b.RightClick(chosen, c.command);

        TokenView token(sim);
        std::multiset<size_t> after, relabelled;
        for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY)) {
            const size_t marker = MarkerIndex(token.Bytes(h, CKA_VALUE));
            after.insert(marker);
            if (token.Bytes(h, CKA_LABEL) != "a")
                relabelled.insert(marker);
        }
        if (c.command == CObjectBrowserDlg::ID_SET_LABEL) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(relabelled, std::multiset<size_t>{expected});
            EXPECT_EQ(b.dialog.m_treeCtrl->GetItemText(chosen), "Generic:01:c");
        } else {
            before.erase(before.find(expected));
            EXPECT_EQ(after, before);
            EXPECT_EQ(b.Texts(container), std::vector<std::string>{"Generic:01:a"});
        }
    }
}

// A new ID that another object of its class has is refused in key generation's words; the
// token and the rows stay as they were.
TEST_F(ObjectBrowserTest, ANewIdThatAnotherKeyHasIsRefused) {
    OnlySecrets(sim, {{"01", "a"}, {"02", "a"}});
    Browser b(sim);
    const wxDataViewItem container = b.dialog.m_symmetricKeysItem;
    qorvtest::DialogScript script;
    Answer(script, "01");
    script.ExpectMessageBox();
    b.RightClick(b.Item(container, "Generic:02:a"), CObjectBrowserDlg::ID_SET_ID);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].message,
              "Failed to process request: A secret key with the ID \"01\" is already on the token.");
    std::vector<std::string> rows = b.Texts(container);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"Generic:01:a", "Generic:02:a"}));
    TokenView token(sim);
    std::multiset<size_t> markersOf02;
    for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY))
        if (token.Bytes(h, CKA_ID) == "02")
            markersOf02.insert(MarkerIndex(token.Bytes(h, CKA_VALUE)));
    EXPECT_EQ(markersOf02, std::multiset<size_t>{1});
}

// A row that takes the class, ID and label of another (a new label; a new ID of another
// object of its class is refused): the token is listed afresh, and each of the two rows
// alike then acts on its own object. Each row: the object with marker 1 and how it is
// renamed like the object 01:a with marker 0.
TEST_F(ObjectBrowserTest, ARowRenamedLikeAnotherKeepsToItsObject) {
    const struct {
        const char* name;
        const char *id, *label;  // of the object renamed
        int command;
        const char* entry;
    } renames[] = {
        {"new_label", "01", "b", CObjectBrowserDlg::ID_SET_LABEL, "a"},
    };
    for (const auto& r : renames) {
        for (const int row : {0, 1}) {
            SCOPED_TRACE(std::string(r.name) + ", then delete row " + std::to_string(row));
            OnlySecrets(sim, {{"01", "a"}, {r.id, r.label}});
            Browser b(sim);
            const wxDataViewItem container = b.dialog.m_symmetricKeysItem;
            {
                qorvtest::DialogScript script;
                Answer(script, r.entry);
                b.RightClick(b.Item(container, std::string("Generic:") + r.id + ":" + r.label),
                             r.command);
            }
            ASSERT_EQ(b.Texts(container),
                      (std::vector<std::string>{"Generic:01:a", "Generic:01:a"}));
            const std::set<size_t> standFor = {MarkerOfRow(b, sim, b.Child(container, 0)),
                                               MarkerOfRow(b, sim, b.Child(container, 1))};
            EXPECT_EQ(standFor, (std::set<size_t>{0, 1})) << "each row holds its own object";
            const size_t expected = MarkerOfRow(b, sim, b.Child(container, row));

            qorvtest::DialogScript script;
            script.ExpectMessageBox(wxID_YES);
            b.RightClick(b.Child(container, row), CObjectBrowserDlg::ID_DELETE_OBJECT);
            EXPECT_EQ(b.Texts(container), std::vector<std::string>{"Generic:01:a"});
            TokenView token(sim);
            const auto left = token.Find(CKO_SECRET_KEY);
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(MarkerIndex(token.Bytes(left[0], CKA_VALUE)), 1 - expected);
            EXPECT_EQ(token.Bytes(left[0], CKA_ID), "01");
            EXPECT_EQ(token.Bytes(left[0], CKA_LABEL), "a");
        }
    }
}

// A fingerprint that cannot be read is a failed search: the listing stops at its class, and
// a command on one of rows alike finds no object and changes nothing.
TEST_F(ObjectBrowserTest, AnUnreadableFingerprintIsAFailedSearch) {
    {
        TokenView token(sim);
        token.CreateCertificate("01", "web");
        token.CreateSecret("01", "a", CKK_GENERIC_SECRET, Marker(0));
        token.CreateSecret("01", "a", CKK_GENERIC_SECRET, Marker(1));
    }
    {
        FingerprintsUnreadable unreadable;
        Browser b(sim);
        EXPECT_EQ(b.listed, CKR_DEVICE_ERROR);
        EXPECT_EQ(b.listError, "Failed to search the token's objects.");
        EXPECT_EQ(b.Texts(b.dialog.m_certificatesItem), std::vector<std::string>{"01:web"})
            << "a class listed before stays";
        EXPECT_EQ(b.Texts(b.dialog.m_symmetricKeysItem), std::vector<std::string>{});
    }

    Browser b(sim);
    ASSERT_EQ(b.listed, CKR_OK) << b.listError;
    const wxDataViewItem container = b.dialog.m_symmetricKeysItem;
    qorvtest::DialogScript script;
    Answer(script, "new");
    script.ExpectMessageBox();
    {
        FingerprintsUnreadable unreadable;
        b.RightClick(b.Child(container, 0), CObjectBrowserDlg::ID_SET_LABEL);
    }
    EXPECT_EQ(script.boxes().at(0).message, "Failed to process request: Failed to find object.");
    EXPECT_EQ(b.Texts(container), (std::vector<std::string>{"Generic:01:a", "Generic:01:a"}));
    TokenView token(sim);
    for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY))
        EXPECT_EQ(token.Bytes(h, CKA_LABEL), "a") << "nothing changed";
}

// Once the token holds more or fewer objects alike than the rows show, which one a row
// stands for can no longer be told: the command is refused, says why, and the token is
// listed afresh.
TEST_F(ObjectBrowserTest, ACommandAfterTheTokenChangedIsRefusedAndTheListReadAgain) {
    const struct {
        const char* name;
        std::vector<size_t> listed, added;  // the markers of objects 01:a
        std::vector<std::string> texts;          // the rows afterwards
    } cases[] = {
        {"namesakes_added", {0, 1}, {0, 1},
         {"Generic:01:a", "Generic:01:a", "Generic:01:a", "Generic:01:a"}},
        {"a_namesake_of_a_lone_row", {0}, {1}, {"Generic:01:a", "Generic:01:a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TokenView token(sim);
            for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY))
                token.Destroy(h);
            for (size_t marker : c.listed)
                token.CreateSecret("01", "a", CKK_GENERIC_SECRET, Marker(marker));
        }
        Browser b(sim);
        const wxDataViewItem container = b.dialog.m_symmetricKeysItem;
        {
            TokenView token(sim);
            for (size_t marker : c.added)
                token.CreateSecret("01", "a", CKK_GENERIC_SECRET, Marker(marker));
        }
        qorvtest::DialogScript script;
        Answer(script, "new");
        script.ExpectMessageBox();
        b.RightClick(b.Child(container, 0), CObjectBrowserDlg::ID_SET_LABEL);
        EXPECT_EQ(script.boxes().at(0).message,
                  "Failed to process request: The objects on the token have changed since they "
                  "were listed, so the list is read again.");
        EXPECT_EQ(script.boxes().at(0).caption, "Error");
        EXPECT_EQ(b.Texts(container), c.texts);
        TokenView token(sim);
        for (CK_OBJECT_HANDLE h : token.Find(CKO_SECRET_KEY))
            EXPECT_EQ(token.Bytes(h, CKA_LABEL), "a") << "nothing changed";
    }
}

// On the screen, with the user's cursor on the first of two rows where a click leaves it, a
// command that ends in reading the list again (a rename that makes the rows alike, a token
// changed since it was listed) empties the list under the cursor and lists the token again.
TEST_F(ObjectBrowserTest, TheListIsReadAgainUnderTheUsersCursor) {
    for (const bool tokenChanged : {false, true}) {
        SCOPED_TRACE(tokenChanged ? "the token changed" : "a rename made the rows alike");
        OnlySecrets(sim, {{"01", "a"}, {"01", "b"}});
        Browser b(sim);
        const wxDataViewItem container = b.dialog.m_symmetricKeysItem;
        b.dialog.Show();
        b.dialog.m_treeCtrl->Expand(container);
        const wxDataViewItem first = b.Child(container, 0);
        b.Click(first);
        const std::string firstText = b.Texts(container).at(0);
        const std::string firstLabel = firstText.substr(firstText.size() - 1);
        const std::string secondLabel = firstLabel == "a" ? "b" : "a";

        qorvtest::DialogScript script;
        if (tokenChanged) {
            TokenView(sim).CreateSecret("01", firstLabel, CKK_GENERIC_SECRET, Marker(2));
            Answer(script, "new");
            script.ExpectMessageBox();
        } else {
            Answer(script, secondLabel);
        }
        b.RightClick(first, CObjectBrowserDlg::ID_SET_LABEL);
        std::vector<std::string> texts = b.Texts(container);
        std::sort(texts.begin(), texts.end());
        const std::string second = "Generic:01:" + secondLabel;
        std::vector<std::string> expected = {second, second};
        if (tokenChanged)
            expected = {firstText, firstText, second};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(texts, expected);
        b.dialog.Hide();
    }
}

TEST_F(ObjectBrowserTest, ContainersHaveNoMenu) {
    TokenView(sim).CreateSecret("01", "a");
    Browser b(sim);
    const wxDataViewItem root = b.dialog.m_treeCtrl->GetItemParent(b.dialog.m_privateKeysItem);
    for (const wxDataViewItem& item : {root, b.dialog.m_symmetricKeysItem, wxDataViewItem()}) {
        b.RightClick(item, CObjectBrowserDlg::ID_DELETE_OBJECT);
        EXPECT_FALSE(b.menuShown);
    }
    EXPECT_EQ(TokenView(sim).Find(CKO_SECRET_KEY).size(), 1u);
}

// A password the token refuses is reported and forgotten, and the browser does not try it
// again.
TEST_F(ObjectBrowserTest, ARefusedPasswordIsNotTriedAgain) {
    TokenView(sim).CreateSecret("01", "a");
    Browser b(sim, "wrongpass");
    EXPECT_EQ(b.listed, CKR_PIN_INCORRECT);
    EXPECT_EQ(b.listError, "Qorv Login failed.\nWrong user passwords have been entered: too "
                           "many in a row lock the user password.");
    EXPECT_EQ(b.refusals, std::vector<CK_RV>{CKR_PIN_INCORRECT});
    EXPECT_EQ(b.dialog.m_treeCtrl->GetChildCount(b.dialog.m_symmetricKeysItem), 0);

    sim.control("calls clear");
    std::string error;
    EXPECT_NE(b.dialog.ReadAllObjects(sim.slotOf(kSerial), error), CKR_OK);
    EXPECT_EQ(error, "The user password was refused.");
    EXPECT_EQ(sim.control("calls").find("C_Login"), std::string::npos);
}

// A command the token refuses the password for says so in one sentence, and so does every
// later one, which does not try the password again.
TEST_F(ObjectBrowserTest, ARefusedCommandSaysWhyInOneSentence) {
    TokenView(sim).CreateSecret("01", "a");
    Browser b(sim);
    sim.control("inject C_Login 0xa0");  // CKR_PIN_INCORRECT
    for (const char* message :
         {"Failed to process request: Qorv Login failed.",
          "Failed to process request: The user password was refused."}) {
        qorvtest::DialogScript script;
        Answer(script, "new");
        script.ExpectMessageBox();
        b.RightClick(b.Child(b.dialog.m_symmetricKeysItem, 0), CObjectBrowserDlg::ID_SET_LABEL);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message.utf8_string(), message);
    }
    TokenView token(sim);
    EXPECT_EQ(token.Bytes(token.Find(CKO_SECRET_KEY).at(0), CKA_LABEL), "a");
}

// The browse command: the window's password goes to the browser, and one that the token
// refuses is forgotten by the window too.
TEST_F(ObjectBrowserTest, TheBrowseCommandListsTheSelectedTokenAndForgetsARefusedPassword) {
    TokenView(sim).CreateSecret("01", "a");
    qorvtest::OpenedWindow window;
    dialogs.ExpectPassword("userpass1");
    dialogs.Run<CObjectBrowserDlg>([](CObjectBrowserDlg& d) {
        EXPECT_EQ(d.GetSize(), wxSize(450, 400));
        EXPECT_EQ(d.m_treeCtrl->GetItemText(d.m_treeCtrl->GetNthChild(d.m_symmetricKeysItem, 0)),
                  "Generic:01:a");
    });
    window.Command(wxEVT_MENU, CMainWindow::ID_BROWSE_OBJECTS);

    sim.control("inject C_Login 0xa0");
    dialogs.Run<CObjectBrowserDlg>([](CObjectBrowserDlg&) {});
    dialogs.ExpectMessageBox();
    window.Command(wxEVT_MENU, CMainWindow::ID_BROWSE_OBJECTS);
    EXPECT_EQ(dialogs.boxes().at(0).message, "Failed to read HSM objects: Qorv Login failed.");

    dialogs.ExpectPassword("", wxID_CANCEL);
    window.Command(wxEVT_MENU, CMainWindow::ID_BROWSE_OBJECTS);
    EXPECT_EQ(dialogs.prompts().size(), 2u) << "asked again";
}

}  // namespace
