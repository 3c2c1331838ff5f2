/*
 * Handles the signals with a self-pipe: OnSignal writes one byte for each signal, and the one
 * watcher thread that Install starts blocks on the read end. Uninstall wakes that thread with
 * kStop and joins it. The pipe pair and the thread pointer are the shared global state between
 * them.
 */
#include "termination.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/window.h>

#include "workerlink.h"

namespace termination {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned char kStop = 0;  // written by Uninstall; a signal's number is never 0

int g_pipe[2] = {-1, -1};
std::thread* g_watcher = nullptr;  // never destroyed: it may run while the process exits

// Only async-signal-safe calls are made here, and errno is restored for the code the signal
// interrupted; a failed write is ignored.
void OnSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
    errno = saved;
}

// The next byte of the pipe; -1 when none came within `timeout` (-1: no limit).
int ReadByte(int timeoutMs) {
    pollfd waiting{g_pipe[0], POLLIN, 0};
    int ready;
    // The wait is retried on EINTR. A timeout gives -1, while a poll error or failed read gives
    // kStop, which makes Watch return.
    while ((ready = poll(&waiting, 1, timeoutMs)) < 0 && errno == EINTR) {}
    unsigned char byte = kStop;
    if (ready <= 0 || read(g_pipe[0], &byte, 1) != 1)
        return ready == 0 ? -1 : kStop;
    return byte;
}

void Watch(const Ending& ending) {
    const int signal = ReadByte(-1);
    if (signal == kStop)
        return;
    WorkerToken::CancelAll();
    if (wxTheApp != nullptr)
        wxTheApp->CallAfter(ending.close);
    // Any byte within the grace period, the stop byte from Uninstall included, skips the forced
    // exit.
    if (ReadByte(static_cast<int>(ending.grace.count())) == -1)
        ending.hardExit(signal);
}

}  // namespace

void CloseWhenIdle() {
    wxWindow* window = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    if (window != nullptr && wxEventLoopBase::GetActive() == wxTheApp->GetMainLoop())
        window->Close(true);
}

void HardExit(int signal) {
    // For example, SIGTERM (15) gives status 143, the shell's convention for a death by signal.
    _exit(128 + signal);
}

void Install(Ending ending) {
    if (g_watcher != nullptr || pipe2(g_pipe, O_CLOEXEC) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        sigaction(signal, &action, nullptr);
    g_watcher = new std::thread([ending = std::move(ending)] { Watch(ending); });
}

void Uninstall() {
    if (g_watcher == nullptr)
        return;
    for (int signal : kSignals)
        std::signal(signal, SIG_DFL);
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &kStop, 1);
    g_watcher->join();
    delete g_watcher;
    g_watcher = nullptr;
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace termination
