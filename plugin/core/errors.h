// How the install says why it stopped: one exception type, whose reason
// goes to standard error beside the tools' own messages.
#pragma once

#include <string>

namespace dm {

// A step of an install that refused the package, and why.
struct Refused {
    std::string why;
};

// `what`, then the reason errno gives.
std::string withError(const std::string& what);

// A reason of the install's, written to standard error beside the tools'.
void report(const std::string& why);

}  // namespace dm
