// The host's command runner and `system` hand their line to a shell: every
// value put into such a line is quoted, so that it stays one word.
#pragma once

#include <string>
#include <string_view>

namespace dm {

// `text` as one word of a POSIX shell command line.
std::string shellQuote(std::string_view text);

}  // namespace dm
