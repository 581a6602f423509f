// The box's shell tools, run without a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dm {

// Runs `argv` (argv[0] found on PATH) with exactly these arguments and
// waits for it. Returns its exit status; 128 + n when signal n ended it,
// 127 when it could not start. Its output goes to our standard output.
int runTool(const std::vector<std::string>& argv);

struct ToolOutput {
    int status;
    std::string output;
};
// The same, keeping the tool's standard output.
ToolOutput runToolCapturing(const std::vector<std::string>& argv);

// `text` as one word of a POSIX shell command line, for the host's command
// runner and `system`, which hand their line to a shell.
std::string shellQuote(std::string_view text);

}  // namespace dm
