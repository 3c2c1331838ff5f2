// Opening sessions, searches and attribute reads, checked with a fake module.
#include <gtest/gtest.h>

#include "cryptoutils.h"
#include "fake_module.h"
#include "recording_log.h"
#include "session_hold.h"

namespace {

// Reopening with the same record must close the earlier handle first.
TEST(OpenTokenSession, ReopeningClosesTheOldSessionFirst) {
    fake::Module module;
    std::string error;
    TokenSession s;
    const std::string pin = "pin";
    // A user login, with the PIN passed alongside.
    const SessionLogin user{CKU_USER, pin};
    ASSERT_EQ(OpenTokenSession(s, error, 1, CKF_SERIAL_SESSION, &user, nullptr), CKR_OK);
    const CK_SESSION_HANDLE first = s.handle;
    ASSERT_EQ(OpenTokenSession(s, error, 1, CKF_SERIAL_SESSION, &user, nullptr), CKR_OK);
    // Exactly one close, of the first handle.
    EXPECT_EQ(module.state().closedSessions, std::vector<CK_SESSION_HANDLE>{first});
    // The record holds a new, live session.
    EXPECT_FALSE(s.closed);
    EXPECT_NE(s.handle, first);
}

TEST(OpenTokenSession, AFailedReopenLeavesTheRecordClosed) {
    fake::Module module;
    RecordingLog log;
    std::string error;
    TokenSession s;
    const std::string pin = "pin";
    const SessionLogin user{CKU_USER, pin};
    const CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    ASSERT_EQ(OpenTokenSession(s, error, 1, flags, &user, &log), CKR_OK);
    // Only the second OpenSession fails; CKR_SESSION_COUNT is 0xB1 in PKCS#11, the code the log
    // line shows.
    module.state().results["OpenSession"] = CKR_SESSION_COUNT;
    EXPECT_EQ(OpenTokenSession(s, error, 1, flags, &user, &log), CKR_SESSION_COUNT);
    EXPECT_EQ(error, "Failed to open session.");
    EXPECT_TRUE(log.contains(40, "OpenSession failed: 0xb1"));
    // The old session was closed before the failed open, so the record is marked closed and holds
    // no session to end.
    EXPECT_TRUE(s.closed) << "a later close would end a session that is not ours";
    // Closing a record already marked closed makes no module call: the one CloseSession counted is
    // the one the reopen made.
    CloseTokenSession(s);
    EXPECT_EQ(module.count("CloseSession"), 1);
}

// Login as the security officer: success and an already logged-in user both give CKR_OK and leave
// error untouched; a wrong PIN returns its own code with a message.
TEST(OpenTokenSession, LoginResults) {
    struct Case {
        CK_RV login;
        CK_RV result;
        const char* error;
    } cases[] = {{CKR_OK, CKR_OK, "before"},
                 {CKR_USER_ALREADY_LOGGED_IN, CKR_OK, "before"},
                 {CKR_PIN_INCORRECT, CKR_PIN_INCORRECT, "Qorv Login failed."}};
    for (const Case& c : cases) {
        fake::Module module;
        module.state().results["Login"] = c.login;
        // Starts non-empty so the test can tell an untouched error from a cleared one.
        std::string error = "before";
        TokenSession s;
        const std::string pin = "pin";
        const SessionLogin admin{CKU_SO, pin};
        EXPECT_EQ(OpenTokenSession(s, error, 1, CKF_SERIAL_SESSION | CKF_RW_SESSION, &admin,
                                   nullptr),
                  c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(s.closed) << "the session stays for the caller to close";
    }
}

TEST(Attributes, AnEmptyAttributeEmptiesTheCallersValue) {
    fake::Module module;
    // An attribute that is present but empty.
    module.state().attributes[CKA_ID] = {};
    CryptoUtils crypto;
    std::string error;
    std::vector<unsigned char> value{1, 2, 3};  // left over from an earlier object
    // An empty attribute clears the vector rather than leaving the earlier bytes in it.
    EXPECT_EQ(crypto.GetAttributeValue(error, 1, 5, CKA_ID, value), CKR_OK);
    EXPECT_TRUE(value.empty());
    // A second read into the same vector then holds exactly the new bytes.
    module.state().attributes[CKA_ID] = {9, 8};
    EXPECT_EQ(crypto.GetAttributeValue(error, 1, 5, CKA_ID, value), CKR_OK);
    EXPECT_EQ(value, (std::vector<unsigned char>{9, 8}));
}

TEST(Attributes, AFailedReadIsLogged) {
    fake::Module module;
    // The size query is the call that fails, which the log text names; 0x82 is
    // CKR_OBJECT_HANDLE_INVALID.
    module.state().results["GetAttributeValue"] = CKR_OBJECT_HANDLE_INVALID;
    RecordingLog log;
    CryptoUtils crypto(&log);
    std::string error;
    std::vector<unsigned char> value;
    EXPECT_EQ(crypto.GetAttributeValue(error, 1, 5, CKA_LABEL, value), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_TRUE(log.contains(40, "C_GetAttributeValue failed while determining size, 0x82"));
}

// A module may report any length: one that no attribute has is a failure, never an allocation.
TEST(Attributes, AnImpossibleLengthIsAFailureWithAMessage) {
    // Three lengths no attribute can have: one byte over kMaxCredentialFileSize, 2^40, and the
    // largest value below CK_UNAVAILABLE_INFORMATION, which itself means the attribute is absent.
    for (const CK_ULONG length :
         {CK_ULONG{kMaxCredentialFileSize + 1}, 1ul << 40, CK_UNAVAILABLE_INFORMATION - 1}) {
        fake::Module module;
        // The label and key type report the impossible length; the ID reports its real single
        // byte.
        module.state().attributes = {{CKA_LABEL, {'k'}}, {CKA_ID, {'i'}}, {CKA_KEY_TYPE, {0}}};
        module.state().lengths = {{CKA_LABEL, length}, {CKA_KEY_TYPE, length}};
        RecordingLog log;
        CryptoUtils crypto(&log);
        CK_SESSION_HANDLE session = 1;
        std::string error, name;
        std::vector<unsigned char> value;
        // A single attribute read fails with a message of its own.
        EXPECT_EQ(crypto.GetAttributeValue(error, session, 5, CKA_LABEL, value),
                  CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, "The device reported an attribute too long to read.");
        error.clear();
        // Reading the key type is refused the same way.
        EXPECT_EQ(crypto.GetKeyTypeName(&crypto, error, &session, 5, name), CKR_FUNCTION_FAILED);
        EXPECT_EQ(error, "The device reported an attribute too long to read.");
        // A listing's row shows the object without the label.
        ObjectRow row;
        // A row still succeeds, with the ID read and the label left out.
        EXPECT_EQ(crypto.ReadObjectRow(session, 5, ObjectRow::kId | ObjectRow::kLabel, row), CKR_OK);
        EXPECT_TRUE(row.hasId && !row.hasLabel);
        // Four calls in all: one size query for each of the two single reads and two for the row,
        // so no second call was made into a buffer of the reported size.
        EXPECT_EQ(module.count("GetAttributeValue"), 4) << "no read into a buffer of that size";
        // The log names each attribute by its type in hex: 0x3 is CKA_LABEL and 0x100 is
        // CKA_KEY_TYPE.
        EXPECT_TRUE(log.contains(40, "C_GetAttributeValue reported " + std::to_string(length) +
                                         " bytes for attribute 0x3"));
        EXPECT_TRUE(log.contains(40, "C_GetAttributeValue reported " + std::to_string(length) +
                                         " bytes for attribute 0x100"));
    }
}

// Each key type, stored as the bytes of a native CK_ULONG, maps to its name; a value outside the
// table gives "Unknown".
TEST(KeyTypeNames, Table) {
    const CK_ULONG eight[] = {CKK_RSA, CKK_EC, CKK_AES, CKK_DES3, CKK_GENERIC_SECRET, 0x40};
    const char* names[] = {"RSA", "EC", "AES", "DES3", "Generic", "Unknown"};
    // 6 is the length of both arrays.
    for (size_t i = 0; i < 6; ++i) {
        fake::Module module;
        const auto* p = reinterpret_cast<const unsigned char*>(&eight[i]);
        module.state().attributes[CKA_KEY_TYPE] = fake::Bytes(p, p + sizeof(CK_ULONG));
        CryptoUtils crypto;
        std::string error, name;
        CK_SESSION_HANDLE session = 1;
        EXPECT_EQ(crypto.GetKeyTypeName(&crypto, error, &session, 3, name), CKR_OK);
        EXPECT_EQ(name, names[i]);
    }
}

TEST(KeyTypeNames, OneByteAndEmptyValues) {
    fake::Module module;
    CryptoUtils crypto;
    std::string error, name;
    CK_SESSION_HANDLE session = 1;
    // A single byte is taken as the whole key type number: CKK_AES is 0x1F.
    module.state().attributes[CKA_KEY_TYPE] = {0x1F};
    EXPECT_EQ(crypto.GetKeyTypeName(&crypto, error, &session, 3, name), CKR_OK);
    EXPECT_EQ(name, "AES");
    // An empty value holds no number to read, so it is refused with CKR_DATA_INVALID.
    module.state().attributes[CKA_KEY_TYPE] = {};
    EXPECT_EQ(crypto.GetKeyTypeName(&crypto, error, &session, 3, name), CKR_DATA_INVALID);
    EXPECT_EQ(error, "Key type value invalid.");
}

// A row holds the ID and label as stored, every byte (a NUL too): showing them is
// ObjectBytesText's.
TEST(ObjectRows, IdAndLabelAsStored) {
    // Printable text, bytes with a NUL and 0xFF, and empty values.
    const struct {
        fake::Bytes id, label;
    } cases[] = {{{'a', 'b', 'c'}, {'k', 'e', 'y'}}, {{0x01, 0x02, 0xFF}, {'k', 0, 'x'}}, {{}, {}}};
    for (const auto& c : cases) {
        fake::Module module;
        module.state().attributes[CKA_ID] = c.id;
        module.state().attributes[CKA_LABEL] = c.label;
        CryptoUtils crypto;
        ObjectRow row;
        // Pre-filled so the test shows an empty attribute replacing the old text.
        row.id = row.label = "old";
        EXPECT_EQ(crypto.ReadObjectRow(1, 3, ObjectRow::kId | ObjectRow::kLabel, row), CKR_OK);
        // The expected string is built from every byte, so an embedded NUL must survive.
        EXPECT_EQ(row.id, std::string(c.id.begin(), c.id.end()));
        EXPECT_EQ(row.label, std::string(c.label.begin(), c.label.end()));
    }
}

// A listing's label ends at its first NUL; its ID is the text when every byte is printable,
// else lower-case hex; what the object lacks is empty.
TEST(ObjectInfo, LabelAndIdText) {
    // Traces: {'k',0,'x'} shows "k"; 'a', ' ' and '~' are all printable and stay text; '\n' turns
    // the whole ID into hex "610a"; the bytes c3 a9 are not printable and show as "c3a9"; a
    // missing label or ID shows empty.
    const struct {
        std::map<CK_ATTRIBUTE_TYPE, fake::Bytes> attributes;
        const char* label;
        const char* idText;
    } cases[] = {
        {{{CKA_ID, {'0', '3'}}, {CKA_LABEL, {'k', 'e', 'y'}}}, "key", "03"},
        {{{CKA_ID, {'a', ' ', '~'}}, {CKA_LABEL, {'k', 0, 'x'}}}, "k", "a ~"},
        {{{CKA_ID, {0x01, 0x02, 0xFF}}, {CKA_LABEL, {}}}, "", "0102ff"},
        {{{CKA_ID, {'a', '\n'}}, {CKA_LABEL, {'l'}}}, "l", "610a"},
        {{{CKA_ID, {0xc3, 0xa9}}}, "", "c3a9"},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        fake::Module module;
        module.state().attributes = c.attributes;
        CryptoUtils crypto;
        std::string label = "old", idText = "old";
        EXPECT_EQ(crypto.GetObjectInfo(nullptr, 1, 3, label, idText), CKR_OK);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(idText, c.idText);
        // An object with neither attribute takes one call, any other takes two.
        EXPECT_EQ(module.count("GetAttributeValue"), c.attributes.empty() ? 1 : 2);
    }
}

TEST(ObjectInfo, AFailedReadIsLoggedAndReturned) {
    fake::Module module;
    module.state().results["GetAttributeValue"] = CKR_OBJECT_HANDLE_INVALID;
    RecordingLog log;
    CryptoUtils crypto(&log);
    std::string label = "old", idText = "old";
    EXPECT_EQ(crypto.GetObjectInfo(nullptr, 1, 3, label, idText), CKR_OBJECT_HANDLE_INVALID);
    // Both outputs are cleared even though the read failed.
    EXPECT_EQ(label + idText, "");
    EXPECT_TRUE(log.contains(40, "C_GetAttributeValue failed while determining size, 0x82"));
}

// A row of a listing is read in two calls at most, whatever it shows; what the object lacks
// or reports too long for is left unread, and the rest is still shown.
TEST(ObjectRows, TwoCallsAndWhatTheObjectHas) {
    // The key type is stored as a native CK_ULONG's bytes, as a token would return it.
    const CK_ULONG ec = CKK_EC;
    const auto* ecBytes = reinterpret_cast<const unsigned char*>(&ec);
    const fake::Bytes keyType(ecBytes, ecBytes + sizeof ec);
    // One byte over the limit, so the module reports a length no attribute may have.
    const CK_ULONG tooLong = kMaxCredentialFileSize + 1;
    // An attribute present but empty still counts as had (hasId, hasLabel true) with empty text;
    // an absent one clears the flag. A missing, empty or too long key type leaves keyType empty.
    // The "all empty" and "nothing" cases need one call, every other case two.
    struct Case {
        const char* name;
        std::map<CK_ATTRIBUTE_TYPE, fake::Bytes> attributes;
        std::map<CK_ATTRIBUTE_TYPE, CK_ULONG> lengths;
        bool hasId, hasLabel;
        const char* keyType;
        int calls;
    } cases[] = {
        {"all", {{CKA_ID, {'i'}}, {CKA_LABEL, {'l'}}, {CKA_KEY_TYPE, keyType}}, {}, true, true, "EC", 2},
        {"no key type", {{CKA_ID, {'i'}}, {CKA_LABEL, {'l'}}}, {}, true, true, "", 2},
        {"no label", {{CKA_ID, {'i'}}, {CKA_KEY_TYPE, keyType}}, {}, true, false, "EC", 2},
        {"empty key type", {{CKA_ID, {'i'}}, {CKA_LABEL, {'l'}}, {CKA_KEY_TYPE, {}}}, {}, true, true, "", 2},
        {"key type too long", {{CKA_ID, {'i'}}, {CKA_LABEL, {'l'}}, {CKA_KEY_TYPE, keyType}},
         {{CKA_KEY_TYPE, tooLong}}, true, true, "", 2},
        {"all empty", {{CKA_ID, {}}, {CKA_LABEL, {}}, {CKA_KEY_TYPE, {}}}, {}, true, true, "", 1},
        {"nothing", {}, {}, false, false, "", 1},
    };
    for (const Case& c : cases) {
        fake::Module module;
        module.state().attributes = c.attributes;
        module.state().lengths = c.lengths;
        CryptoUtils crypto;
        ObjectRow row;
        // Pre-filled to show that a key type that cannot be read is cleared, not kept.
        row.keyType = "old";
        EXPECT_EQ(crypto.ReadObjectRow(1, 5, ObjectRow::kId | ObjectRow::kLabel | ObjectRow::kKeyType,
                                       row),
                  CKR_OK)
            << c.name;
        EXPECT_EQ(row.hasId, c.hasId) << c.name;
        EXPECT_EQ(row.hasLabel, c.hasLabel) << c.name;
        // c.hasId is tested first, so at() is never reached for a case with no CKA_ID, where it
        // would throw.
        EXPECT_EQ(row.id, c.hasId && !c.attributes.at(CKA_ID).empty() ? "i" : "") << c.name;
        EXPECT_EQ(row.label, c.hasLabel && !c.attributes.at(CKA_LABEL).empty() ? "l" : "") << c.name;
        EXPECT_EQ(row.keyType, c.keyType) << c.name;
        EXPECT_EQ(module.count("GetAttributeValue"), c.calls) << c.name;
    }
}

TEST(ObjectRows, AFailingCallFailsTheRow) {
    for (const CK_RV failure : {CKR_OBJECT_HANDLE_INVALID, CKR_DEVICE_ERROR}) {
        // failing picks which of the row's two calls fails: 0 the first, 1 the second.
        for (size_t failing = 0; failing < 2; ++failing) {
            fake::Module module;
            module.state().attributes = {{CKA_ID, {'i'}}, {CKA_LABEL, {'l'}}};
            std::vector<CK_RV> results(2, CKR_OK);
            results[failing] = failure;
            // The fake hands these results out in order, one per GetAttributeValue call.
            module.state().next["GetAttributeValue"] = results;
            RecordingLog log;
            CryptoUtils crypto(&log);
            ObjectRow row;
            // Either failure is returned unchanged, and the row is left with no flags and empty
            // strings, nothing half-filled.
            EXPECT_EQ(crypto.ReadObjectRow(1, 5, ObjectRow::kId | ObjectRow::kLabel, row), failure);
            EXPECT_FALSE(row.hasId || row.hasLabel) << failing;
            EXPECT_TRUE(row.id.empty() && row.label.empty()) << failing;
        }
    }
}

TEST(Search, OneCallWithTheCallersCapacity) {
    fake::Module module;
    // Four matches but room for only two.
    module.state().found = {5, 6, 7, 8};
    CryptoUtils crypto;
    CK_SESSION_HANDLE session = 1;
    CK_OBJECT_HANDLE handles[2] = {};
    CK_ULONG count = 2;
    // One FindObjects with capacity 2 fills both slots, the second with 6, and no second call
    // fetches the rest.
    EXPECT_EQ(crypto.FindObjectsByLabel(&session, CKO_SECRET_KEY, handles, &count, "otp"), CKR_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(handles[1], 6u);
    EXPECT_EQ(module.count("FindObjects"), 1);
    // The search is finished each time.
    EXPECT_EQ(module.count("FindObjectsFinal"), 1);
    // A capacity of zero still runs the search through to FindObjectsFinal and reports zero found.
    count = 0;
    EXPECT_EQ(crypto.FindObjectsByClass(&session, CKO_DATA, handles, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(module.count("FindObjectsFinal"), 2);
}

TEST(Search, AFailedInitLeavesTheCount) {
    fake::Module module;
    module.state().results["FindObjectsInit"] = CKR_OPERATION_ACTIVE;
    CryptoUtils crypto;
    CK_SESSION_HANDLE session = 1;
    CK_OBJECT_HANDLE handles[4];
    CK_ULONG count = 4;
    const unsigned char id[] = {1};
    // Initialisation fails, so no FindObjects follows.
    EXPECT_EQ(crypto.FindObjectsById(&session, CKO_PUBLIC_KEY, handles, &count, id, 1),
              CKR_OPERATION_ACTIVE);
    // The caller's count is left as given, 4, not set to zero.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(module.count("FindObjects"), 0);
}

}  // namespace
