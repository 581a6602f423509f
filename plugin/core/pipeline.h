// The box's tools run as processes of their own, without a shell: one
// alone, or two in a pipeline whose bytes a check watches on their way.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dm {

// How a tool ended: its exit status; 128 + n when signal n ended it;
// `notStarted` when it could not start; `notCollected` when how it ended
// could not be learned (a host that has its children reaped for it).
const int notStarted = 127;
const int notCollected = -1;

// A tool with its arguments, argv[0] found on PATH when it is made: all that
// starting it takes is ready before fork, so that the child makes only
// async-signal-safe calls until exec.
class Tool {
public:
    explicit Tool(std::vector<std::string> argv);
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    bool found() const { return !path_.empty(); }
    const char* path() const { return path_.c_str(); }
    char* const* argv() const { return pointers_.data(); }

private:
    std::vector<std::string> args_;
    std::string path_;
    std::vector<char*> pointers_;
};

// Watches the bytes that one tool hands to the next. It runs while other
// threads use the interpreter: it touches no Python object and throws
// nothing.
class StreamCheck {
public:
    enum class Verdict {
        more,    // fine so far, more to come
        end,     // complete: nothing after it goes on
        refuse,  // both tools are stopped
    };
    // Looks at the next `size` bytes; `passed` gets how many of them go on.
    virtual Verdict look(const char* data, size_t size, size_t& passed) noexcept = 0;

protected:
    ~StreamCheck() = default;
};

struct PipeOutcome {
    int producerStatus;
    int consumerStatus;
    // The signal that ended the consumer; 0 when none did.
    int consumerSignal;
    // The check's last word; `more` when the stream ended before its end.
    StreamCheck::Verdict verdict;
    // The consumer took everything that was passed on.
    bool delivered;
};

// Runs `producer` reading `input` and `consumer` reading what the producer
// writes, as far as `check` lets it through; the consumer writes to our
// standard output. Returns when both have ended.
PipeOutcome runPiped(const Tool& producer, int input, StreamCheck& check, const Tool& consumer);

// Runs `tool` on our standard input, output and error; how it ended.
int runTool(const Tool& tool);

}  // namespace dm
