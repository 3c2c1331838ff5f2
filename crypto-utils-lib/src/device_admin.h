// The administration of the maker's device and its token: the token list and information,
// initialisation and the passwords, the device's settings, backup and restore, its event log,
// factory reset and the attached devices. The windows decide and report; this service makes
// the calls (the crypto operations are CryptoUtils').
//
// A DeviceAdmin keeps the module initialised for as long as it lives, so that the steps of
// one command share it, and every operation answers the module's own code when it could not
// be initialised. It shows nothing and may be used on any thread.
//
//   DeviceAdmin device(log);
//   CK_RV rv = device.InitToken(slot, adminPassword, label);      // the token's answer
//   uint32_t status = device.SetSessionTimeout(slot, 5);          // the device's (0: done)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "cryptoki_bracket.h"
#include "logtarget.h"
#include "qorv.h"

// The tokens the module reports, in slot-list order.
struct TokenList {
    CK_INFO library{};                  // the module's information
    std::vector<CK_SLOT_ID> slots;      // the slots whose token could be read
    std::vector<CK_TOKEN_INFO> tokens;  // tokens[i] is the token in slots[i]
    std::vector<CK_ULONG> unreadable;   // slot-list positions whose token could not be read
};

class DeviceAdmin {
public:
    explicit DeviceAdmin(varkel::ILogTarget* log);
    DeviceAdmin(const DeviceAdmin&) = delete;
    DeviceAdmin& operator=(const DeviceAdmin&) = delete;

    // CKR_OK when the module is initialised for this object, else C_Initialize's code.
    CK_RV result() const { return m_module.result(); }
    bool ok() const { return m_module.ok(); }

    // Whether AttachedDevices hands a null device list back to the module as well.
    enum class ReleaseNull { No, Yes };
    // The serial numbers of the attached devices; none without the maker's module. The list
    // that the module gives goes back to it, a null one only as `releaseNull` says.
    static std::vector<std::string> AttachedDevices(ReleaseNull releaseNull);

    // The tokens present: CKR_OK, or the failing code with `error` saying why (a module
    // without any slot holding a token answers CKR_TOKEN_NOT_PRESENT).
    CK_RV ListTokens(TokenList& list, std::string& error);
    CK_RV ReadTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO& info);
    // Whether `slot` still holds the token whose serial number (TokenSerial) is
    // `expectedSerial`: false when another token, or none, has taken the slot, or when it
    // cannot be read. A command that changes a device asks this right before it acts, as
    // the module may hand a slot to the next token plugged in.
    bool ConfirmToken(CK_SLOT_ID slot, const std::string& expectedSerial);

    // Opens a session on `slot` with `flags` and logs `who` in; the session stays open, and
    // the operations that follow run logged in, until the object goes. A failure leaves
    // `error` saying which step failed, and HasSession() whether the session was opened.
    CK_RV Login(CK_SLOT_ID slot, CK_USER_TYPE who, const std::string& password, CK_FLAGS flags,
                std::string& error);
    bool HasSession() const { return !m_session.closed; }

    // Initialisation and the passwords (UTF-8). Each password command works in a
    // read-write session of its own, closed before it returns.
    CK_RV InitToken(CK_SLOT_ID slot, const std::string& adminPassword,
                    const unsigned char label[32]);
    // The first user password of a token that InitToken has just initialised: the admin
    // logs in on `adminPassword` and sets `userPassword`, each step only after the one
    // before succeeded. Then, however that went, every session on `slot` is closed and
    // `info` is read afresh (its read not examined). The first failing step's code, else
    // CKR_OK.
    CK_RV SetFirstUserPassword(CK_SLOT_ID slot, const std::string& adminPassword,
                               const std::string& userPassword, CK_TOKEN_INFO& info);
    // The admin logs in and sets the user password.
    CK_RV SetUserPassword(CK_SLOT_ID slot, const std::string& adminPassword,
                          const std::string& userPassword);
    // The user's own password changes without a login; the admin's after the admin's login.
    CK_RV ChangeUserPassword(CK_SLOT_ID slot, const std::string& current, const std::string& fresh);
    CK_RV ChangeAdminPassword(CK_SLOT_ID slot, const std::string& current,
                              const std::string& fresh);

    // The device's settings. Each answers the device's status, 0 when done.
    uint32_t ReadConfig(CK_SLOT_ID slot, TokenConfig& config);
    uint32_t SetSessionTimeout(CK_SLOT_ID slot, uint8_t minutes);
    // The login-failure limit of `who` (CKU_USER or CKU_SO); 0 turns it off.
    uint32_t SetLoginFailureLimit(CK_SLOT_ID slot, CK_USER_TYPE who, uint8_t count);
    uint32_t SetPasswordLengths(CK_SLOT_ID slot, uint8_t minimum, uint8_t maximum);
    uint32_t SetOptions(CK_SLOT_ID slot, uint16_t options);

    // Whether the device waits for its button before a backup or a restore: when its option
    // bit says so, or when its settings cannot be read (it may).
    bool ButtonNeededForBackup(CK_SLOT_ID slot);
    // The device's storage, as it hands it out, in `image`: the device's status. A device
    // that reports more bytes than it was given room for answers 0 but is not believed:
    // `image` is then empty and `error` says so (it is empty after every other answer).
    uint32_t Backup(CK_SLOT_ID slot, std::string& image, std::string& error);
    uint32_t Restore(CK_SLOT_ID slot, const std::string& image);
    // Resets the device to its factory state. When it did, `info` becomes the blank token's
    // information, read afresh (or, when that fails, `info` without its initialised flags).
    uint32_t FactoryReset(CK_SLOT_ID slot, CK_TOKEN_INFO& info);

    // More than any device keeps: a log length beyond it is a fault, not a log.
    static constexpr CK_ULONG kMaxLogSize = 16 * 1024 * 1024;

    // The device's event log, whole, in `data`: false, with `error` saying why, when the
    // device refuses it or reports an impossible length. `reportedSize`, when given, gets the
    // length the device reported (above kMaxLogSize when that was the reason), and is left as
    // it was when the device refused to tell it. The device gives the log only to a logged-in
    // admin (Login).
    bool ReadLog(CK_SLOT_ID slot, std::string& data, std::string& error,
                 CK_ULONG* reportedSize = nullptr);

private:
    // Runs `work` in a read-write session of its own on `slot`, with the admin logged in on
    // `adminPassword` first unless it is null: the first failing call's code, else CKR_OK.
    CK_RV InSession(CK_SLOT_ID slot, const std::string* adminPassword,
                    const std::function<CK_RV(CK_SESSION_HANDLE)>& work);
    // The answer of a vendor entry point: `call`'s, or the module's code when it could not
    // be initialised.
    uint32_t Vendor(const std::function<uint32_t()>& call) const;
    // Sets `error` to `text` and logs it as an error.
    void Fail(std::string& error, const std::string& text);

    varkel::ILogTarget* m_log;
    CryptokiBracket m_module;
    TokenSession m_session;
    SessionBracket m_closeSession{m_session};
};
