// Whole-process runs for the benchmarks, each timed and with its own peak memory.
//
// A forked child starts with its parent's resident memory counted as its own, and exec keeps
// that high-water mark; a process started by the benchmark itself would report the
// benchmark's memory. So the processes are started by a small launcher that is forked
// before the benchmark has grown.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ProcessRun {
    double seconds = 0;  // from the fork to the end of the wait
    double peakMiB = 0;  // the process's peak resident memory
};

class ProcessLauncher {
public:
    // Forks the launcher: make it the first thing main does.
    ProcessLauncher();
    ~ProcessLauncher();
    ProcessLauncher(const ProcessLauncher&) = delete;
    ProcessLauncher& operator=(const ProcessLauncher&) = delete;

    // Runs `argv` (argv[0] searched in PATH) with the benchmark's environment as it is now
    // plus `extraEnv` ("NAME=value"); standard output and error go to `logFile`. Throws
    // std::runtime_error, with the command and the log's last lines, unless it exits with 0.
    ProcessRun Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                   const std::string& logFile) const;

private:
    int m_socket = -1;
    int m_pid = -1;
};

// The last lines of a text file, for failure messages.
std::string LastLines(const std::string& path, int lines = 5);

}  // namespace bench
