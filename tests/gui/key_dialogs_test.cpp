// The key and object forms: what each accepts and refuses, and what it hands back.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "certrequestdlg.h"
#include "generateeckeypairdlg.h"
#include "generatersakeypairdlg.h"
#include "generatesymmetrickeydlg.h"
#include "key_dialog_helpers.h"
#include "objectidentitydlg.h"
#include "test_env.h"

namespace {

using qorvtest::Choose;
using qorvtest::SubmitForm;

// Thirty-two letters and digits: the longest label or ID the forms accept, and with one more
// character appended the shortest one they refuse.
const wxString k32Letters = "abcdefghijklmnopqrstuvwxyz012345";

// Shows a form of type T, types `label` and `id` into it and presses OK: the message that
// refused it, "" when it was accepted.
template <class T>
wxString RefusalOf(const wxString& label, const wxString& id) {
    // Each call builds its own form without a parent, so nothing carries over between the forms
    // compared in the last test.
    T dialog(nullptr, 10000, "Form");
    wxString refusal;
    // The lambda holds `label` and `id` by reference; this is only sound because SubmitForm calls
    // it inside ShowModal, before this function returns.
    const auto fill = [&](T& d) {
        d.m_labelCtrl->SetValue(label);
        d.m_idCtrl->SetValue(id);
    };
    // An accepted form maps to an empty string, so comparing the result with a non-empty expected
    // refusal fails both when the form accepts and when it refuses with other text.
    return SubmitForm<T>(dialog, fill, true, &refusal) == wxID_OK ? wxString() : refusal;
}

TEST(KeyDialogs, RsaFormTakesLettersAndDigits) {
    qorvtest::TestEnv env;
    struct Case {
        const char* name;
        wxString label, id;
        // Default member initialisers let the refused cases stop before `handedSize`, which then
        // stays 1024 and is never read for them.
        int size = 1024;
        bool isPrivate = true, extractable = false;
        bool accepted;
        int handedSize = 1024;
    };
    const Case cases[] = {
        {"empty_label", "", "01", 1024, true, false, false},
        {"empty_id", "key1", "", 1024, true, false, false},
        {"blank_in_label", "my key", "01", 1024, true, false, false},
        {"hyphen_in_id", "key1", "0a-1", 1024, true, false, false},
        {"defaults", "key1", "01", 1024, true, false, true, 1024},
        {"odd_size_passes", "key1", "01", 1025, false, true, true, 1025},
        {"size_clamped", "key1", "01", 5000, true, false, true, 3072},
        {"label_of_32", k32Letters, "01", 2048, true, false, true, 2048},
    };
    // Each case gets a fresh dialog, so a value typed in one case cannot leak into the next.
    for (const Case& c : cases) {
        CGenerateKeyPairDlg dialog(nullptr, 10000, "Generate RSA Key Pair");
        // The third argument is `!c.accepted`, so a message box is expected exactly for the cases
        // the form should refuse.
        const int result = SubmitForm<CGenerateKeyPairDlg>(
            dialog,
            [&c](CGenerateKeyPairDlg& d) {
                // The size is set first and read back at the end from the control itself. In
                // "size_clamped", 5000 is set and 3072 is expected back, while 1025 in
                // "odd_size_passes" comes back unchanged.
                d.m_keySizeCtrl->SetValue(c.size);
                d.m_labelCtrl->SetValue(c.label);
                d.m_idCtrl->SetValue(c.id);
                d.m_privateCtrl->SetValue(c.isPrivate);
                d.m_extractableCtrl->SetValue(c.extractable);
            },
            !c.accepted);
        // ASSERT rather than EXPECT: if one case is wrongly accepted or refused, the checks that
        // follow would read a form in the wrong state, so the test stops there.
        ASSERT_EQ(result == wxID_OK, c.accepted) << c.name;
        if (!c.accepted)
            continue;
        EXPECT_EQ(dialog.m_keySizeCtrl->GetValue(), c.handedSize) << c.name;
        // Label and ID are read from the members the form fills on OK, not from its text controls.
        EXPECT_EQ(dialog.m_label, c.label) << c.name;
        EXPECT_EQ(dialog.m_id, c.id) << c.name;
        EXPECT_EQ(dialog.m_privateCtrl->GetValue(), c.isPrivate) << c.name;
        EXPECT_EQ(dialog.m_extractableCtrl->GetValue(), c.extractable) << c.name;
    }
}

TEST(KeyDialogs, SymmetricFormHandsBackSizeAndAttributes) {
    qorvtest::TestEnv env;
    struct Case {
        const char* name;
        wxString label, id;
        // Entry 0 of the size choice hands back 128, while the choice as it opens hands back 256,
        // as the "defaults" case shows.
        int sizeEntry;  // -1: as it opens
        bool extractable;
        bool accepted;
        // unsigned long, so the comparison with `m_keySize` in the checks below is made on the
        // same type.
        unsigned long size;
    };
    const Case cases[] = {
        {"empty_label", "", "01", -1, false, false, 0},
        {"hyphen_in_id", "k1", "a-b", -1, false, false, 0},
        {"defaults", "k1", "01", -1, false, true, 256},
        {"128_extractable", "k1", "01", 0, true, true, 128},
    };
    for (const Case& c : cases) {
        CGenerateSymmetricKeyDlg dialog(nullptr, 10000, "Generate Symmetric Key");
        const int result = SubmitForm<CGenerateSymmetricKeyDlg>(
            dialog,
            [&c](CGenerateSymmetricKeyDlg& d) {
                d.m_labelCtrl->SetValue(c.label);
                d.m_idCtrl->SetValue(c.id);
                // Choose sends the choice event, so the form's handler runs just as it does for a
                // user; SetSelection alone sends no event.
                if (c.sizeEntry >= 0)
                    Choose(d.m_keySizeCtrl, c.sizeEntry);
                d.m_extractableCtrl->SetValue(c.extractable);
            },
            !c.accepted);
        ASSERT_EQ(result == wxID_OK, c.accepted) << c.name;
        if (!c.accepted)
            continue;
        EXPECT_EQ(dialog.m_keySize, c.size) << c.name;
        // The fill never touches a private setting, so every accepted case expects the key to be
        // private.
        EXPECT_TRUE(dialog.m_private) << c.name;
        EXPECT_EQ(dialog.m_extractable, c.extractable) << c.name;
    }
}

// Each family index maps to the list of sizes the size choice must show after that family is
// chosen.
TEST(KeyDialogs, EcSizesFollowTheFamily) {
    qorvtest::TestEnv env;
    const struct {
        int family;
        std::vector<wxString> sizes;
    } cases[] = {
        {0, {"192", "224", "256", "384", "521"}},
        {1, {"192", "224", "256"}},
        {2, {"256", "384", "512"}},
        {3, {"128"}},
        {4, {"224"}},
    };
    CGenerateECKeyPairDlg dialog(nullptr, 10000, "Generate EC Key Pair");
    // The form opens on family "SEC1 FIPS 186 R1" with its sizes already filled, not with an empty
    // size choice.
    EXPECT_EQ(dialog.m_curveCtrl->GetStringSelection(), "SEC1 FIPS 186 R1");
    EXPECT_EQ(dialog.m_keySizeCtrl->GetStringSelection(), "192") << "filled when it opens";
    for (const auto& c : cases) {
        // The last size entry is selected first so the reset can be seen. For family 0 that is
        // entry 4 ("521"); after family 1 is chosen, the selection must be entry 0 ("192"), not
        // the old index.
        dialog.m_keySizeCtrl->SetSelection(dialog.m_keySizeCtrl->GetCount() - 1);
        Choose(dialog.m_curveCtrl, c.family);
        const wxArrayString shown = dialog.m_keySizeCtrl->GetStrings();
        // The wxArrayString is copied into a std::vector so EXPECT_EQ can compare it with the
        // expected list and print both.
        EXPECT_EQ(std::vector<wxString>(shown.begin(), shown.end()), c.sizes) << c.family;
        EXPECT_EQ(dialog.m_keySizeCtrl->GetSelection(), 0) << "the smallest size again";
    }
}

TEST(KeyDialogs, EcFormRefusesCurvesTheDeviceCannotMake) {
    qorvtest::TestEnv env;
    struct Case {
        const char* name;
        wxString label, id;
        int family, sizeEntry;
        // An empty refusal means the form must refuse, but its text is not checked.
        const char* refusal;  // nullptr: accepted
        unsigned long size;
    };
    const Case cases[] = {
        {"empty_label", "", "01", 0, 0, "", 0},
        {"empty_id", "k1", "", 0, 0, "", 0},
        {"any_characters", "my key", "0a-1", 0, 3, nullptr, 384},
        {"brainpool_512", "k1", "01", 2, 2, nullptr, 512},
        {"curve25519", "k1", "01", 3, 0,
         "The device cannot generate keys on the curve CURVE25519. Please choose another curve.",
         0},
        {"curve448", "k1", "01", 4, 0,
         "The device cannot generate keys on the curve CURVE448. Please choose another curve.", 0},
    };
    for (const Case& c : cases) {
        CGenerateECKeyPairDlg dialog(nullptr, 10000, "Generate EC Key Pair");
        wxString refusal;
        const int result = SubmitForm<CGenerateECKeyPairDlg>(
            dialog,
            [&c](CGenerateECKeyPairDlg& d) {
                // The family is chosen before the size because choosing a family refills the size
                // list and resets it to entry 0; in the other order the chosen size would be lost.
                Choose(d.m_curveCtrl, c.family);
                d.m_keySizeCtrl->SetSelection(c.sizeEntry);
                // The EC form's label and ID fields are reached by window ID through FindWindow,
                // not through members as on the other forms.
                wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_LABEL), wxTextCtrl)
                    ->SetValue(c.label);
                wxDynamicCast(d.FindWindow(CGenerateECKeyPairDlg::ID_KEY_ID), wxTextCtrl)
                    ->SetValue(c.id);
            },
            c.refusal != nullptr, &refusal);
        ASSERT_EQ(result == wxID_OK, c.refusal == nullptr) << c.name;
        if (c.refusal != nullptr) {
            if (*c.refusal != '\0') {
                EXPECT_EQ(refusal, c.refusal) << c.name;
            }
            continue;
        }
        // Only accepted cases get here. "brainpool_512" hands back family 2 and size 512, taken
        // from entry 2 of that family's list.
        EXPECT_EQ(dialog.m_curveFamily, c.family) << c.name;
        EXPECT_EQ(dialog.m_keySize, c.size) << c.name;
        EXPECT_EQ(dialog.m_label, c.label) << c.name;
        EXPECT_EQ(dialog.m_id, c.id) << c.name;
        EXPECT_TRUE(dialog.m_private) << c.name;
        EXPECT_FALSE(dialog.m_extractable) << c.name;
    }
}

TEST(KeyDialogs, RequestFormChecksTheSubject) {
    qorvtest::TestEnv env;
    struct Case {
        const char* name;
        wxString cn, org, country, email, locality;
        const char* refusal;  // nullptr: accepted; "": the toolkit's validator refused
    };
    const Case cases[] = {
        {"empty_cn", "", "xyz", "US", "a@b.example", "", ""},
        {"blank_in_country", "abc", "xyz", "U S", "a@b.example", "", ""},
        {"short_cn", "ab", "xyz", "US", "a@b.example", "", "Invalid data entered: Invalid domain."},
        {"no_at", "abc", "xyz", "US", "ab.example", "",
         "Invalid data entered: Invalid email address."},
        {"long_country", "abc", "xyz", "USA", "a@b.example", "",
         "Invalid data entered: The country code must be two letters."},
        {"backslash", "abc", "xyz", "US", "a@b.example", "Munich\\",
         "Invalid data entered: Certificate fields cannot contain \",\" or \"\\\"."},
        {"non_ascii_email", "abc", "xyz", "US", wxString::FromUTF8("j\xc3\xbcrgen@example.org"), "",
         "Invalid data entered: The value of emailAddress in the certificate subject may hold "
         "only ASCII characters."},
        {"long_cn", wxString(65, 'h'), "xyz", "US", "a@b.example", "",
         "Invalid data entered: The value of CN in the certificate subject has 65 characters; CN "
         "may have at most 64."},
        {"valid", "abc", "xyz", "US", "a@b.example", "Munich", nullptr},
    };
    for (const Case& c : cases) {
        CRequestCertDlg dialog(nullptr, 10000, "Certificate details");
        wxString refusal;
        const int result = SubmitForm<CRequestCertDlg>(
            dialog,
            [&c](CRequestCertDlg& d) {
                d.m_cnCtrl->SetValue(c.cn);
                d.m_orgCtrl->SetValue(c.org);
                d.m_countryCtrl->SetValue(c.country);
                d.m_emailCtrl->SetValue(c.email);
                wxDynamicCast(d.FindWindow(CRequestCertDlg::ID_LOCALITY), wxTextCtrl)
                    ->SetValue(c.locality);
                // Both usage boxes are ticked in every case, but only the one accepted case reads
                // the mask they produce.
                d.m_digitalSignatureCtrl->SetValue(true);
                d.m_nonRepudiationCtrl->SetValue(true);
            },
            c.refusal != nullptr, &refusal);
        ASSERT_EQ(result == wxID_OK, c.refusal == nullptr) << c.name;
        if (c.refusal != nullptr) {
            if (*c.refusal != '\0') {
                // Compared as UTF-8 because the expected texts are C strings, some holding escaped
                // quote and backslash characters.
                EXPECT_EQ(refusal.utf8_string(), c.refusal) << c.name;
            }
            continue;
        }
        wxString error;
        // Only the "valid" case reaches this point, so the subject is one fixed string. It lists
        // CN, C, O, L and emailAddress in that order, whatever order the fields were filled in.
        EXPECT_EQ(dialog.GetSubject(error), "CN=abc,C=US,O=xyz,L=Munich,emailAddress=a@b.example");
        EXPECT_EQ(error, "");
        EXPECT_EQ(dialog.m_email, "a@b.example");
        // 5 is the mask expected when exactly the digital signature and non-repudiation boxes are
        // ticked.
        EXPECT_EQ(dialog.KeyUsageMask(), 5u);
    }
}

TEST(KeyDialogs, IdentityFormTakesLettersAndDigits) {
    qorvtest::TestEnv env;
    const struct {
        const char* name;
        wxString label, id;
        bool accepted;
    } cases[] = {
        {"empty_label", "", "01", false},
        {"empty_id", "cert1", "", false},
        {"blank", "my cert", "01", false},
        {"colon", "cert1", "0:1", false},
        {"plain", "cert1", "01", true},
        {"both_32", k32Letters, k32Letters, true},
    };
    for (const auto& c : cases) {
        CObjectIdentityDlg dialog(nullptr, 10000, "Object Identity");
        const int result = SubmitForm<CObjectIdentityDlg>(
            dialog,
            [&c](CObjectIdentityDlg& d) {
                d.m_labelCtrl->SetValue(c.label);
                d.m_idCtrl->SetValue(c.id);
            },
            !c.accepted);
        ASSERT_EQ(result == wxID_OK, c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(dialog.m_label, c.label) << c.name;
            EXPECT_EQ(dialog.m_id, c.id) << c.name;
        }
    }
}

// A text longer than its field takes is let in (a field limit would refuse a longer paste
// whole and silently) and refused at OK with what is too long.
TEST(KeyDialogs, LongerTextsAreLetInAndRefusedWithTheirLimit) {
    qorvtest::TestEnv env;
    // One character longer than the 32 the forms take.
    const wxString k33Letters = k32Letters + "6";
    const struct {
        const char* name;
        // A pointer to one instantiation of RefusalOf, so one table covers three form types.
        wxString (*submit)(const wxString& label, const wxString& id);
        wxString label, id;
        const char* refusal;
    } cases[] = {
        {"rsa_label", &RefusalOf<CGenerateKeyPairDlg>, k33Letters, "01",
         "The key label is too long - the maximum length is 32"},
        {"aes_label", &RefusalOf<CGenerateSymmetricKeyDlg>, k33Letters, "01",
         "The key label is too long - the maximum length is 32"},
        {"identity_label", &RefusalOf<CObjectIdentityDlg>, k33Letters, "01",
         "The label is too long - the maximum length is 32"},
        {"identity_id", &RefusalOf<CObjectIdentityDlg>, "cert1", k33Letters,
         "The ID is too long - the maximum length is 32"},
    };
    // Each expected refusal names the field and its 32-character limit, and the identity form
    // words its refusals differently from the key forms.
    for (const auto& c : cases)
        EXPECT_EQ(c.submit(c.label, c.id), c.refusal) << c.name;
}

}  // namespace
