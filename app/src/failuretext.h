// How a failed device operation reads to the user: the one place where a Cryptoki code, or
// the error text of a service, becomes the reason a message gives.
#pragma once

#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/string.h>

// A Cryptoki code as people read it: its name and number, "CKR_PIN_INCORRECT (0xa0)"; a
// code without a name (a maker's own), its number alone, "0x80000001".
wxString CodeText(CK_RV rv);

// Why an operation failed: the service's error text (UTF-8, what is not UTF-8 replaced) when
// it gave one, else the code.
wxString FailureReason(CK_RV rv, const std::string& error);

// `format` (translated by the caller) filled with `rv`, for the messages that give the code
// in a form of their own, e.g. "Failed to set user password, code %lx".
wxString FormatCode(const wxString& format, CK_RV rv);
