// The rules the dialogs apply to new passwords and PINs, kept apart from the windows. The
// token and the authenticators count a password in the bytes of its UTF-8 form, so every
// limit here does too.
#pragma once

#include <cstddef>
#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/string.h>

enum class PasswordLength { Fits, TooShort, TooLong };

// Where `password` (as UTF-8 bytes) stands against the inclusive limits.
PasswordLength CheckPasswordLength(const wxString& password, unsigned minBytes, unsigned maxBytes);

// `format` (one %d, translated by the caller) filled with `limit`; for a password with
// characters outside ASCII a second line says that those count as more than one.
wxString PasswordLengthMessage(const wxString& format, unsigned limit, const wxString& password);

// A token's PIN length limit (ulMinPinLen or ulMaxPinLen) as the password forms take it:
// `unknown` when the token does not give one or it does not fit.
unsigned TokenPinLimit(CK_ULONG length, unsigned unknown);

// The shortest password `token` takes: its ulMinPinLen, and at least one byte, as no token
// password is empty.
unsigned TokenPasswordMinimum(const CK_TOKEN_INFO& token);

// Whether `password` (UTF-8) may be a password of `token`, by its length: one shorter than
// TokenPasswordMinimum cannot be right, and a login with it would only cost a try.
bool MayBeTokenPassword(const std::string& password, const CK_TOKEN_INFO& token);

// The PKCS#11 token label of `label`: its UTF-8 bytes, cut at a character boundary to at
// most 32 bytes, over a field of 32 blanks (no terminator).
void MakeTokenLabel(const wxString& label, unsigned char field[32]);
