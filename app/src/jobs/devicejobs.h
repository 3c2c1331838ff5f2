// The device's backup, restore and factory reset, off the window thread: the device may hold
// each until its button is pressed, for as long as the user takes. None can be stopped once
// it has started (that could leave the device half-done). Reading the device's log, which
// may be megabytes, runs off it too.
#pragma once

#include <cstdint>
#include <memory>
#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/log.h>
#include <wx/string.h>

#include "job.h"
#include "secrets.h"

// The device's answer: its status, 0 when done (never before the device has answered).
// `replaced`: the slot no longer held the device the job was meant for (DeviceAdmin::
// ConfirmToken), so nothing was sent; the status then stays a failure.
struct DeviceAnswer {
    uint32_t status = CKR_FUNCTION_FAILED;
    bool replaced = false;
};

// What a backup gives back (DeviceAdmin::Backup).
struct DeviceBackup : DeviceAnswer {
    std::string image;  // when done
    std::string error;  // UTF-8, when the device reported an impossible length
};

// What a factory reset gives back: the token's information afterwards (DeviceAdmin::
// FactoryReset).
struct DeviceReset : DeviceAnswer {
    CK_TOKEN_INFO info{};
};

// Each device job acts only on the token it was asked for, checked in the worker right before
// it starts: the question before it may have waited for the user for any time.

// Backs up the device of `slot` whose token's serial number is `serial`.
struct BackupJob {
    CK_SLOT_ID slot = 0;
    std::string serial;

    DeviceBackup operator()(const JobContext& job) const;
};

// Restores `image` to the device of `slot` whose token's serial number is `serial`.
struct RestoreJob {
    CK_SLOT_ID slot = 0;
    std::string serial;
    std::string image;

    DeviceAnswer operator()(const JobContext& job) const;
};

// Resets the device of `slot`, whose token's information is `info` (its serial number the
// one checked), to its factory state.
struct FactoryResetJob {
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO info{};

    DeviceReset operator()(const JobContext& job) const;
};

// How far reading the device log came.
// TooLarge: the device reported a log longer than DeviceAdmin::kMaxLogSize. Replaced: the slot
// no longer held the device asked for, and no password was sent.
enum class LogRead { Ok, NoSession, LoginFailed, Failed, TooLarge, Replaced };

// What reading the device log gives back.
struct DeviceLogAnswer {
    LogRead read = LogRead::Failed;
    CK_RV login = CKR_OK;  // the admin login's answer
    bool empty = false;    // when Ok: the device keeps no log entry
    CK_ULONG size = 0;     // when Ok or TooLarge: the log's length as the device reported it
    wxString page;         // when Ok: the log as the information page shows it
};

// Reads the event log of the device in `slot` whose token's serial number is `serial`, its
// admin logged in on `password`, and makes the page that shows it (DeviceLogPage).
struct ReadDeviceLogJob {
    CK_SLOT_ID slot = 0;
    std::string serial;
    std::unique_ptr<Secret> password = std::make_unique<Secret>();  // the admin password

    DeviceLogAnswer operator()(const JobContext& job) const;
};

// The status of a device job that ran: the device's, or, when the job itself failed (memory
// running short), CKR_FUNCTION_FAILED with the reason logged.
template <class Answer>
uint32_t DeviceStatus(const JobOutcome<Answer>& outcome) {
    if (outcome.failed())
        wxLogError("%s", outcome.error);
    return outcome.done() ? outcome.result.status : uint32_t(CKR_FUNCTION_FAILED);
}
