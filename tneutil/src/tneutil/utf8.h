// Text that should be UTF-8 but may not be (server replies, library error texts), decoded
// without losing it.
#pragma once

#include <string>

#include <wx/string.h>

namespace tneutil {

// The text decoded from UTF-8, each ill-formed sequence replaced by U+FFFD.
wxString DecodeUtf8(const std::string& text);

}  // namespace tneutil
