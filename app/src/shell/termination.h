// SIGTERM, SIGINT and SIGHUP end the program within a few seconds, whatever it is doing.
//
// The signal handler only writes the signal's number into a pipe; a watcher thread reads it,
// asks every worker to stop and has the window thread close the program. When the window
// thread is waiting in the main event loop, the main window closes as the user would close
// it. When it is held elsewhere (a modal dialog, a job under its progress dialog, a key
// derivation that cannot be interrupted) or the closing does not end the program within the
// grace period, the process ends at once.
#pragma once

#include <chrono>
#include <functional>

namespace termination {

struct Ending {
    // Run on the window thread: closes the program when it can (CloseWhenIdle).
    std::function<void()> close;
    // Run on the watcher thread when the grace period has passed: ends the process.
    std::function<void(int signal)> hardExit;
    std::chrono::milliseconds grace{3000};
};

// Closes the main window when the window thread runs the main event loop, and does nothing
// otherwise: the grace period then ends the process.
void CloseWhenIdle();
// Ends the process at once, with the status of a death by `signal`.
[[noreturn]] void HardExit(int signal);

// Catches the three signals. At most one is installed at a time.
void Install(Ending ending);
// The program has ended as it should: the signals are no longer caught and the watch stops.
void Uninstall();

}  // namespace termination
