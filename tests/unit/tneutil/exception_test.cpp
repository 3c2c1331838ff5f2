/*
 * Checks tneutil::Exception. Its text and code survive a catch as std::exception. The UTF-8 what()
 * and the wide message agree for ASCII, non-ASCII, embedded-NUL and unconvertible text. The wide
 * message is built once, and the library classes answer "CTNEObject" from GetClassName.
 */
#include <gtest/gtest.h>

#include "tneutil/buffer.h"
#include "tneutil/cleanupstack.h"
#include "tneutil/exception.h"

namespace {

using tneutil::Exception;

TEST(Exception, CarriesItsTextAndCodeThroughBothBases)
{
    try {
        throw Exception("failed to init curl", -1);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "failed to init curl");
        // A reference dynamic_cast throws std::bad_cast if e is not an Exception, which would fail
        // the test.
        const auto& own = dynamic_cast<const Exception&>(e);
        // EXPECT_EQ on two const char* compares pointers, so both paths must return the same
        // storage.
        EXPECT_EQ(own.what(), e.what());
        EXPECT_EQ(own.GetCode(), -1);
        EXPECT_STREQ(own.GetClassName(), "Exception");
    }
}

struct TextCase {
    const char* name;  // what the message holds
    wxString message;
    std::string utf8;
    std::wstring wide;
};

void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << c.utf8.size() << " bytes";
}

class ExceptionText : public testing::TestWithParam<TextCase> {};

TEST_P(ExceptionText, KeepsUtf8AndDecodesTheWideMessage)
{
    // The message's wide characters go through UTF-8: "Grüße" gives the bytes C3 BC and C3 9F for
    // ü and ß, and a NUL-cut string reads as "cut" both ways, since each side is read up to its
    // first NUL.
    const Exception e(GetParam().message, -1);
    EXPECT_EQ(std::string(e.what()), GetParam().utf8);
    EXPECT_EQ(std::wstring(e.GetWideMessage()), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExceptionText,
    testing::Values(TextCase{"Ascii", "plain", "plain", L"plain"},
                    TextCase{"BeyondAscii", wxString::FromUTF8("Gr\xC3\xBC\xC3\x9F" "e"),
                             "Gr\xC3\xBC\xC3\x9F" "e", L"Gr\u00FC\u00DFe"},
                    TextCase{"Nul", wxString(L"cut\0off", 7), "cut", L"cut"},
                    // A code point beyond Unicode cannot be converted: the message is empty.
                    TextCase{"BeyondUnicode", wxString(wchar_t(0x110000)), "", L""}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(Exception, WideMessageIsCached)
{
    const Exception e(wxString::FromUTF8("\xC3\xA9t\xC3\xA9"), -1);
    const wchar_t* first = e.GetWideMessage();
    // Equal pointers show that the wide text is converted on the first call and kept, not rebuilt
    // on each call.
    EXPECT_EQ(first, e.GetWideMessage());
}

TEST(ObjectRoot, LibraryClassesAnswerTheRootName)
{
    const tneutil::CBuffer buffer;
    const tneutil::CleanupStack stack;
    const tneutil::CTNEObject* objects[] = {&buffer, &stack};
    // Called through CTNEObject pointers; neither class gives a name of its own, unlike Exception.
    for (const tneutil::CTNEObject* object : objects)
        EXPECT_STREQ(object->GetClassName(), "CTNEObject");
}

}  // namespace
