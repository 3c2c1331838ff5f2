// Looking at the simulated device before and after a device administration command.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>
#include <wx/control.h>
#include <wx/toplevel.h>

#include "main_window_helpers.h"
#include "qorv.h"
#include "worker_helpers.h"

#include "sim_device.h"
#include "sim_test_support.h"

namespace qorvtest {

inline const char* const kFirstSerial = "QV00000000000001";
inline const char* const kSecondSerial = "QV00000000000002";

// C_Login of `who` with `pin` on the device `serial`, in a session of its own.
inline CK_RV LoginOn(const SimDevice& sim, const std::string& serial, CK_USER_TYPE who,
                     const std::string& pin) {
    Cryptoki p11(sim.functions());
    return p11.login(p11.openSession(sim.slotOf(serial)), who, pin);
}

inline CK_TOKEN_INFO TokenInfoOf(const SimDevice& sim, const std::string& serial) {
    Cryptoki p11(sim.functions());
    return p11.tokenInfo(sim.slotOf(serial));
}

// The lines of the simulator's call log for the functions whose names start with `prefix`.
inline std::vector<std::string> CallsOf(const SimDevice& sim, const std::string& prefix) {
    std::vector<std::string> lines;
    const std::string log = sim.control("calls");
    for (size_t start = 0; start < log.size();) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        if (log.compare(start, prefix.size(), prefix) == 0)
            lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A table's devices, one per case with the default settings and passwords (a test loads
// the simulated module once and keeps to the devices it was made with), and the main
// window on them.
class DevicePerCase {
public:
    explicit DevicePerCase(size_t cases) : sim(Devices(cases)) {}
    // Runs `check(case, serial)` for each case with its device selected in the window.
    template <class Case, size_t N, class Check>
    void ForEach(const Case (&cases)[N], Check check) const {
        for (size_t i = 0; i < N; ++i) {
            SCOPED_TRACE("case " + std::to_string(i + 1));
            opened.Choose(static_cast<int>(i));
            check(cases[i], opened.entries().at(i));
        }
    }

    SimDevice sim;
    OpenedWindow opened;

private:
    static std::vector<DeviceSpec> Devices(size_t cases) {
        std::vector<DeviceSpec> devices;
        for (size_t i = 0; i < cases; ++i) {
            const std::string number = std::to_string(i + 1);
            devices.push_back(DeviceSpec{"QV" + std::string(14 - number.size(), '0') + number});
        }
        return devices;
    }
};

// The label that asks the user to press the device button, when a window shows one now.
inline wxString ShownButtonNote(const wxWindowList& windows = wxTopLevelWindows) {
    for (wxWindow* window : windows) {
        if (!window->IsShown())
            continue;
        auto* control = dynamic_cast<wxControl*>(window);
        if (control != nullptr && control->GetLabel().Contains("Press the button"))
            return control->GetLabel();
        const wxString inner = ShownButtonNote(window->GetChildren());
        if (!inner.empty())
            return inner;
    }
    return wxEmptyString;
}

// The note of a device call made on the window thread: the window could show nothing while
// the device waited.
inline const char* const kWindowBlocked = "(the window waits with the device)";

// What a VendorTap saw, and how it makes the device misreport.
struct VendorTapState {
    std::string backedUp;         // the image of the last backup that succeeded
    std::string restored;         // the bytes of the last restore
    // At each call, while the device waits: the button note the window shows (or ""), or
    // kWindowBlocked.
    std::vector<std::string> notes;
    bool cancelOffered = false;   // a progress dialog offered Cancel during a call
    // Runs on the window thread during each call, as the user acts while the device waits.
    std::function<void()> meanwhile;
    CK_ULONG backupLength = 0;    // when not 0: the length a backup reports
    CK_ULONG extraLogLength = 0;  // added to the length a filled log reports
    CK_ULONG refusedLogLength = 0;  // when not 0: the length a refused log read leaves
};

// Puts itself between the program and the device's backup, restore, factory reset and log
// entry points while it lives: it keeps what they exchange, notes what the window shows
// while each waits (whether the user is asked to press the button), and can make the device
// misreport a length.
class VendorTap {
public:
    VendorTap() : m_saved(g_vendor) {
        s_real = g_vendor;
        s = VendorTapState{};
        g_vendor.u32BackupStorage = Backup;
        g_vendor.u32RestoreStorage = Restore;
        g_vendor.u32FactoryReset = FactoryReset;
        g_vendor.bReadLogEntries = ReadLog;
    }
    ~VendorTap() { g_vendor = m_saved; }
    VendorTap(const VendorTap&) = delete;
    VendorTap& operator=(const VendorTap&) = delete;

    static inline VendorTapState s;

private:
    // The window, asked from its event loop while the device waits, shows a note or none.
    static void Note() {
        std::string note = kWindowBlocked;
        WhileThisCallWaits([&note] {
            note = ShownButtonNote().utf8_string();
            const wxGenericProgressDialog* progress = ShownProgressDialog();
            if (progress != nullptr && progress->FindWindow(wxID_CANCEL) != nullptr)
                s.cancelOffered = true;
            if (s.meanwhile)
                s.meanwhile();
        });
        s.notes.push_back(note);
    }
    static uint32_t Backup(CK_SLOT_ID slot, uint8_t* buffer, CK_ULONG* length) {
        Note();
        const uint32_t rv = s_real.u32BackupStorage(slot, buffer, length);
        if (rv == 0) {
            s.backedUp.assign(reinterpret_cast<char*>(buffer), *length);
            if (s.backupLength != 0)
                *length = s.backupLength;
        }
        return rv;
    }
    static uint32_t Restore(CK_SLOT_ID slot, const uint8_t* data, CK_ULONG length) {
        Note();
        s.restored.assign(reinterpret_cast<const char*>(data), length);
        return s_real.u32RestoreStorage(slot, data, length);
    }
    static uint32_t FactoryReset(CK_SLOT_ID slot) {
        Note();
        return s_real.u32FactoryReset(slot);
    }
    static bool ReadLog(CK_SLOT_ID slot, uint8_t* buffer, CK_ULONG* length) {
        const bool read = s_real.bReadLogEntries(slot, buffer, length);
        if (read && buffer != nullptr)
            *length += s.extraLogLength;
        if (!read && s.refusedLogLength != 0)
            *length = s.refusedLogLength;
        return read;
    }

    static inline VendorExtensions s_real;
    VendorExtensions m_saved;
};

}  // namespace qorvtest
