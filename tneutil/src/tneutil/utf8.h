// Text from outside the program (a device, a server, a file, a library's error): decoded from
// UTF-8 by one decoder that loses nothing valid, and shown by one rule, in the boxes, on the
// pages, in the lists and in the log file alike, so that no character of it cuts, empties,
// hides or reorders what is shown.
#pragma once

#include <string>

#include <wx/string.h>

namespace tneutil {

// The text decoded from UTF-8, each ill-formed sequence (a stray or missing continuation
// byte, an overlong form, an encoded surrogate, a code point past U+10FFFF) replaced by
// U+FFFD.
wxString DecodeUtf8(const std::string& text);

// Whether DecodeUtf8 finds no ill-formed sequence in the text.
bool IsUtf8(const std::string& text);

// What becomes of line breaks: kept where the text may take several lines (a message box, a
// page), shown as escapes where it is one line (a log line, an entry of a list or a tree).
enum class LineBreaks { Kept, Escaped };

// `text` with every character that would cut, hide or reorder it shown as an escape:
// - control characters (U+0000-U+001F but TAB, U+007F-U+009F) as "\xHH"; with line breaks
//   kept, LF stays and a CR before a LF is dropped;
// - characters that show nothing or change the direction of the text around them (bidi
//   marks, embeddings, overrides and isolates, zero-width spaces and joiners, the byte order
//   mark, fillers, tags), the line and paragraph separators, and lone surrogates, as "\uHHHH"
//   ("\UHHHHHHHH" past U+FFFF).
// Everything else, the backslash included, stays as it is, so applied again it changes
// nothing.
wxString ShowableText(const wxString& text, LineBreaks breaks = LineBreaks::Kept);

// ShowableText of `bytes` decoded by DecodeUtf8.
wxString ShowableUtf8(const std::string& bytes, LineBreaks breaks = LineBreaks::Kept);

}  // namespace tneutil
