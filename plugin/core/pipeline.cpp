#include "pipeline.h"

#include "file_status.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace dm {
namespace {

using Verdict = StreamCheck::Verdict;

bool isExecutable(const std::string& path) {
    FileStatus status{};
    return statusAt(AT_FDCWD, path.c_str(), true, status) && S_ISREG(status.mode) && access(path.c_str(), X_OK) == 0;
}

// What execvp would run, found before fork; empty when nothing is found.
std::string findOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return isExecutable(name) ? name : std::string();
    const char* variable = std::getenv("PATH");
    const std::string path = variable ? variable : "/bin:/usr/bin";
    size_t start = 0;
    for (size_t end; start <= path.size(); start = end + 1) {
        end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = end > start ? path.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        if (isExecutable(candidate)) return candidate;
    }
    return {};
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return notStarted;
}

// Above the highest descriptor number the process may hold.
int descriptorLimit() {
    const long limit = sysconf(_SC_OPEN_MAX);
    return limit > 0 && limit <= INT_MAX ? static_cast<int>(limit) : 65536;
}

// Both ends close with their owner.
struct Pipe {
    Pipe() noexcept {
        if (pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool open() const { return ends[0] >= 0; }
    int reading() const { return ends[0]; }
    int writing() const { return ends[1]; }
    void closeEnd(int end) noexcept {
        if (ends[end] >= 0) close(ends[end]);
        ends[end] = -1;
    }

    int ends[2];
};

// From here on everything runs in the child between fork and exec too:
// system calls only, nothing that throws.

void moveTo(int fd, int target) noexcept {
    if (fd != target) {
        dup2(fd, target);
        return;
    }
    // dup2 onto itself would keep close-on-exec: through a copy.
    const int copy = dup(fd);
    dup2(copy, target);
    close(copy);
}

// The host keeps descriptors of its own (pipes of its commands, sockets);
// no tool may hold them.
void closeFrom(int first, int limit) noexcept {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
    for (int fd = first; fd < limit; ++fd) close(fd);
}

// The interpreter ignores SIGPIPE and SIGXFSZ; a tool must be ended by them
// as usual, and starts with no signal blocked.
void restoreSignals() noexcept {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, nullptr);
    sigaction(SIGXFSZ, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void becomeTool(const Tool& tool, int input, int output, int limit) noexcept {
    moveTo(input, STDIN_FILENO);
    if (output >= 0) moveTo(output, STDOUT_FILENO);
    closeFrom(STDERR_FILENO + 1, limit);
    restoreSignals();
    execv(tool.path(), tool.argv());
    _exit(notStarted);
}

// Starts `tool` on `input`, writing to `output` (ours when -1); its process
// id, or -1 when it could not start. No signal reaches the child before it
// has reset what it inherited.
pid_t start(const Tool& tool, int input, int output, int limit) noexcept {
    if (!tool.found()) return -1;
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t pid = fork();
    if (pid == 0) becomeTool(tool, input, output, limit);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return pid;
}

// How `pid` ended; `signal` gets the signal that ended it, if one did.
int waitFor(pid_t pid, int& signal) noexcept {
    signal = 0;
    if (pid <= 0) return notStarted;
    int waitStatus = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &waitStatus, 0)) < 0 && errno == EINTR) {
    }
    // A status that could not be collected is no success.
    if (waited != pid) return notCollected;
    if (WIFSIGNALED(waitStatus)) signal = WTERMSIG(waitStatus);
    return statusOf(waitStatus);
}

int waitFor(pid_t pid) noexcept {
    int signal = 0;
    return waitFor(pid, signal);
}

void stop(pid_t pid) noexcept {
    if (pid > 0) kill(pid, SIGKILL);
}

ssize_t readSome(int fd, char* buffer, size_t size) noexcept {
    ssize_t n;
    while ((n = read(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    return n;
}

bool writeAll(int fd, const char* data, size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A consumer that has gone makes writes fail with EPIPE, never a SIGPIPE
// that would end the host (whatever the host does with that signal).
class BrokenPipeAsError {
public:
    BrokenPipeAsError() noexcept {
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        sigset_t pending;
        wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
        sigprocmask(SIG_BLOCK, &pipeSignal_, &before_);
    }
    ~BrokenPipeAsError() {
        sigset_t pending;
        if (!wasPending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec now{0, 0};
            sigtimedwait(&pipeSignal_, nullptr, &now);
        }
        sigprocmask(SIG_SETMASK, &before_, nullptr);
    }
    BrokenPipeAsError(const BrokenPipeAsError&) = delete;
    BrokenPipeAsError& operator=(const BrokenPipeAsError&) = delete;

private:
    sigset_t pipeSignal_, before_;
    bool wasPending_;
};

struct Running {
    pid_t producer;
    pid_t consumer;
};

// Hands the producer's output to the consumer through `check` until the
// producer's output ends or a side gives up.
void pump(Pipe& fromProducer, Pipe& toConsumer, StreamCheck& check, const Running& tools,
          PipeOutcome& outcome) noexcept {
    BrokenPipeAsError quiet;
    char buffer[65536];
    for (ssize_t n; (n = readSome(fromProducer.reading(), buffer, sizeof buffer)) > 0;) {
        size_t passed = 0;
        outcome.verdict = check.look(buffer, static_cast<size_t>(n), passed);
        if (outcome.verdict == Verdict::refuse) {
            stop(tools.producer);
            stop(tools.consumer);
            return;
        }
        if (passed > 0 && !writeAll(toConsumer.writing(), buffer, passed)) {
            outcome.delivered = false;
            stop(tools.producer);
            return;
        }
        if (outcome.verdict == Verdict::end) toConsumer.closeEnd(1);
    }
}

void runTools(const Tool& producer, int input, StreamCheck& check, const Tool& consumer, int limit,
                 Pipe& fromProducer, Pipe& toConsumer, PipeOutcome& outcome) noexcept {
    Running tools{-1, -1};
    tools.consumer = start(consumer, toConsumer.reading(), -1, limit);
    toConsumer.closeEnd(0);
    if (tools.consumer > 0) tools.producer = start(producer, input, fromProducer.writing(), limit);
    fromProducer.closeEnd(1);
    if (tools.producer > 0) pump(fromProducer, toConsumer, check, tools, outcome);
    // The consumer sees the end of its input, the producer a reader gone.
    toConsumer.closeEnd(1);
    fromProducer.closeEnd(0);
    outcome.consumerStatus = waitFor(tools.consumer, outcome.consumerSignal);
    outcome.producerStatus = waitFor(tools.producer);
}

}  // namespace

Tool::Tool(std::vector<std::string> argv) : args_(std::move(argv)), path_(findOnPath(args_.at(0))) {
    for (std::string& arg : args_) pointers_.push_back(&arg[0]);
    pointers_.push_back(nullptr);
}

PipeOutcome runPiped(const Tool& producer, int input, StreamCheck& check, const Tool& consumer) {
    PipeOutcome outcome{notStarted, notStarted, 0, Verdict::more, true};
    Pipe fromProducer, toConsumer;
    if (!fromProducer.open() || !toConsumer.open()) return outcome;
    const int limit = descriptorLimit();
    // Keep our own output in order with the tools'.
    std::fflush(stdout);
    runTools(producer, input, check, consumer, limit, fromProducer, toConsumer, outcome);
    return outcome;
}

int runTool(const Tool& tool) {
    // Keep our own output in order with the tool's.
    std::fflush(stdout);
    return waitFor(start(tool, STDIN_FILENO, -1, descriptorLimit()));
}

}  // namespace dm
