// Text from outside the program (a device, a certificate, a server, a file, a file name, a
// library's message): decoded from UTF-8 by one decoder that loses nothing valid, and shown by
// one rule, in the boxes, on the pages, in the lists and in the log file alike, so that no
// character of it cuts, empties, hides or reorders what is shown, and no two different texts
// show alike.
//
// The rule is applied exactly once to each outside text, where it joins the program's own
// text, with the line mode of the place it goes. It is no longer the same applied twice (a
// backslash doubles each time), so the surfaces that show the finished text (the message
// boxes, the log sink, the information page, the rows of lists and trees) never apply it
// again: they apply SurfaceGuard, which changes nothing in text built with the rule.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

namespace tneutil {

// The text decoded from UTF-8, each ill-formed sequence (a stray or missing continuation
// byte, an overlong form, an encoded surrogate, a code point past U+10FFFF) replaced by
// U+FFFD.
wxString DecodeUtf8(const std::string& text);

// Whether DecodeUtf8 finds no ill-formed sequence in the text.
bool IsUtf8(const std::string& text);

// What becomes of line breaks: kept where the text may take several lines (a message box, a
// page), shown as escapes where it is one line (a log line, an entry of a list or a tree, a
// cell of the page).
enum class LineBreaks { Kept, Escaped };

// The rule: `text` with every character that would cut, hide or reorder it shown as an
// escape, and the backslash that begins every escape shown as one too:
// - the backslash as "\\";
// - control characters (U+0000-U+001F, U+007F-U+009F) as "\xHH"; with line breaks kept, LF
//   and TAB stay and a CR before a LF is dropped;
// - characters that show nothing or change the direction of the text around them (bidi
//   marks, embeddings, overrides and isolates, zero-width spaces and joiners, the byte order
//   mark, fillers, tags), the line and paragraph separators, and lone surrogates, as "\uHHHH"
//   ("\UHHHHHHHH" past U+FFFF);
// - a run of more than kMaxCombiningRun combining marks (combiningmarks.h), which would stack
//   over the lines around it, each mark as "\uHHHH".
// So a text holding the four characters `\x00` shows as "\\x00", one holding a NUL as "\x00".
// Apply it once to each outside text (see above).
wxString ShowableText(const wxString& text, LineBreaks breaks = LineBreaks::Kept);

// ShowableText of `bytes` decoded by DecodeUtf8.
wxString ShowableUtf8(const std::string& bytes, LineBreaks breaks = LineBreaks::Kept);

// ShowableUtf8 of `bytes` on one line, as UTF-8: for the texts that the services build as
// byte strings (their log lines and failure texts).
std::string ShowableLine(const std::string& bytes);

// The values of one field of an outside record (the common names of a certificate's subject),
// each shown by the rule on one line, after `caption` (which ends in its own separator, as
// "Signer Common Name: "): a single value on the caption's line, several each on a line of its
// own under the caption, indented, so that two values never read as one nor one as two;
// `none` after the caption when there is none.
wxString ShowableValues(const wxString& caption, const std::vector<std::string>& values,
                        const wxString& none = wxString());

// The marks the program puts around an outside value in a message box's text (STX and ETX,
// which the rule escapes, so no outside text holds them), so that a box too small for its
// text cuts the outside values first and keeps the program's own lines. Every surface drops
// them (SurfaceGuard).
constexpr wchar_t kValueStart = 0x02;
constexpr wchar_t kValueEnd = 0x03;

// `shown`, an outside value made showable, between the marks; an empty one stays empty, so
// that a text that is empty without the marks is empty with them.
wxString MarkedValue(const wxString& shown);
// ShowableValues with each value marked (MarkedValue), for a box's text.
wxString MarkedValues(const wxString& caption, const std::vector<std::string>& values,
                      const wxString& none = wxString());
// `text` without the marks.
wxString Unmarked(const wxString& text);

// Not a second rule: the guard of the surfaces against a text that reached them without the
// rule. It escapes what the rule escapes, in the same way, except the backslash, which it
// leaves alone: a text built with the rule for the kind of place it goes through it
// unchanged, while a control character that slipped through still cannot cut, hide or
// reorder what is shown, and on one line a line break of the program's own text shows as an
// escape. It drops the marks around outside values (MarkedValue).
wxString SurfaceGuard(const wxString& text, LineBreaks breaks = LineBreaks::Kept);

}  // namespace tneutil
