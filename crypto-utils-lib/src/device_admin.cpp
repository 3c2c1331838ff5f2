/*
 * Carries out token and device administration through two entry tables: standard PKCS#11 calls
 * through g_pFunctionList, answering CK_RV, and vendor calls through g_vendor, answering a
 * uint32_t status that Vendor wraps. Each operation first asks ok() and otherwise returns the
 * module's initialisation code. The password commands share InSession, whose SessionHold closes
 * its session when it goes out of scope. Login is the one path that keeps a session open: it stays
 * in m_session until the object is destroyed. Failures that carry text go through Fail, which both
 * sets the caller's string and logs it.
 */
#include "device_admin.h"

#include "device_module.h"
#include "session_hold.h"
#include "token_fields.h"
#include "token_util.h"

DeviceAdmin::DeviceAdmin(varkel::ILogTarget* log) : m_log(log) {}

// Static, so it never touches m_module. It needs only DeviceModule to report the maker's module.
std::vector<std::string> DeviceAdmin::AttachedDevices(ReleaseNull releaseNull) {
    std::vector<std::string> serials;
    if (!DeviceModule::IsMakers())
        return serials;
    char** list = g_vendor.pListDevices(kQorvUsbVendorId, kQorvUsbProductId);
    // The module's list is an array of strings ended by a null entry. Each serial is copied into a
    // std::string before the list is handed back.
    for (char** entry = list; entry != nullptr && *entry != nullptr; ++entry)
        serials.emplace_back(*entry);
    // A non-null list is always released. A null list is released only with ReleaseNull::Yes; with
    // ReleaseNull::No the call is skipped.
    if (list != nullptr || releaseNull == ReleaseNull::Yes)
        g_vendor.vFreeDeviceList(list);
    return serials;
}

CK_RV DeviceAdmin::ListTokens(TokenList& list, std::string& error) {
    // Cleared first, so every early return leaves an empty list rather than a stale one.
    list = TokenList{};
    if (!ok())
        return result();
    CK_FUNCTION_LIST* p11 = g_pFunctionList;
    CK_ULONG count = 0;
    // First of two calls: a null buffer only asks for the count. CK_TRUE limits the count to slots
    // that hold a token.
    CK_RV rv = p11->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) {
        error = "Failed to list HSM slots.";
        return rv;
    }
    if (count == 0) {
        error = "No device slots found.";
        return CKR_TOKEN_NOT_PRESENT;
    }
    p11->C_GetInfo(&list.library);  // not examined: the loader has read it already
    std::vector<CK_SLOT_ID> slots(count);
    // This call may lower count, and the loop below uses the updated value.
    rv = p11->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv != CKR_OK) {
        error = "Failed to list HSM slots.";
        return rv;
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (p11->C_GetTokenInfo(slots[i], &info) != CKR_OK) {
            // Records the position i, not the slot ID, so slots and tokens stay parallel. Example:
            // slots {3,7,9} with 7 unreadable gives slots {3,9}, tokens for 3 and 9, and
            // unreadable {1}.
            list.unreadable.push_back(i);
            continue;
        }
        list.slots.push_back(slots[i]);
        list.tokens.push_back(info);
    }
    return CKR_OK;
}

CK_RV DeviceAdmin::ReadTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO& info) {
    return ok() ? g_pFunctionList->C_GetTokenInfo(slot, &info) : result();
}

bool DeviceAdmin::ConfirmToken(CK_SLOT_ID slot, const std::string& expectedSerial) {
    CK_TOKEN_INFO info{};
    // An empty expectedSerial answers false before the token is read at all.
    return !expectedSerial.empty() && ReadTokenInfo(slot, info) == CKR_OK &&
           TokenSerial(info) == expectedSerial;
}

CK_RV DeviceAdmin::Login(CK_SLOT_ID slot, CK_USER_TYPE who, const std::string& password,
                         CK_FLAGS flags, std::string& error) {
    if (!ok())
        return result();
    const SessionLogin login{who, password};
    // The session goes into m_session and stays there. m_closeSession is declared after it, so it
    // is destroyed first and closes the session while m_session still exists.
    return OpenTokenSession(m_session, error, slot, flags, &login, m_log);
}

CK_RV DeviceAdmin::InitToken(CK_SLOT_ID slot, const std::string& adminPassword,
                             const unsigned char label[32]) {
    if (!ok())
        return result();
    // The PIN length is the byte count of the UTF-8 string. C_InitToken takes a non-const label
    // pointer, hence the cast of the 32-byte label.
    return g_pFunctionList->C_InitToken(slot, Pin(adminPassword), adminPassword.size(),
                                        const_cast<CK_UTF8CHAR*>(label));
}

CK_RV DeviceAdmin::SetFirstUserPassword(CK_SLOT_ID slot, const std::string& adminPassword,
                                        const std::string& userPassword, CK_TOKEN_INFO& info) {
    if (!ok())
        return result();
    SessionHold session(m_log, slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, CKU_SO, adminPassword);
    CK_RV rv = session.result();
    if (rv == CKR_OK)
        rv = g_pFunctionList->C_InitPIN(*session.handle(), Pin(userPassword), userPassword.size());
    session.CloseAllSessions();
    // Its return is ignored, so rv still reports the password steps alone.
    ReadTokenInfo(slot, info);
    return rv;
}

CK_RV DeviceAdmin::SetUserPassword(CK_SLOT_ID slot, const std::string& adminPassword,
                                   const std::string& userPassword) {
    return InSession(slot, &adminPassword, [&userPassword](CK_SESSION_HANDLE session) {
        return g_pFunctionList->C_InitPIN(session, Pin(userPassword), userPassword.size());
    });
}

namespace {

// Both change commands share this helper. They differ only in whether InSession logs the SO in
// first.
CK_RV SetPin(CK_SESSION_HANDLE session, const std::string& current, const std::string& fresh) {
    return g_pFunctionList->C_SetPIN(session, Pin(current), current.size(), Pin(fresh),
                                     fresh.size());
}

}  // namespace

CK_RV DeviceAdmin::ChangeUserPassword(CK_SLOT_ID slot, const std::string& current,
                                      const std::string& fresh) {
    // With no SO login the session is public, and C_SetPIN there acts on the user PIN.
    return InSession(slot, nullptr,
                     [&](CK_SESSION_HANDLE session) { return SetPin(session, current, fresh); });
}

CK_RV DeviceAdmin::ChangeAdminPassword(CK_SLOT_ID slot, const std::string& current,
                                       const std::string& fresh) {
    // current serves twice: first as the SO login, then as the old PIN for C_SetPIN.
    return InSession(slot, &current,
                     [&](CK_SESSION_HANDLE session) { return SetPin(session, current, fresh); });
}

CK_RV DeviceAdmin::InSession(CK_SLOT_ID slot, const std::string* adminPassword,
                             const std::function<CK_RV(CK_SESSION_HANDLE)>& work) {
    if (!ok())
        return result();
    const CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    const SessionHold session = adminPassword != nullptr
                                    ? SessionHold(m_log, slot, flags, CKU_SO, *adminPassword)
                                    : SessionHold(m_log, slot, flags);
    // The handle is dereferenced only after the session reported CKR_OK. The session closes when
    // this function returns, after work has finished.
    return session.result() == CKR_OK ? work(*session.handle()) : session.result();
}

uint32_t DeviceAdmin::Vendor(const std::function<uint32_t()>& call) const {
    // A nonzero initialisation code stays nonzero after the cast, so callers testing for 0 still
    // see the failure.
    return ok() ? call() : static_cast<uint32_t>(result());
}

uint32_t DeviceAdmin::ReadConfig(CK_SLOT_ID slot, TokenConfig& config) {
    // Cleared and tagged before the device fills it, so a failed read never leaves an earlier
    // config in place.
    config = TokenConfig{};
    config.tag = kTokenConfigTag;
    return Vendor([&] { return g_vendor.u32GetTokenConfig(slot, &config); });
}

uint32_t DeviceAdmin::SetSessionTimeout(CK_SLOT_ID slot, uint8_t minutes) {
    return Vendor([&] { return g_vendor.u32SetSessionTimeout(slot, minutes); });
}

uint32_t DeviceAdmin::SetLoginFailureLimit(CK_SLOT_ID slot, CK_USER_TYPE who, uint8_t count) {
    // Any who other than CKU_USER, CKU_SO included, is passed as false.
    return Vendor([&] { return g_vendor.u32SetMaxLoginFailCnt(slot, who == CKU_USER, count); });
}

uint32_t DeviceAdmin::SetPasswordLengths(CK_SLOT_ID slot, uint8_t minimum, uint8_t maximum) {
    return Vendor([&] { return g_vendor.u32SetPasswordLengths(slot, minimum, maximum); });
}

uint32_t DeviceAdmin::SetOptions(CK_SLOT_ID slot, uint16_t options) {
    return Vendor([&] { return g_vendor.u32SetBitOptions(slot, options); });
}

bool DeviceAdmin::ButtonNeededForBackup(CK_SLOT_ID slot) {
    TokenConfig config;
    // A module that is not initialised answers false. A config read that fails answers true.
    // Otherwise the option bit decides.
    return ok() && (ReadConfig(slot, config) != 0 || (config.options & kOptionButtonForBackup));
}

uint32_t DeviceAdmin::Backup(CK_SLOT_ID slot, std::string& image, std::string& error) {
    error.clear();
    // length goes in as the room given and comes back as the size the device reports.
    image.assign(kMaxBackupImageSize, '\0');
    CK_ULONG length = image.size();
    const uint32_t status = Vendor([&] {
        return g_vendor.u32BackupStorage(slot, reinterpret_cast<uint8_t*>(image.data()), &length);
    });
    if (status == 0 && length > image.size())
        Fail(error, "Backup failed, the device reported " + std::to_string(length) + " bytes");
    // Example: status 0 with length 1200 keeps 1200 bytes; a nonzero status or an overlong report
    // leaves image empty.
    image.resize(status == 0 && error.empty() ? length : 0);
    return status;
}

uint32_t DeviceAdmin::Restore(CK_SLOT_ID slot, const std::string& image) {
    return Vendor([&] {
        return g_vendor.u32RestoreStorage(slot, reinterpret_cast<const uint8_t*>(image.data()),
                                          image.size());
    });
}

uint32_t DeviceAdmin::FactoryReset(CK_SLOT_ID slot, CK_TOKEN_INFO& info) {
    const uint32_t status = Vendor([&] { return g_vendor.u32FactoryReset(slot); });
    // The token is blank now: no one may take the old record for it.
    if (status == 0 && ReadTokenInfo(slot, info) != CKR_OK)
        info.flags &= ~(CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED);
    return status;
}

bool DeviceAdmin::ReadLog(CK_SLOT_ID slot, std::string& data, std::string& error,
                          CK_ULONG* reportedSize) {
    data.clear();
    if (!ok()) {
        Fail(error, "Reading the device log failed, the module is not initialised");
        return false;
    }
    CK_ULONG length = 0;
    // Sizing call: a null buffer asks only for the length.
    const bool sized = g_vendor.bReadLogEntries(slot, nullptr, &length);
    // A device that refuses may leave anything in the length.
    if (sized && reportedSize != nullptr)
        *reportedSize = length;
    // The length is bounded before it sizes the allocation below.
    if (!sized || length > kMaxLogSize) {
        Fail(error, "Reading the device log failed, its length: " + std::to_string(length));
        return false;
    }
    data.assign(length, '\0');
    CK_ULONG filled = length;
    // A zero length skips the second call and returns an empty log with true. A reported filled
    // larger than the buffer is refused.
    if (length > 0 &&
        (!g_vendor.bReadLogEntries(slot, reinterpret_cast<uint8_t*>(data.data()), &filled) ||
         filled > length)) {
        Fail(error, "Reading the device log failed, " + std::to_string(filled) + " of " +
                        std::to_string(length) + " bytes");
        data.clear();
        return false;
    }
    // filled may be shorter than the first report; only the bytes the device wrote are kept.
    data.resize(filled);
    return true;
}

void DeviceAdmin::Fail(std::string& error, const std::string& text) {
    error = text;
    LogTo(m_log, varkel::ILogTarget::Error, text);
}
