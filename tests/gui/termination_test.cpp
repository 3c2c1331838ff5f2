// SIGTERM ends the program within a few seconds: an idle program closes its window and exits
// as the user would have it exit; a busy one has its workers asked to stop and ends when the
// grace period has passed.
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <wx/app.h>

#include "jobrunner.h"
#include "termination.h"
#include "test_env.h"

namespace {

using namespace std::chrono_literals;

// Whether the process `pid` catches `signal`, as its status in /proc tells.
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// The wait status of `pid` once it has ended, or -1 when it has not within `limit`; the
// limit is generous: the program takes up to its grace period.
int WaitForEnd(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(10ms);
    }
    return status;
}

TEST(Termination, AnIdleProgramClosesAndExitsOnSigterm) {
    qorvtest::TestEnv env(false);
    const std::string module = env.home() + "/no-such-module.so";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("HOME", env.home().c_str(), 1);
        setenv("QORV_LIBRARY", module.c_str(), 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // GTK keeps memory until exit
        execl(QORV_MANAGER_PROGRAM, QORV_MANAGER_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    // Once its signals are caught, the program is up.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!Catches(pid, SIGTERM) && std::chrono::steady_clock::now() < until &&
           waitpid(pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(Catches(pid, SIGTERM));
    kill(pid, SIGTERM);
    const int status = WaitForEnd(pid, 30s);
    if (status == -1)
        kill(pid, SIGKILL);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct Stopped {
    bool cancelled = false;
};

// A job under its progress dialog when SIGTERM comes: it is asked to stop, the window thread
// is asked to close what it can, and when the program has not ended after the grace period
// the process is ended.
TEST(Termination, ABusyProgramHasItsWorkersStoppedAndEndsAfterTheGrace) {
    std::atomic<int> hardExit{0};
    std::atomic<bool> closeAsked{false};
    termination::Install({[&closeAsked] { closeAsked = true; },
                          [&hardExit](int signal) { hardExit = signal; }, 100ms});
    const JobOutcome<Stopped> outcome =
        RunJob(nullptr, "Working...", [](const JobContext& job) {
            raise(SIGTERM);
            // A derivation that cannot be interrupted would go on; this job stops when asked.
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (!job.cancel()->IsCancelled() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            if (job.cancel()->IsCancelled())
                throw std::runtime_error("stopped");
            return Stopped{};
        });
    EXPECT_EQ(outcome.end, JobEnd::Cancelled);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while ((hardExit == 0 || !closeAsked) && std::chrono::steady_clock::now() < until) {
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(10ms);
    }
    termination::Uninstall();
    EXPECT_TRUE(closeAsked);
    EXPECT_EQ(hardExit, SIGTERM);
}

// A program that ends as it should within the grace period is not ended.
TEST(Termination, AProgramThatEndsInTimeIsNotEnded) {
    std::atomic<int> hardExit{0};
    bool closed = false;
    termination::Install({[&closed] {
                              termination::Uninstall();
                              closed = true;
                          },
                          [&hardExit](int signal) {
                              hardExit = signal;
                          }, 60s});
    raise(SIGTERM);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (hardExit == 0 && std::chrono::steady_clock::now() < until && !closed) {
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed);
    termination::Uninstall();
    EXPECT_EQ(hardExit, 0);
}

}  // namespace
