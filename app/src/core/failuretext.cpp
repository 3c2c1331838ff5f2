/*
 * Turns Cryptoki return values and token flags into the texts the program shows for failures.
 * CodeText looks a code up in the kCodes table of names and falls back to its hex number, and
 * FailureReason prefers an error text the caller already has. PasswordStateText picks, from
 * kUserPassword or kAdminPassword, the sentence on a refused login's password state.
 * WithPasswordState reads the token's flags through DeviceAdmin and adds that sentence to a
 * message. The password texts are only marked with wxTRANSLATE and are translated when returned.
 */
#include "failuretext.h"

#include <wx/translation.h>

#include "device_admin.h"
#include "programlog.h"
#include "qorv.h"

#include "tneutil/utf8.h"

namespace {

struct NamedCode {
    CK_RV code;
    const char* name;
};

// The # operator turns the macro into its spelling: NAMED(CKR_OK) gives { CKR_OK, "CKR_OK" }.
#define NAMED(code)                                                                                \
    { code, #code }

// The return values of Cryptoki 2.40.
const NamedCode kCodes[] = {
    NAMED(CKR_OK),
    NAMED(CKR_CANCEL),
    NAMED(CKR_HOST_MEMORY),
    NAMED(CKR_SLOT_ID_INVALID),
    NAMED(CKR_GENERAL_ERROR),
    NAMED(CKR_FUNCTION_FAILED),
    NAMED(CKR_ARGUMENTS_BAD),
    NAMED(CKR_NO_EVENT),
    NAMED(CKR_NEED_TO_CREATE_THREADS),
    NAMED(CKR_CANT_LOCK),
    NAMED(CKR_ATTRIBUTE_READ_ONLY),
    NAMED(CKR_ATTRIBUTE_SENSITIVE),
    NAMED(CKR_ATTRIBUTE_TYPE_INVALID),
    NAMED(CKR_ATTRIBUTE_VALUE_INVALID),
    NAMED(CKR_ACTION_PROHIBITED),
    NAMED(CKR_DATA_INVALID),
    NAMED(CKR_DATA_LEN_RANGE),
    NAMED(CKR_DEVICE_ERROR),
    NAMED(CKR_DEVICE_MEMORY),
    NAMED(CKR_DEVICE_REMOVED),
    NAMED(CKR_ENCRYPTED_DATA_INVALID),
    NAMED(CKR_ENCRYPTED_DATA_LEN_RANGE),
    NAMED(CKR_FUNCTION_CANCELED),
    NAMED(CKR_FUNCTION_NOT_PARALLEL),
    NAMED(CKR_FUNCTION_NOT_SUPPORTED),
    NAMED(CKR_KEY_HANDLE_INVALID),
    NAMED(CKR_KEY_SIZE_RANGE),
    NAMED(CKR_KEY_TYPE_INCONSISTENT),
    NAMED(CKR_KEY_NOT_NEEDED),
    NAMED(CKR_KEY_CHANGED),
    NAMED(CKR_KEY_NEEDED),
    NAMED(CKR_KEY_INDIGESTIBLE),
    NAMED(CKR_KEY_FUNCTION_NOT_PERMITTED),
    NAMED(CKR_KEY_NOT_WRAPPABLE),
    NAMED(CKR_KEY_UNEXTRACTABLE),
    NAMED(CKR_MECHANISM_INVALID),
    NAMED(CKR_MECHANISM_PARAM_INVALID),
    NAMED(CKR_OBJECT_HANDLE_INVALID),
    NAMED(CKR_OPERATION_ACTIVE),
    NAMED(CKR_OPERATION_NOT_INITIALIZED),
    NAMED(CKR_PIN_INCORRECT),
    NAMED(CKR_PIN_INVALID),
    NAMED(CKR_PIN_LEN_RANGE),
    NAMED(CKR_PIN_EXPIRED),
    NAMED(CKR_PIN_LOCKED),
    NAMED(CKR_SESSION_CLOSED),
    NAMED(CKR_SESSION_COUNT),
    NAMED(CKR_SESSION_HANDLE_INVALID),
    NAMED(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
    NAMED(CKR_SESSION_READ_ONLY),
    NAMED(CKR_SESSION_EXISTS),
    NAMED(CKR_SESSION_READ_ONLY_EXISTS),
    NAMED(CKR_SESSION_READ_WRITE_SO_EXISTS),
    NAMED(CKR_SIGNATURE_INVALID),
    NAMED(CKR_SIGNATURE_LEN_RANGE),
    NAMED(CKR_TEMPLATE_INCOMPLETE),
    NAMED(CKR_TEMPLATE_INCONSISTENT),
    NAMED(CKR_TOKEN_NOT_PRESENT),
    NAMED(CKR_TOKEN_NOT_RECOGNIZED),
    NAMED(CKR_TOKEN_WRITE_PROTECTED),
    NAMED(CKR_UNWRAPPING_KEY_HANDLE_INVALID),
    NAMED(CKR_UNWRAPPING_KEY_SIZE_RANGE),
    NAMED(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT),
    NAMED(CKR_USER_ALREADY_LOGGED_IN),
    NAMED(CKR_USER_NOT_LOGGED_IN),
    NAMED(CKR_USER_PIN_NOT_INITIALIZED),
    NAMED(CKR_USER_TYPE_INVALID),
    NAMED(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
    NAMED(CKR_USER_TOO_MANY_TYPES),
    NAMED(CKR_WRAPPED_KEY_INVALID),
    NAMED(CKR_WRAPPED_KEY_LEN_RANGE),
    NAMED(CKR_WRAPPING_KEY_HANDLE_INVALID),
    NAMED(CKR_WRAPPING_KEY_SIZE_RANGE),
    NAMED(CKR_WRAPPING_KEY_TYPE_INCONSISTENT),
    NAMED(CKR_RANDOM_SEED_NOT_SUPPORTED),
    NAMED(CKR_RANDOM_NO_RNG),
    NAMED(CKR_DOMAIN_PARAMS_INVALID),
    NAMED(CKR_CURVE_NOT_SUPPORTED),
    NAMED(CKR_BUFFER_TOO_SMALL),
    NAMED(CKR_SAVED_STATE_INVALID),
    NAMED(CKR_INFORMATION_SENSITIVE),
    NAMED(CKR_STATE_UNSAVEABLE),
    NAMED(CKR_CRYPTOKI_NOT_INITIALIZED),
    NAMED(CKR_CRYPTOKI_ALREADY_INITIALIZED),
    NAMED(CKR_MUTEX_BAD),
    NAMED(CKR_MUTEX_NOT_LOCKED),
    NAMED(CKR_NEW_PIN_MODE),
    NAMED(CKR_NEXT_OTP),
    NAMED(CKR_EXCEEDED_MAX_ITERATIONS),
    NAMED(CKR_FIPS_SELF_TEST_FAILED),
    NAMED(CKR_LIBRARY_LOAD_FAILED),
    NAMED(CKR_PIN_TOO_WEAK),
    NAMED(CKR_PUBLIC_KEY_INVALID),
    NAMED(CKR_FUNCTION_REJECTED),
};

#undef NAMED

// The flags that tell of one password's state, and what each tells the user.
struct PasswordFlags {
    // Bits of CK_TOKEN_INFO::flags. PasswordStateText tests them in the order locked, final try,
    // count low, and the first one set picks the text.
    CK_FLAGS locked;
    CK_FLAGS finalTry;
    CK_FLAGS countLow;
    // Untranslated message ids, passed to wxGetTranslation when chosen.
    const char* lockedText;
    const char* finalTryText;
    const char* countLowText;
    const char* clearedText;  // a token no longer initialised; null when it cannot follow
};

// clearedText is null, so a refused user password never reports the token as cleared.
const PasswordFlags kUserPassword = {
    CKF_USER_PIN_LOCKED,
    CKF_USER_PIN_FINAL_TRY,
    CKF_USER_PIN_COUNT_LOW,
    wxTRANSLATE("The user password is locked. The admin unlocks it by setting a new user "
                "password (Device Settings, \"Set user (SU) password\")."),
    wxTRANSLATE("Only one try is left: another wrong user password locks it."),
    wxTRANSLATE("Wrong user passwords have been entered: too many in a row lock the user "
                "password."),
    nullptr,
};

// The device does not lock the admin password: when wrong admin passwords reach the limit
// set in its settings (none when it is off), it clears the token's data.
const PasswordFlags kAdminPassword = {
    CKF_SO_PIN_LOCKED,
    CKF_SO_PIN_FINAL_TRY,
    CKF_SO_PIN_COUNT_LOW,
    wxTRANSLATE("The admin password is locked. Only a factory reset unlocks it, and the reset "
                "clears all key material and settings."),
    wxTRANSLATE("Only one try is left: another wrong admin password clears all keys, "
                "certificates and passwords on the device."),
    wxTRANSLATE("Wrong admin passwords have been entered. If the device is set to clear its "
                "token data after wrong admin logins (Device Settings), too many in a row clear "
                "all keys, certificates and passwords on it."),
    wxTRANSLATE("Too many wrong admin passwords were entered in a row: the device has cleared "
                "all keys, certificates and passwords on it. It must be initialized again "
                "before it can be used."),
};

// A token found cleared when a login was tried, by whatever cleared it (the admin limit
// reached earlier, a factory reset made elsewhere).
const char* const kTokenClearedText =
    wxTRANSLATE("The device's token has been cleared: the keys, certificates and passwords on it "
                "are gone. It must be initialized again before it can be used.");

}  // namespace

// Any other status shows as hex: 5 gives "Restore failed, error code: 0x5".
wxString RestoreFailedText(unsigned long status) {
    if (status == kStatusButtonNotPressed)
        return _("Restore failed, button was not pressed.");
    return wxString::Format(_("Restore failed, error code: 0x%lx"), status);
}

// A linear search of the table. CKR_PIN_INCORRECT gives "CKR_PIN_INCORRECT (0xa0)", and a code not
// in the table gives only its number.
wxString CodeText(CK_RV rv) {
    const wxString number = wxString::Format("0x%lx", static_cast<unsigned long>(rv));
    for (const NamedCode& named : kCodes)
        if (named.code == rv)
            return wxString(named.name) + " (" + number + ")";
    return number;
}

wxString FailureReason(CK_RV rv, const std::string& error) {
    // The caller's UTF-8 error text, when there is one, takes the place of the code's name.
    return error.empty() ? CodeText(rv) : tneutil::DecodeUtf8(error);
}

wxString DetailOrLogNote(const wxString& detail) {
    // This fallback text is not passed through translation.
    return detail.empty() ? wxString("Detail message not available - please inspect the logs.")
                          : detail;
}

wxString FormatCode(const wxString& format, CK_RV rv) {
    // `format` must take one unsigned long, such as "%lx"; the cast makes CK_RV match that
    // argument.
    return wxString::Format(format, static_cast<unsigned long>(rv));
}

bool PasswordRefused(CK_RV rv) {
    // Wrong, locked or expired passwords; these are the codes PasswordStateText explains.
    return rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LOCKED || rv == CKR_PIN_EXPIRED;
}

bool LoginRefused(CK_RV rv) {
    // A cleared token answers a login with CKR_TOKEN_NOT_RECOGNIZED, so WithPasswordState also
    // looks at the flags for it.
    return PasswordRefused(rv) || rv == CKR_TOKEN_NOT_RECOGNIZED;
}

wxString PasswordStateText(CK_USER_TYPE who, CK_RV rv, std::optional<CK_FLAGS> tokenFlags) {
    // Only an initialised token takes a login: one that is no longer has been cleared.
    const bool cleared = tokenFlags && !(*tokenFlags & CKF_TOKEN_INITIALIZED);
    // The cleared-token text is given only when the flags were read and show the token
    // uninitialised; otherwise the result is empty.
    if (rv == CKR_TOKEN_NOT_RECOGNIZED)
        return cleared ? wxGetTranslation(kTokenClearedText) : wxString();
    if (!PasswordRefused(rv))
        return wxString();
    // Every user type other than CKU_SO, including context-specific logins, uses the user
    // password's flags.
    const PasswordFlags& password = who == CKU_SO ? kAdminPassword : kUserPassword;
    // When the flags were not read they count as zero, so only CKR_PIN_LOCKED still yields a text.
    const CK_FLAGS flags = tokenFlags.value_or(0);
    // This is checked first, so for the admin a cleared token is reported instead of any lock or
    // try flag.
    if (password.clearedText != nullptr && cleared)
        return wxGetTranslation(password.clearedText);
    // Flags with both final try and count low set give the final-try text, since the earlier test
    // wins.
    if (rv == CKR_PIN_LOCKED || (flags & password.locked))
        return wxGetTranslation(password.lockedText);
    if (flags & password.finalTry)
        return wxGetTranslation(password.finalTryText);
    if (flags & password.countLow)
        return wxGetTranslation(password.countLowText);
    return wxString();
}

wxString WithPasswordState(const wxString& message, CK_SLOT_ID slot, CK_USER_TYPE who, CK_RV rv) {
    if (!LoginRefused(rv))
        return message;
    CK_TOKEN_INFO info{};
    std::optional<CK_FLAGS> flags;  // unread: the code alone still tells of a locked password
    // A new DeviceAdmin logging to the program log reads the token. If the read fails, `flags`
    // stays empty.
    if (DeviceAdmin(ProgramLog()).ReadTokenInfo(slot, info) == CKR_OK)
        flags = info.flags;
    const wxString state = PasswordStateText(who, rv, flags);
    // The state goes on its own line after the message. An empty state leaves the message
    // unchanged.
    return state.empty() ? message : message + "\n" + state;
}
