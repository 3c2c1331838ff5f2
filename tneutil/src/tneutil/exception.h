// The one error type of the support library and the server client.
#pragma once

#include <exception>
#include <string>

#include <wx/string.h>

#include "tneutil/object.h"

namespace tneutil {

class Throwable : public CTNEObject, public std::exception {
public:
    Throwable(const std::string& utf8Message, int code);

    const char* GetClassName() const override { return "Throwable"; }
    const char* what() const noexcept override { return m_message.c_str(); }
    // The message decoded from UTF-8; the pointer stays valid for the object's life.
    virtual const wchar_t* GetWideMessage() const;
    virtual int GetCode() const { return m_code; }

private:
    std::string m_message;  // UTF-8, NUL-free
    int m_code;
    mutable std::wstring m_wideMessage;
};

class Exception : public Throwable {
public:
    // The message is kept as UTF-8; a text the converter rejects leaves it empty.
    Exception(const wxString& message, int code);

    const char* GetClassName() const override { return "Exception"; }
};

}  // namespace tneutil
