#include "devicejobs.h"

#include "device_admin.h"
#include "devicelog.h"
#include "programlog.h"
#include "token_fields.h"

DeviceBackup BackupJob::operator()(const JobContext&) const {
    DeviceBackup backup;
    DeviceAdmin device(ProgramLog());
    backup.replaced = !device.ConfirmToken(slot, serial);
    if (!backup.replaced)
        backup.status = device.Backup(slot, backup.image, backup.error);
    return backup;
}

DeviceAnswer RestoreJob::operator()(const JobContext&) const {
    DeviceAnswer restore;
    DeviceAdmin device(ProgramLog());
    restore.replaced = !device.ConfirmToken(slot, serial);
    if (!restore.replaced)
        restore.status = device.Restore(slot, image);
    return restore;
}

DeviceReset FactoryResetJob::operator()(const JobContext&) const {
    DeviceReset reset;
    reset.info = info;
    DeviceAdmin device(ProgramLog());
    reset.replaced = !device.ConfirmToken(slot, TokenSerial(info));
    if (!reset.replaced)
        reset.status = device.FactoryReset(slot, reset.info);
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
        answer.read = device.HasSession() ? LogRead::LoginFailed : LogRead::NoSession;
        return answer;
    }
    std::string data;
    if (!device.ReadLog(slot, data, error, &answer.size)) {
        if (answer.size > DeviceAdmin::kMaxLogSize)
            answer.read = LogRead::TooLarge;
        return answer;
    }
    answer.read = LogRead::Ok;
    answer.empty = !HasLogEntries(data);
    answer.page = DeviceLogPage(data);
    return answer;
}
