/*
 * Runs commands through a helper process forked when a ProcessLauncher is built and reached over a
 * SOCK_SEQPACKET socket pair. Run encodes the arguments, log file and environment as one packet;
 * the helper forks and execs the command, waits for it with wait4, and sends back the wait status,
 * wall time and the child's peak resident size. Run turns a nonzero exit, a signal or a lost wait
 * into an exception that carries the log's last lines. Destroying the launcher closes its socket,
 * which ends the helper's loop, and then reaps the helper.
 */
#include "process_launcher.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace bench {

namespace {

// A request is one packet of NUL-terminated fields: the log file, the argument count, the
// arguments, then the environment entries.
constexpr size_t kMaxRequest = 256 * 1024;

struct Reply {
    int waitStatus = 0;
    double seconds = 0;
    long maxrssKiB = 0;
};

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The clock starts before fork, so the reported seconds include fork and exec as well as the run.
Reply Launch(const std::string& logFile, std::vector<std::string> argv, std::vector<std::string> env) {
    std::vector<char*> args = Pointers(argv), envp = Pointers(env);
    Reply reply;
    const double start = Now();
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The command reads /dev/null and writes both its output streams into the log, truncated,
        // with mode 0600; failing to set this up exits 126, and failing to exec exits 127 after
        // writing the reason into the log.
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(126);
        execvpe(args[0], args.data(), envp.data());
        dprintf(2, "cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    rusage usage{};
    // A failed fork or wait leaves status -1; usage stays zeroed, so the peak size reads 0.
    if (child < 0 || wait4(child, &reply.waitStatus, 0, &usage) != child)
        reply.waitStatus = -1;
    reply.seconds = Now() - start;
    reply.maxrssKiB = usage.ru_maxrss;
    return reply;
}

[[noreturn]] void Serve(int socket) {
    static char request[kMaxRequest];  // pages never written stay out of the launcher's memory
    for (;;) {
        const ssize_t size = recv(socket, request, sizeof request, 0);
        // Zero means the other end was closed, as the destructor does, and ends the helper
        // cleanly.
        if (size <= 0)
            _exit(0);
        std::deque<std::string> fields;
        // Each field runs to its NUL: "log\0" "2\0" "a\0" "b\0" "X=1\0" splits into argv {a, b}
        // and env {X=1}.
        for (ssize_t at = 0; at < size;) {
            fields.emplace_back(request + at);
            at += static_cast<ssize_t>(fields.back().size()) + 1;
        }
        const std::string logFile = fields.at(0);
        const size_t argc = std::stoul(fields.at(1));
        std::vector<std::string> argv(fields.begin() + 2, fields.begin() + 2 + argc);
        std::vector<std::string> env(fields.begin() + 2 + argc, fields.end());
        const Reply reply = Launch(logFile, std::move(argv), std::move(env));
        if (send(socket, &reply, sizeof reply, 0) != sizeof reply)
            _exit(1);
    }
}

std::string Describe(const std::vector<std::string>& argv) {
    std::string out;
    for (const std::string& a : argv)
        out += (out.empty() ? "" : " ") + a;
    return out;
}

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

}  // namespace

ProcessLauncher::ProcessLauncher() {
    int sockets[2];
    // SOCK_CLOEXEC keeps both ends out of launched commands; each process then closes the other's
    // end, so closing the remaining one is seen as end of file.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
        throw std::runtime_error("cannot create the launcher's socket");
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error("cannot fork the launcher");
    if (m_pid == 0) {
        close(sockets[0]);
        Serve(sockets[1]);
    }
    close(sockets[1]);
    m_socket = sockets[0];
}

ProcessLauncher::~ProcessLauncher() {
    close(m_socket);
    int status = 0;
    waitpid(m_pid, &status, 0);
}

ProcessRun ProcessLauncher::Run(const std::vector<std::string>& argv,
                                const std::vector<std::string>& extraEnv,
                                const std::string& logFile) const {
    std::string request = logFile + '\0' + std::to_string(argv.size()) + '\0';
    for (const std::string& a : argv)
        request += a + '\0';
    for (const std::string& e : extraEnv)
        request += e + '\0';
    // Extra entries go first and each inherited entry sharing a name with one is dropped, so
    // "PATH=/x" replaces the inherited PATH.
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            replaced |= NameOf(extra) == NameOf(*e);
        if (!replaced)
            request += std::string(*e) + '\0';
    }
    // A larger packet would not fit the helper's receive buffer, so it is refused before sending.
    if (request.size() > kMaxRequest ||
        send(m_socket, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
        throw std::runtime_error("cannot reach the launcher");
    Reply reply;
    if (recv(m_socket, &reply, sizeof reply, 0) != sizeof reply)
        throw std::runtime_error("the launcher has stopped");
    const int status = reply.waitStatus;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                    : "not waited for";
        throw std::runtime_error(Describe(argv) + " failed (" + how + "):\n" + LastLines(logFile));
    }
    // The helper reports kibibytes; dividing by 1024 gives mebibytes.
    return {reply.seconds, static_cast<double>(reply.maxrssKiB) / 1024.0};
}

// Keeps only the last `lines` lines, each indented by two spaces; a file that cannot be read gives
// an empty string.
std::string LastLines(const std::string& path, int lines) {
    std::ifstream in(path);
    std::deque<std::string> last;
    for (std::string line; std::getline(in, line);) {
        last.push_back(line);
        if (static_cast<int>(last.size()) > lines)
            last.pop_front();
    }
    std::string out;
    for (const std::string& line : last)
        out += "  " + line + "\n";
    return out;
}

}  // namespace bench
