#include "tools.h"

#include <Python.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace dm {
namespace {

const int notStarted = 127;

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return notStarted;
}

// Everything the child needs is prepared before fork: after it only
// async-signal-safe calls are made.
[[noreturn]] void execInChild(char* const* argv, int outputFd) {
    if (outputFd >= 0) dup2(outputFd, STDOUT_FILENO);
    // The host keeps pipes of its own commands open; the tool must not hold them.
    const long limit = sysconf(_SC_OPEN_MAX);
    for (int fd = STDERR_FILENO + 1; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) close(fd);
    execvp(argv[0], argv);
    _exit(notStarted);
}

ToolOutput run(const std::vector<std::string>& args, bool capture) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (capture && pipe(pipeFds) != 0) return {notStarted, {}};
    // Keep our own output in order with the tool's.
    fflush(stdout);

    ToolOutput result{notStarted, {}};
    Py_BEGIN_ALLOW_THREADS
    const pid_t pid = fork();
    if (pid == 0) execInChild(argv.data(), pipeFds[1]);
    if (capture) close(pipeFds[1]);
    if (pid > 0) {
        if (capture) {
            char buffer[4096];
            for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
                if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
                else if (errno != EINTR) break;
            }
        }
        int waitStatus = 0;
        pid_t waited;
        while ((waited = waitpid(pid, &waitStatus, 0)) < 0 && errno == EINTR) {}
        // A status that could not be collected is no success.
        result.status = waited == pid ? statusOf(waitStatus) : notStarted;
    }
    if (capture) close(pipeFds[0]);
    Py_END_ALLOW_THREADS
    return result;
}

}  // namespace

int runTool(const std::vector<std::string>& argv) { return run(argv, false).status; }

ToolOutput runToolCapturing(const std::vector<std::string>& argv) { return run(argv, true); }

std::string shellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace dm
