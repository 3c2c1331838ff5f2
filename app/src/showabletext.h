// Text from outside the program (a device, a server, a file, a library's error) as the user
// is shown it: in the message boxes, on the information page and in the device log. Nothing
// in such a text may cut or empty what is shown, so every control character but the line
// feed and the tab is shown as an escape ("\x00", "\x1B"), a CR before a line feed goes, and
// bytes that should be UTF-8 but are not keep everything else.
#pragma once

#include <string>
#include <wx/string.h>

// `text` with its control characters (U+0000-U+001F but LF and TAB, U+007F-U+009F) as
// escapes "\xHH"; a CR followed by a LF is dropped. Applied again it changes nothing.
wxString ShowableText(const wxString& text);

// ShowableText of `bytes` decoded from UTF-8, each ill-formed sequence as U+FFFD.
wxString ShowableUtf8(const std::string& bytes);
