/*
 * Decodes XPM data into an image with alpha. A direct reader handles the simple form through a
 * 256-entry colour table indexed by pixel character. Any mismatch makes it return an invalid
 * image, and ImageFromXpm then uses the toolkit's decoder.
 */
#include "xpmimage.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// used marks characters defined by a colour line; a pixel whose character is not used rejects the
// image.
struct Colour {
    bool used = false;
    bool transparent = false;
    unsigned char rgb[3] = {};
};

// One colour line: "<char> c #RRGGBB" or "<char> c None".
bool ReadColour(const char* line, std::array<Colour, 256>& colours) {
    // Needs the pixel character followed by exactly " c "; an empty line is refused before
    // anything past it is read.
    if (line[0] == '\0' || std::strncmp(line + 1, " c ", 3) != 0)
        return false;
    Colour& colour = colours[static_cast<unsigned char>(line[0])];
    const char* value = line + 4;
    colour.used = true;
    if (std::strcmp(value, "None") == 0) {
        colour.transparent = true;
        return true;
    }
    unsigned r = 0, g = 0, b = 0;
    int end = 0;
    // %n counts the characters consumed; requiring seven and nothing after them rejects shorter
    // values and trailing text.
    if (std::sscanf(value, "#%2x%2x%2x%n", &r, &g, &b, &end) != 3 || end != 7 || value[end] != '\0')
        return false;
    colour.rgb[0] = static_cast<unsigned char>(r);
    colour.rgb[1] = static_cast<unsigned char>(g);
    colour.rgb[2] = static_cast<unsigned char>(b);
    return true;
}

// The direct reading; an invalid image when the data is of another kind.
wxImage ReadSimpleXpm(const char* const* xpm) {
    int width = 0, height = 0, count = 0, perPixel = 0;
    // One character per pixel and at most 256 colours fit the table; any other header goes to the
    // toolkit's decoder.
    if (std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &count, &perPixel) != 4 ||
        perPixel != 1 || width <= 0 || height <= 0 || count <= 0 || count > 256)
        return wxImage();
    std::array<Colour, 256> colours{};
    for (int i = 1; i <= count; ++i) {
        if (!ReadColour(xpm[i], colours))
            return wxImage();
    }
    wxImage image(width, height, false);
    image.InitAlpha();
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    for (int y = 0; y < height; ++y) {
        const char* row = xpm[1 + count + y];
        // Rows follow the colour lines; a row of another length rejects the image.
        if (std::strlen(row) != static_cast<size_t>(width))
            return wxImage();
        for (int x = 0; x < width; ++x, rgb += 3, ++alpha) {
            const Colour& colour = colours[static_cast<unsigned char>(row[x])];
            if (!colour.used)
                return wxImage();
            std::memcpy(rgb, colour.rgb, 3);
            *alpha = colour.transparent ? wxIMAGE_ALPHA_TRANSPARENT : wxIMAGE_ALPHA_OPAQUE;
        }
    }
    return image;
}

}  // namespace

wxImage ImageFromXpm(const char* const* xpm) {
    wxImage image = ReadSimpleXpm(xpm);
    return image.IsOk() ? image : wxImage(xpm);
}
