// The token information page's HTML, built from token records without a device.
#include <cstring>
#include <gtest/gtest.h>

#include "mainwindow.h"

namespace {

// Fills a fixed-width token field the way PKCS#11 token info expects: blank-padded, not
// NUL-terminated. Text longer than the field is cut to the width; for example "S" in the 16-byte
// serial becomes 'S' and fifteen spaces.
void Pad(CK_UTF8CHAR* field, size_t width, const char* text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text, std::min(width, std::strlen(text)));
}

CK_TOKEN_INFO Token(const char* serial, const char* manufacturer, const char* model,
                    const char* label) {
    // Value-initialised so that flags and every field the helper does not set start at zero; tests
    // then change only the field they check.
    CK_TOKEN_INFO info{};
    Pad(info.serialNumber, sizeof info.serialNumber, serial);
    Pad(info.manufacturerID, sizeof info.manufacturerID, manufacturer);
    Pad(info.model, sizeof info.model, model);
    Pad(info.label, sizeof info.label, label);
    // These fixed versions and PIN lengths are what the rows "1.15", "2.0", "32" and "4" in the
    // full-page test expect.
    info.firmwareVersion = {1, 15};
    info.hardwareVersion = {2, 0};
    info.ulMaxPinLen = 32;
    info.ulMinPinLen = 4;
    return info;
}

// Labels and values are joined without escaping, so an expected value must be written in its
// already escaped form.
wxString Row(const char* label, const wxString& value) {
    return wxString("<tr><td>") + label + "</td><td><b>" + value + "</b></td></tr>";
}

// The page is appended to what html already holds, the field padding does not appear in the cells,
// and rows come in one fixed order; the two SO PIN flags are left clear, so they show "No".
TEST(TokenPage, ShowsEveryRowInOrder) {
    CK_TOKEN_INFO info = Token("QV00000000000001", "Varkelon Systems", "Qorv HSM", "My Token");
    info.flags = CKF_RNG | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_LOCKED;
    wxString html = "before";
    CMainWindow::ShowTokenInfo(html, &info);
    const wxString expected =
        "before<table>" + Row("Serial Number:", "QV00000000000001") +
        Row("Manufacturer:", "Varkelon Systems") + Row("Model:", "Qorv HSM") +
        Row("Label:", "My Token") + Row("Firmware Version:", "1.15") +
        Row("Hardware Version:", "2.0") + Row("HW Random Number Generator:", "Yes") +
        Row("Initialized:", "Yes") + Row("Wrong Security Officer PIN entered:", "No") +
        Row("Security Officer PIN locked:", "No") + Row("User PIN Initialized:", "Yes") +
        Row("Wrong user PIN entered:", "No") + Row("User PIN locked:", "Yes") +
        Row("Maximum PIN length:", "32") + Row("Minimum PIN length:", "4") + "</table>";
    EXPECT_EQ(html, expected);
}

TEST(TokenPage, FlagsEachSetTheirOwnRow) {
    const struct {
        CK_FLAGS flag;
        const char* row;
    } cases[] = {
        {CKF_RNG, "HW Random Number Generator:"},
        {CKF_TOKEN_INITIALIZED, "Initialized:"},
        {CKF_SO_PIN_COUNT_LOW, "Wrong Security Officer PIN entered:"},
        {CKF_SO_PIN_LOCKED, "Security Officer PIN locked:"},
        {CKF_USER_PIN_INITIALIZED, "User PIN Initialized:"},
        {CKF_USER_PIN_COUNT_LOW, "Wrong user PIN entered:"},
        {CKF_USER_PIN_LOCKED, "User PIN locked:"},
    };
    for (const auto& c : cases) {
        CK_TOKEN_INFO info = Token("S", "M", "X", "L");
        info.flags = c.flag;
        wxString html;
        CMainWindow::ShowTokenInfo(html, &info);
        // Case-sensitive count of capital 'Y': no row label or fixture text holds one, so each
        // capital Y is the start of a "Yes".
        EXPECT_EQ(html.Freq('Y'), 1u) << c.row;  // exactly one "Yes"
        EXPECT_TRUE(html.Contains(Row(c.row, "Yes"))) << c.row;
    }
}

// Escaping makes the cells longer than their fields (the 15-character serial becomes 21
// characters); the expectations show the escaped text is not cut back to the field width.
TEST(TokenPage, DeviceTextsAreEscapedAndKeptWhole) {
    CK_TOKEN_INFO info = Token("<i>0123456789AB", "A&B \"Labs\"", "<img src=x>", "My <b>Token</b>");
    wxString html;
    CMainWindow::ShowTokenInfo(html, &info);
    EXPECT_TRUE(html.Contains(Row("Serial Number:", "&lt;i&gt;0123456789AB")));
    EXPECT_TRUE(html.Contains(Row("Manufacturer:", "A&amp;B &quot;Labs&quot;")));
    EXPECT_TRUE(html.Contains(Row("Model:", "&lt;img src=x&gt;")));
    EXPECT_TRUE(html.Contains(Row("Label:", "My &lt;b&gt;Token&lt;/b&gt;")));
}

// Device texts are decoded as UTF-8, what is not UTF-8 replaced and the rest kept (never read
// as Latin-1, never passed on as a surrogate), and what would hide or turn a text around is
// shown as an escape.
TEST(TokenPage, DeviceTextsAreDecodedAsUtf8AndShownAsText) {
    CK_TOKEN_INFO info = Token("QV\xed\xa0\x80", "caf\xc3\xa9\xff", "M\xe2\x80\x8bX",
                               "invoice_\xe2\x80\xaegpj.exe");
    wxString html;
    CMainWindow::ShowTokenInfo(html, &info);
    // As expected here, each of the three bytes of the invalid sequence becomes its own
    // replacement character, not one for the whole run.
    EXPECT_TRUE(html.Contains(Row("Serial Number:", L"QV\uFFFD\uFFFD\uFFFD"))) << html;
    // The valid two-byte sequence is kept as é and only the stray byte after it is replaced.
    EXPECT_TRUE(html.Contains(Row("Manufacturer:", L"caf\u00E9\uFFFD"))) << html;
    EXPECT_TRUE(html.Contains(Row("Model:", "M\\u200BX"))) << html;
    EXPECT_TRUE(html.Contains(Row("Label:", "invoice_\\u202Egpj.exe"))) << html;
}

// A cell is one line, escaped once: a backslash of the device's shows as one escape, so that
// the label "k\x00" never reads as a NUL, and a tab or a line break is no blank space.
TEST(TokenPage, DeviceTextsAreEscapedOnceOnTheirLine) {
    // The label's backslash and "x00" are plain characters, four in all after the k, not an
    // escape.
    CK_TOKEN_INFO info = Token("QV\\1", "A\tB", "M\nX", "k\\x00");
    wxString html;
    CMainWindow::ShowTokenInfo(html, &info);
    // In the text, the single backslash of the serial shows as two backslashes, so a backslash in
    // a cell always starts an escape.
    EXPECT_TRUE(html.Contains(Row("Serial Number:", "QV\\\\1"))) << html;
    EXPECT_TRUE(html.Contains(Row("Manufacturer:", "A\\x09B"))) << html;
    EXPECT_TRUE(html.Contains(Row("Model:", "M\\x0AX"))) << html;
    EXPECT_TRUE(html.Contains(Row("Label:", "k\\\\x00"))) << html;
}

// 300 and 256 do not fit in a byte (256 mod 256 is 0), so they show that the whole number is
// printed; CK_UNAVAILABLE_INFORMATION shows as "n/a", not as its numeric value.
TEST(TokenPage, PinLengthsAreShownWhole) {
    const struct {
        CK_ULONG length;
        const char* shown;
    } cases[] = {{300, "300"}, {256, "256"}, {0, "0"}, {CK_UNAVAILABLE_INFORMATION, "n/a"}};
    for (const auto& c : cases) {
        CK_TOKEN_INFO info = Token("S", "M", "X", "L");
        info.ulMaxPinLen = c.length;
        info.ulMinPinLen = c.length;
        wxString html;
        CMainWindow::ShowTokenInfo(html, &info);
        EXPECT_TRUE(html.Contains(Row("Maximum PIN length:", c.shown))) << c.length;
        EXPECT_TRUE(html.Contains(Row("Minimum PIN length:", c.shown))) << c.length;
    }
}

}  // namespace
