// How the object browser names a token object from its stored fields.
#include <gtest/gtest.h>

#include "hsmobject.h"
#include "token_fields.h"

namespace {

TEST(HsmObject, ItemTextsComeFromTheStoredFields) {
    using std::string;
    const struct {
        CK_OBJECT_CLASS cls;
        string id, label, keyType;
        const char* text;
    } cases[] = {
        {CKO_PRIVATE_KEY, "01", "web", "RSA", "RSA:01:web"},
        {CKO_PUBLIC_KEY, "", "", "RSA", "RSA:(not set):(not set)"},
        {CKO_CERTIFICATE, "01", "web", "", "01:web"},
        {CKO_SECRET_KEY, string("\x01\xab", 2), "k", "AES", "AES:0x01ab:k"},
        {CKO_SECRET_KEY, "01", "k", "", ":01:k"},                       // key type unread
        {CKO_PUBLIC_KEY, "A", "x:y", "RSA", "RSA:A:x:y"},               // colons stay apart
        {CKO_PRIVATE_KEY, "\xc3\xa9t\xc3\xa9", "\xc3\xa9", "EC", "EC:\xc3\xa9t\xc3\xa9:\xc3\xa9"},
        {CKO_PRIVATE_KEY, string("a\0b", 3), "l", "EC", "EC:0x610062:l"},  // a control byte
        {CKO_PRIVATE_KEY, "\xff", "l", "EC", "EC:0xff:l"},                  // not UTF-8
        {CKO_PRIVATE_KEY, "01", string("\x80\x81", 2), "EC", "EC:01:0x8081"},
        {CKO_PRIVATE_KEY, "01", "\xed\xa0\x80", "EC", "EC:01:0xeda080"},  // a surrogate
        {CKO_PRIVATE_KEY, "01", "\xc3\xa9\xff", "EC", "EC:01:0xc3a9ff"},   // valid beside invalid
        // A label that hides or turns its text around: "invoice_<U+202E>gpj.exe".
        {CKO_CERTIFICATE, "01", "invoice_\xe2\x80\xaegpj.exe", "",
         "01:0x696e766f6963655fe280ae67706a2e657865"},
        {CKO_PRIVATE_KEY, "a\xe2\x80\x8b", "l", "EC", "EC:0x61e2808b:l"},  // a zero-width space
        // A tab would show as blank space on the row; a line break would end it.
        {CKO_PRIVATE_KEY, "k\t", "k9", "RSA", "RSA:0x6b09:k9"},
        {CKO_PRIVATE_KEY, "01", "a\nb", "RSA", "RSA:01:0x610a62"},
        // A backslash stands: the rows show no escapes, so none can be forged.
        {CKO_PRIVATE_KEY, "\\x00", "C:\\keys", "EC", "EC:\\x00:C:\\keys"},
        {CKO_PRIVATE_KEY, string("\0", 1), "l", "EC", "EC:0x00:l"},
    };
    for (const auto& c : cases) {
        const CHSMObject object(c.cls, c.id, c.label, c.keyType);
        EXPECT_EQ(object.ItemText().utf8_string(), c.text);
    }
}

// No shown text stands for two values: what is shown in hex says so, and a text that would
// read as that form is shown in hex itself.
TEST(HsmObject, AHexTextCannotBeMistakenForAText) {
    using std::string;
    const struct {
        string bytes;
        const char* shown;
    } cases[] = {
        {string("\x01\xab", 2), "0x01ab"},
        {"01ab", "01ab"},
        {"0x01ab", "0x307830316162"},  // text that reads as hex
        {"0x01AB", "0x01AB"},          // hex is written in lower case
        {"0x1", "0x1"},                // hex has two digits a byte
        {"0x", "0x"},
        {"0x01ag", "0x01ag"},
        {string("\0", 1), "0x00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ObjectBytesText(c.bytes), c.shown) << c.shown;
}

// The question before a delete names the object by its class, label and ID.
TEST(HsmObject, DescriptionsNameClassLabelAndId) {
    const struct {
        CK_OBJECT_CLASS cls;
        std::string id, label;
        const char* text;
    } cases[] = {
        {CKO_PRIVATE_KEY, "01", "web", "Private key\nLabel: web\nID: 01"},
        {CKO_PUBLIC_KEY, "", "", "Public key\nLabel: (not set)\nID: (not set)"},
        {CKO_SECRET_KEY, std::string("\x01\xab", 2), "k", "Symmetric key\nLabel: k\nID: 0x01ab"},
        {CKO_CERTIFICATE, "01", "a:b", "Certificate\nLabel: a:b\nID: 01"},
        {CKO_DATA, "1", "d", "Object of class 0x0\nLabel: d\nID: 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CHSMObject(c.cls, c.id, c.label, "RSA").Description().utf8_string(), c.text);
}

}  // namespace
