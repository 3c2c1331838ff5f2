/*
 * Throwable keeps its message as UTF-8 and builds a wide copy only when asked; Exception converts
 * a wxString message into that form.
 */
#include "tneutil/exception.h"

#include <wx/strconv.h>

#include "tneutil/utf8.h"

namespace tneutil {

namespace {

std::string ToUtf8(const wxString& text) {
    const wxScopedCharBuffer converted = text.mb_str(wxMBConvUTF8());
    // Yields an empty string when the conversion fails.
    return converted.data() ? std::string(converted.data()) : std::string();
}

}  // namespace

Throwable::Throwable(const std::string& utf8Message, int code)
    : m_message(utf8Message.c_str()), m_code(code) {}

const wchar_t* Throwable::GetWideMessage() const {
    // The wide copy is cached in a mutable member, so the returned pointer lives as long as the
    // object.
    if (m_wideMessage.empty())
        m_wideMessage = DecodeUtf8(m_message).ToStdWstring();
    return m_wideMessage.c_str();
}

Exception::Exception(const wxString& message, int code) : Throwable(ToUtf8(message), code) {}

}  // namespace tneutil
