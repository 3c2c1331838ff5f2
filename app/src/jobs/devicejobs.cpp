/*
 * Runs the device jobs on the worker thread, each with its own DeviceAdmin on the program's log.
 * Each first checks that the slot still holds the token with the expected serial number. Backup,
 * restore and factory reset share OnTheDevice for that check. Reading the log does the check
 * itself, so that a replaced token stops the job before the admin password is sent.
 */
#include "devicejobs.h"

#include "device_admin.h"
#include "devicelog.h"
#include "programlog.h"
#include "token_fields.h"

namespace {

// Sets `answer`'s status to what `work` makes of the device of `slot`, when its token is still
// the one with serial number `serial`; else marks `answer` replaced, nothing sent.
template <class Answer, class Work>
void OnTheDevice(CK_SLOT_ID slot, const std::string& serial, Answer& answer, Work work) {
    DeviceAdmin device(ProgramLog());
    // When ConfirmToken fails, another token now sits in the slot: nothing is sent and the status
    // keeps its default, CKR_FUNCTION_FAILED.
    answer.replaced = !device.ConfirmToken(slot, serial);
    if (!answer.replaced)
        answer.status = work(device);
}

}  // namespace

DeviceBackup BackupJob::operator()(const JobContext&) const {
    DeviceBackup backup;
    OnTheDevice(slot, serial, backup, [&](DeviceAdmin& device) {
        return device.Backup(slot, backup.image, backup.error);
    });
    return backup;
}

DeviceAnswer RestoreJob::operator()(const JobContext&) const {
    DeviceAnswer restore;
    OnTheDevice(slot, serial, restore,
                [&](DeviceAdmin& device) { return device.Restore(slot, image); });
    return restore;
}

DeviceReset FactoryResetJob::operator()(const JobContext&) const {
    DeviceReset reset;
    // The answer starts with the job's token information so that FactoryReset can overwrite it
    // with the token's state after the reset.
    reset.info = info;
    OnTheDevice(slot, TokenSerial(info), reset,
                [&](DeviceAdmin& device) { return device.FactoryReset(slot, reset.info); });
    return reset;
}

DeviceLogAnswer ReadDeviceLogJob::operator()(const JobContext&) const {
    DeviceLogAnswer answer;
    DeviceAdmin device(ProgramLog());
    if (!device.ConfirmToken(slot, serial)) {
        answer.read = LogRead::Replaced;
        return answer;
    }
    std::string error;
    answer.login =
        device.Login(slot, CKU_SO, password->value, CKF_SERIAL_SESSION | CKF_RW_SESSION, error);
    if (answer.login != CKR_OK) {
        // A refused login is told apart from one that never got a session, so the user sees which
        // of the two happened.
        answer.read = device.HasSession() ? LogRead::LoginFailed : LogRead::NoSession;
        return answer;
    }
    std::string data;
    if (!device.ReadLog(slot, data, error, &answer.size)) {
        // Any other failed read leaves `read` at its default, Failed.
        if (answer.size > DeviceAdmin::kMaxLogSize)
            answer.read = LogRead::TooLarge;
        return answer;
    }
    answer.read = LogRead::Ok;
    answer.empty = !HasLogEntries(data);
    answer.page = DeviceLogPage(data);
    return answer;
}
