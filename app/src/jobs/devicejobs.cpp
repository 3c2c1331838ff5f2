#include "devicejobs.h"

#include "device_admin.h"

DeviceBackup BackupJob::operator()(const JobContext&) const {
    DeviceBackup backup;
    backup.status = DeviceAdmin(ProgramLog()).Backup(slot, backup.image, backup.error);
    return backup;
}

DeviceAnswer RestoreJob::operator()(const JobContext&) const {
    DeviceAnswer restore;
    restore.status = DeviceAdmin(ProgramLog()).Restore(slot, image);
    return restore;
}

DeviceReset FactoryResetJob::operator()(const JobContext&) const {
    DeviceReset reset;
    reset.info = info;
    reset.status = DeviceAdmin(ProgramLog()).FactoryReset(slot, reset.info);
    return reset;
}
