// Backup and restore from the main window against the simulated device: the image on disk,
// the token afterwards, and every refusal before anything is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <wx/filedlg.h>

#include "device_admin_helpers.h"
#include "dialog_script.h"
#include "main_window_helpers.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using qorvtest::kFirstSerial;
using qorvtest::SimDevice;
using qorvtest::VendorTap;

// The notes the tap is expected to record while the device waits for its button.
const char* const kPressForBackup = "Press the button on the Qorv to allow the backup.";
const char* const kPressForRestore = "Press the button on the Qorv to allow the restore.";

// A data object labelled `label` on the device, made by the user.
void CreateObject(const SimDevice& sim, const std::string& serial, const std::string& label) {
    // Logs in with the user password "userpass1" on the slot that holds `serial`.
    qorvtest::CreateDataObject(sim.functions(), sim.slotOf(serial), "userpass1", label);
}

std::vector<std::string> ObjectLabels(const SimDevice& sim, const std::string& serial) {
    return qorvtest::DataObjectLabels(sim.functions(), sim.slotOf(serial), "userpass1");
}

// The device's own backup image, taken past the program.
std::string DeviceImage(const SimDevice& sim, const std::string& serial) {
    // The buffer starts at the largest backup size. `length` goes in as the capacity and comes
    // back as the image size, which the string is shrunk to; the call is expected to return status
    // 0.
    std::string image(kMaxBackupImageSize, '\0');
    CK_ULONG length = image.size();
    EXPECT_EQ(g_vendor.u32BackupStorage(sim.slotOf(serial),
                                        reinterpret_cast<uint8_t*>(image.data()), &length),
              0u);
    image.resize(length);
    return image;
}

// File names directly inside `directory`, not recursive, sorted so comparisons do not depend on
// iteration order.
std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BackupRestoreTest : public testing::Test {
protected:
    void Backup(const qorvtest::OpenedWindow& opened) const {
        opened.Command(wxEVT_MENU, CMainWindow::ID_BACKUP);
    }
    void Restore(const qorvtest::OpenedWindow& opened) const {
        opened.Command(wxEVT_MENU, CMainWindow::ID_RESTORE);
    }

    qorvtest::TestEnv env;
    // File prompts recorded by AnswerFilePrompts when it is given this vector.
    std::vector<seams::FilePrompt> asked;
};

TEST_F(BackupRestoreTest, ARestoredBackupBringsBackTheDeviceAsItWas) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    // A fixed clock makes the default backup file name predictable, as checked below.
    env.SetClock(wxDateTime(1, wxDateTime::Mar, 2020, 14, 5, 9));
    CreateObject(sim, kFirstSerial, "before");
    const std::string path = env.home() + "/device.ebk";
    // An existing file with mode 0644 is replaced. Afterwards it must hold exactly the device's
    // bytes, with mode 0600, and no ".qorv-manager-write." file may be left beside it.
    qorvtest::WriteFile(path, "an older backup");
    chmod(path.c_str(), 0644);
    {
        qorvtest::DialogScript script;
        // Entering the password once here lets the later commands use the known password without
        // asking.
        script.ExpectPassword("userpass1");
        ASSERT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
    }
    // The tap records the bytes backed up and restored, the button notes, and whether Cancel was
    // offered.
    VendorTap tap;

    env.AnswerFilePrompts(path, &asked);
    {
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        Backup(opened);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message, "Backup completed.");
        EXPECT_EQ(script.boxes()[0].caption, "");
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].message, "Save the device backup file");
    EXPECT_EQ(asked[0].defaultFile, "hsm-backup-2020-03-01-14-05-09.ebk");
    EXPECT_EQ(asked[0].wildcard, "Backup files (*.ebk)|*.ebk");
    EXPECT_EQ(asked[0].style, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    ASSERT_GT(tap.s.backedUp.size(), 0u);
    EXPECT_EQ(qorvtest::ReadFile(path), tap.s.backedUp) << "the device's bytes, exactly";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const std::string& name : Entries(env.home()))
        EXPECT_EQ(name.rfind(".qorv-manager-write.", 0), std::string::npos)
            << "left behind: " << name;

    CreateObject(sim, kFirstSerial, "after");
    // A second object is made after the backup, so the restore is expected to bring back only
    // "before".
    ASSERT_EQ(ObjectLabels(sim, kFirstSerial), (std::vector<std::string>{"after", "before"}));
    {
        qorvtest::DialogScript script;
        script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
        Restore(opened);
        ASSERT_EQ(script.boxes().size(), 2u);
        EXPECT_EQ(script.boxes()[0].caption, "Confirm restore");
        EXPECT_EQ(script.boxes()[0].message,
                  "Any data currently on the device but not present in the selected backup file "
                  "will be lost. Continue?\n\nDevice: QV00000000000001, label \"HSM1\"");
        EXPECT_EQ(script.boxes()[0].DefaultButton(), wxID_NO) << "Enter does not restore";
        EXPECT_EQ(script.boxes()[1].message, "Restore completed.");
    }
    EXPECT_EQ(asked.back().message, "Restore a backup file");
    EXPECT_EQ(asked.back().style, wxFD_OPEN);
    EXPECT_EQ(tap.s.restored, qorvtest::ReadFile(path)) << "the file's bytes, exactly";
    EXPECT_EQ(ObjectLabels(sim, kFirstSerial), std::vector<std::string>{"before"});
    // One note per operation, both empty because this device needs no button.
    EXPECT_EQ(tap.s.notes, (std::vector<std::string>{"", ""})) << "this device needs no button";

    qorvtest::DialogScript script;
    // After the restore the window asks for the password again; Cancel makes it return "".
    script.ExpectPassword("", wxID_CANCEL);
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "")
        << "the password known before the restore is asked for again";
}

// Each row: a target the backup cannot be written to, even by root, and what must survive.
TEST_F(BackupRestoreTest, ATargetThatCannotBeWrittenKeepsWhatWasThere) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    // The directory is deleted and recreated for each case, so the cases do not see each other's
    // files.
    const std::string dir = env.home() + "/target";
    const struct {
        const char* name;
        std::function<std::string()> prepare;  // makes the target, returns its path
        const char* reason;
    } cases[] = {
        {"its parent is a file",
         [&] {
             qorvtest::WriteFile(dir + "/file", "a file");
             return dir + "/file/device.ebk";
         },
         "Not a directory"},
        {"a directory in its place",
         [&] {
             fs::create_directories(dir + "/device.ebk");
             qorvtest::WriteFile(dir + "/device.ebk/older.ebk", "an older backup");
             return dir + "/device.ebk";
         },
         "Is a directory"},
        {"the disk is full",
         [&] {
             qorvtest::WriteFile(dir + "/device.ebk", "an older backup");
             return dir + "/device.ebk";
         },
         "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string path = c.prepare();
        std::map<std::string, std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            before[entry.path()] = entry.is_regular_file() ? qorvtest::ReadFile(entry.path()) : "";
        env.AnswerFilePrompts(path);
        VendorTap tap;
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        {
            // A full disk, for root too: no file may grow past a few bytes.
            const bool full = std::string(c.reason) == "File too large";
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            small.rlim_cur = 64;
            const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            if (full)
                setrlimit(RLIMIT_FSIZE, &small);
            Backup(opened);
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldHandler);
        }
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message.utf8_string(),
                  "Backup failed - cannot write to file.\n" + path + ": " + c.reason);
        EXPECT_EQ(script.boxes()[0].caption, "Error");
        // The image is larger than 64 bytes, so the size limit really is exceeded in the full-disk
        // case.
        EXPECT_GT(tap.s.backedUp.size(), 64u);
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            after[entry.path()] = entry.is_regular_file() ? qorvtest::ReadFile(entry.path()) : "";
        // The old file and the directory survive unchanged, and no partial or temporary file
        // remains.
        EXPECT_EQ(after, before) << "nothing changed, nothing left behind";
    }
}

// Each row: how the device or the module refuses a backup, and what the user is told; no
// file is asked for.
TEST_F(BackupRestoreTest, ARefusedBackupAsksForNoFile) {
    const struct {
        const char* name;
        std::function<void(const SimDevice&, const std::string& serial)> device;
        // The length the tap makes the device report. One case sets it one byte past the largest
        // image the buffer can hold.
        CK_ULONG reportedLength;
        const char* message;
        std::vector<std::string> notes;
    } cases[] = {
        {"the button is not pressed",
         [](const SimDevice& sim, const std::string& serial) {
             // The bit options set here lead to the "button was not pressed" refusal that this row
             // expects.
             g_vendor.u32SetBitOptions(sim.slotOf(serial), 0x7);
         },
         0, "Backup failed, button was not pressed.", {kPressForBackup}},
        {"the device fails", [](const SimDevice& sim,
                                const std::string&) { sim.control("inject u32BackupStorage 0x5"); },
         0, "Backup failed, error code: 0x5", {""}},
        {"the device claims more than the buffer holds", nullptr, kMaxBackupImageSize + 1,
         "Backup failed - the device returned an invalid length.", {""}},
        {"the firmware is too old",
         [](const SimDevice& sim, const std::string& serial) {
             // With the firmware set to 1.4, the backup is refused before the device is asked, so
             // no note is recorded.
             sim.control("firmware " + serial + " 1.4");
         },
         0, "A firmware update is required - please update the device firmware and try again.",
         {}},
    };
    // One simulated device per case. ForEach calls the lambda with each case and the serial of its
    // own device.
    qorvtest::DevicePerCase devices(std::size(cases));
    auto& sim = devices.sim; auto& opened = devices.opened;  // C++17 lambdas cannot capture bindings
    env.AnswerFilePrompts(env.home() + "/device.ebk", &asked);
    devices.ForEach(cases, [&](const auto& c, const std::string& serial) {
        SCOPED_TRACE(c.name);
        if (c.device)
            c.device(sim, serial);
        {
            // The refresh makes the window read the device again after the row's change; for old
            // firmware that refresh shows one notice box.
            qorvtest::DialogScript notice;  // an old firmware is pointed out on refresh
            if (std::string(c.name) == "the firmware is too old")
                notice.ExpectMessageBox();
            opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
        }
        VendorTap tap;
        tap.s.backupLength = c.reportedLength;
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        Backup(opened);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message, c.message);
        EXPECT_EQ(script.boxes()[0].caption, "Error");
        EXPECT_EQ(tap.s.notes, c.notes);
        // A refused backup never opens the file prompt, never creates the file, and never
        // initializes the module.
        EXPECT_TRUE(asked.empty());
        EXPECT_FALSE(fs::exists(env.home() + "/device.ebk"));
        EXPECT_EQ(sim.counter("initialized"), 0);
    });
}

// Each row: a file that is no backup the device could have made, refused before the user is
// asked to confirm and before the device hears of it.
TEST_F(BackupRestoreTest, RestoreRefusesFilesThatCannotBeAWholeBackup) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    CreateObject(sim, kFirstSerial, "kept");
    const std::string home = env.home();
    const struct {
        const char* name;
        std::function<std::string()> file;
        const char* message;
    } cases[] = {
        {"empty",
         [&] {
             qorvtest::WriteFile(home + "/empty.ebk", "");
             return home + "/empty.ebk";
         },
         "The backup file is empty."},
        {"larger than any backup",
         [&] {
             qorvtest::WriteFile(home + "/large.ebk", std::string(kMaxBackupImageSize + 1, 'x'));
             return home + "/large.ebk";
         },
         "The backup file is too large to be a device backup."},
        {"missing", [&] { return home + "/missing.ebk"; }, "Unable to open file"},
        {"a directory",
         [&] {
             fs::create_directories(home + "/folder.ebk");
             return home + "/folder.ebk";
         },
         "Unable to open file"},
        {"a FIFO that no one writes to",
         [&] {
             // Opening a FIFO with no writer could wait forever. This row expects a refusal
             // instead of a wait.
             mkfifo((home + "/fifo.ebk").c_str(), 0600);
             return home + "/fifo.ebk";
         },
         "Unable to open file"},
        // A file that claims 4096 bytes and reads back far fewer.
        {"shorter than it claims",
         [] { return std::string("/sys/kernel/mm/transparent_hugepage/enabled"); },
         "The backup file could not be read whole."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.file();
        // The row is skipped when the file does not exist on this system.
        if (std::string(c.name) == "shorter than it claims" && !fs::exists(path))
            continue;  // no sysfs here
        env.AnswerFilePrompts(path);
        // Cleared so that CallsOf sees only this restore's calls, and none of them may be
        // u32RestoreStorage.
        sim.control("calls clear");
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        Restore(opened);
        ASSERT_EQ(script.boxes().size(), 1u) << "no confirmation is asked";
        EXPECT_EQ(script.boxes()[0].message, c.message);
        EXPECT_EQ(script.boxes()[0].caption, "Error");
        EXPECT_EQ(qorvtest::CallsOf(sim, "u32RestoreStorage"), std::vector<std::string>());
    }
    // After all the rows, the object made at the start is still the only one.
    EXPECT_EQ(ObjectLabels(sim, kFirstSerial), std::vector<std::string>{"kept"});
}

// A label that is not all UTF-8 or that would turn its text around is shown as text on the
// token's page and in the restore question: what is not UTF-8 replaced, what is kept, and
// every direction or invisible character as an escape.
TEST_F(BackupRestoreTest, TheDevicesLabelIsShownAsTextInTheRestoreQuestion) {
    qorvtest::DeviceSpec spec{kFirstSerial};
    spec.label = "A\xed\xa0\x80 invoice_\xe2\x80\xaegpj.exe caf\xc3\xa9\xff";
    SimDevice sim({spec});
    qorvtest::OpenedWindow opened;
    // The label as it should be shown: replacement characters where the stored bytes are not
    // UTF-8, the accented letter kept, and the direction character as a visible escape.
    const std::string label =
        "A\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd invoice_\\u202Egpj.exe caf\xc3\xa9\xef\xbf\xbd";
    EXPECT_NE(opened.pageText().find("Label:\n" + label + "\n"), std::string::npos)
        << opened.pageText();
    const std::string path = env.home() + "/device.ebk";
    // The device's own image is used so that the restore reaches the confirmation, which is
    // answered No.
    qorvtest::WriteFile(path, DeviceImage(sim, kFirstSerial));
    env.AnswerFilePrompts(path);
    qorvtest::DialogScript script;
    script.ExpectMessageBox(wxID_NO);
    Restore(opened);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].message.utf8_string(),
              "Any data currently on the device but not present in the selected backup file "
              "will be lost. Continue?\n\nDevice: QV00000000000001, label \"" + label + "\"");
}

// Each row: a restore the user or the device turns down after the file was read, and what
// the user is told of the device's refusal: the code alone, since what a code means is the
// maker's module's to say (the simulator says its own meaning in the device log); the device
// keeps what it had.
TEST_F(BackupRestoreTest, ARefusedRestoreSaysWhyAndLeavesTheDeviceAsItIs) {
    using Device = std::function<void(const SimDevice&, const std::string& serial)>;
    // Builds a row action that injects `status` as the result of u32RestoreStorage on that row's
    // device.
    const auto injected = [](const char* status) -> Device {
        return [status](const SimDevice& sim, const std::string&) {
            sim.control(std::string("inject u32RestoreStorage ") + status);
        };
    };
    const struct {
        const char* name;
        std::function<std::string(const SimDevice&, const std::string& serial)> image;
        Device device;
        int answer;
        const char* message;  // null: nothing after the confirmation
        std::vector<std::string> notes;
        const char* deviceLog = nullptr;  // the simulator's line on its refusal
    } cases[] = {
        {"declined", nullptr, nullptr, wxID_NO, nullptr, {}},
        {"a damaged image",
         [](const SimDevice& sim, const std::string& serial) {
             std::string image = DeviceImage(sim, serial);
             // XOR with 0x5a changes the middle byte, so the image is damaged while its length
             // stays valid.
             image[image.size() / 2] ^= 0x5a;
             return image;
         },
         nullptr, wxID_YES,
         "Restore failed, error code: 0x22", {""},
         "RESTORE: Restore refused, status 0x22: the backup image is damaged\n"},
        // Each simulated device has a backup domain of its own.
        {"another domain's backup",
         [](const SimDevice& sim, const std::string&) { return DeviceImage(sim, kFirstSerial); },
         nullptr, wxID_YES,
         "Restore failed, error code: 0x23", {""},
         "RESTORE: Restore refused, status 0x23: the backup image was made in another backup "
         "domain\n"},
        {"the button is not pressed", nullptr,
         [](const SimDevice& sim, const std::string& serial) {
             g_vendor.u32SetBitOptions(sim.slotOf(serial), 0x7);
         },
         wxID_YES, "Restore failed, button was not pressed.", {kPressForRestore}},
        {"the device finds it empty", nullptr, injected("0x20"), wxID_YES,
         "Restore failed, error code: 0x20", {""}},
        {"too large for the device", nullptr, injected("0x21"), wxID_YES,
         "Restore failed, error code: 0x21", {""}},
        {"the device is in use", nullptr, injected("0x24"), wxID_YES,
         "Restore failed, error code: 0x24", {""}},
        {"a status without a known cause", nullptr, injected("0x5"), wxID_YES,
         "Restore failed, error code: 0x5", {""}},
    };
    qorvtest::DevicePerCase devices(std::size(cases));
    auto& sim = devices.sim; auto& opened = devices.opened;  // C++17 lambdas cannot capture bindings
    devices.ForEach(cases, [&](const auto& c, const std::string& serial) {
        SCOPED_TRACE(c.name);
        const std::string path = env.home() + "/device.ebk";
        // The image is taken before "newer" exists. If "newer" is still the only object
        // afterwards, nothing was restored.
        qorvtest::WriteFile(path, c.image ? c.image(sim, serial) : DeviceImage(sim, serial));
        if (c.device)
            c.device(sim, serial);
        CreateObject(sim, serial, "newer");
        env.AnswerFilePrompts(path);
        VendorTap tap;
        qorvtest::DialogScript script;
        // The confirmation is always expected. A result box follows only when the row names a
        // message.
        script.ExpectMessageBox(c.answer);
        if (c.message)
            script.ExpectMessageBox();
        Restore(opened);
        EXPECT_EQ(script.boxes()[0].caption, "Confirm restore");
        if (c.message) {
            ASSERT_EQ(script.boxes().size(), 2u);
            EXPECT_EQ(script.boxes()[1].message, c.message);
            EXPECT_EQ(script.boxes()[1].caption, "Error");
        }
        EXPECT_EQ(tap.s.notes, c.notes);
        EXPECT_EQ(ObjectLabels(sim, serial), std::vector<std::string>{"newer"});
        // The box shows only the code; the simulator's explanation is checked in the device's own
        // log at stateDir/devices/<serial>.log.
        if (c.deviceLog) {
            const std::string log =
                qorvtest::ReadFile(sim.stateDir() + "/devices/" + serial + ".log");
            EXPECT_NE(log.find(c.deviceLog), std::string::npos) << log;
        }
    });
}

// The device waits for its button while the window goes on: the user, told under the progress
// dialog, presses it then. Nothing offers to stop the device half-way.
TEST_F(BackupRestoreTest, WithItsOptionSetTheDeviceWaitsForItsButtonAndTheUserIsTold) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    // Sets the bit options that make this device wait for its button. The tap's `meanwhile`
    // presses the button while the device waits.
    g_vendor.u32SetBitOptions(sim.slotOf(kFirstSerial), 0x7);
    const std::string path = env.home() + "/device.ebk";
    env.AnswerFilePrompts(path);
    VendorTap tap;
    tap.s.meanwhile = [&sim] { sim.control("press"); };
    {
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        Backup(opened);
        EXPECT_EQ(script.boxes().at(0).message, "Backup completed.");
    }
    {
        qorvtest::DialogScript script;
        script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
        Restore(opened);
        EXPECT_EQ(script.boxes().at(1).message, "Restore completed.");
    }
    // One note per operation, in order. No Cancel was offered, and the note is gone once the
    // device has answered.
    EXPECT_EQ(tap.s.notes, (std::vector<std::string>{kPressForBackup, kPressForRestore}));
    EXPECT_FALSE(tap.s.cancelOffered);
    EXPECT_EQ(tap.s.restored, qorvtest::ReadFile(path));
    EXPECT_EQ(qorvtest::ShownButtonNote(), "") << "gone once the device has answered";
}

// A device that needs no button: the window says to wait while it works.
TEST_F(BackupRestoreTest, WithoutItsOptionTheUserIsToldToWait) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    env.AnswerFilePrompts(env.home() + "/device.ebk");
    VendorTap tap;
    std::vector<wxString> shown;
    // Records the progress dialog's message while the device works, or "" when no progress dialog
    // is shown.
    tap.s.meanwhile = [&shown] {
        const wxGenericProgressDialog* progress = qorvtest::ShownProgressDialog();
        shown.push_back(progress != nullptr ? progress->GetMessage() : "");
    };
    {
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        Backup(opened);
    }
    {
        qorvtest::DialogScript script;
        script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
        Restore(opened);
        EXPECT_EQ(script.boxes().at(1).message, "Restore completed.");
    }
    // One wait message per operation, in order.
    EXPECT_EQ(shown, (std::vector<wxString>{"Please wait while the device is backed up...",
                                            "Please wait while the backup is restored..."}));
    EXPECT_FALSE(tap.s.cancelOffered);
}

}  // namespace
