// The direct reading of the program's XPM data gives the pixels the toolkit's decoder gives.
#include <gtest/gtest.h>
#include <string>
#include <wx/image.h>

#include "xpmimage.h"

#include "mainicon.xpm"

namespace {

// The header follows the XPM layout: 3 pixels wide, 2 rows, 3 colour entries, one character a
// pixel. Since the space maps to None, the first row's last pixel and the second row's first pixel
// are transparent.
const char* const kTwoColours[] = {
    "3 2 3 1",
    "  c None",
    "a c #FF8000",
    "b c #0a0b0c",
    "ab ",
    " ba",
};
// Forms the direct reading leaves to the toolkit: a colour name, two characters a pixel.
const char* const kNamedColour[] = {
    "2 1 2 1",
    "a c red",
    "b c #00FF00",
    "ab",
};
// With two characters a pixel, "aabb" is exactly two pixels, and the second is transparent through
// "bb c None".
const char* const kTwoCharacters[] = {
    "2 1 2 2",
    "aa c #0000FF",
    "bb c None",
    "aabb",
};

// The name becomes the instantiated test's suffix through the generator at the end, so it must be
// a valid identifier that is unique in the suite.
struct XpmCase {
    const char* name;
    const char* const* xpm;
};

class XpmImage : public testing::TestWithParam<XpmCase> {};

// A pixel that is transparent in the toolkit's image is checked only for transparency, and its
// colour is not compared; every other pixel must match on all three channels.
TEST_P(XpmImage, MatchesTheToolkitsDecoder) {
    const wxImage expected(GetParam().xpm);
    const wxImage image = ImageFromXpm(GetParam().xpm);
    ASSERT_TRUE(expected.IsOk());
    ASSERT_TRUE(image.IsOk());
    ASSERT_EQ(image.GetSize(), expected.GetSize());
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x) {
            // ASSERT stops at the first differing pixel, and the trace names its x,y.
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const bool transparent = expected.IsTransparent(x, y);
            ASSERT_EQ(image.IsTransparent(x, y), transparent);
            if (transparent)
                continue;
            ASSERT_EQ(image.GetRed(x, y), expected.GetRed(x, y));
            ASSERT_EQ(image.GetGreen(x, y), expected.GetGreen(x, y));
            ASSERT_EQ(image.GetBlue(x, y), expected.GetBlue(x, y));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Data, XpmImage,
    testing::Values(XpmCase{"WindowIcon", mainicon_xpm}, XpmCase{"TwoColours", kTwoColours},
                    XpmCase{"NamedColour", kNamedColour},
                    XpmCase{"TwoCharacters", kTwoCharacters}),
    [](const testing::TestParamInfo<XpmCase>& info) { return info.param.name; });

}  // namespace
