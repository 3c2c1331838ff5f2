// Images from XPM data compiled into the program.
#pragma once

#include <wx/image.h>

// The image of `xpm`, with an alpha channel for the colour "None". Data of one character per
// pixel whose colours are all "#RRGGBB" or "None" is read directly (a large icon decodes many
// times faster so); anything else goes through the toolkit's XPM decoder.
wxImage ImageFromXpm(const char* const* xpm);
