// How a failed device operation reads to the user: the one place where a Cryptoki code, or
// the error text of a service, becomes the reason a message gives, and where a refused
// password's state is told.
#pragma once

#include <optional>
#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/string.h>

// A Cryptoki code as people read it: its name and number, "CKR_PIN_INCORRECT (0xa0)"; a
// code without a name (a maker's own), its number alone, "0x80000001".
wxString CodeText(CK_RV rv);

// Why an operation failed: the service's error text (UTF-8, what is not UTF-8 replaced) when
// it gave one, else the code.
wxString FailureReason(CK_RV rv, const std::string& error);

// `detail`, or, when it is empty, the note that the log has the details.
wxString DetailOrLogNote(const wxString& detail);

// `format` (translated by the caller) filled with `rv`, for the messages that give the code
// in a form of their own, e.g. "Failed to set user password, code %lx".
wxString FormatCode(const wxString& format, CK_RV rv);

// What the user is told of a restore the device refused with `status`: that the button was
// not pressed, or else the code alone, "Restore failed, error code: 0x22". What any other
// status means is the maker's module's to say, not the program's.
wxString RestoreFailedText(unsigned long status);

// Whether `rv` is the token refusing a password: a wrong one, a locked one, or one that has
// expired and must be changed first. No retry with it can succeed.
bool PasswordRefused(CK_RV rv);

// Whether `rv` is the device taking no login on the token as it stands: a refused password
// (PasswordRefused), or no initialised token to log in to (CKR_TOKEN_NOT_RECOGNIZED, what the
// device answers every login with once it has cleared the token). The token's flags then tell
// why.
bool LoginRefused(CK_RV rv);

// What the token's flags, read after it refused the password of `who` (CKU_USER or CKU_SO)
// with `rv`, say about that password: that it is locked and what unlocks it, that the next
// wrong try locks it (the user's) or clears the token (the admin's), that wrong tries are
// being counted, or, for the admin's, that the device has cleared the token. When the token
// was not there to log in to (CKR_TOKEN_NOT_RECOGNIZED), whoever's password, that it has been
// cleared, when the flags say it is no longer initialised. Empty when `rv` is none of
// these or the flags say none of these; without flags (the token could not be read) only the
// code speaks.
wxString PasswordStateText(CK_USER_TYPE who, CK_RV rv, std::optional<CK_FLAGS> tokenFlags);

// How every login path reports a failure: `message` says what failed; when the token in
// `slot` took no login with the password of `who` (`rv`, LoginRefused), what it says of the
// password follows on a line of its own, from the token's flags read now.
wxString WithPasswordState(const wxString& message, CK_SLOT_ID slot, CK_USER_TYPE who, CK_RV rv);
