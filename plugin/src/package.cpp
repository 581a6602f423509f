#include "package.h"

#include "tools.h"

#include <sstream>

namespace dm {
namespace {

// tar's status for "some members were refused".
const int refused = 2;

bool climbsOut(const std::string& name) {
    std::istringstream parts(name);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part == "..") return true;
    }
    return false;
}

}  // namespace

bool membersStayInside(const std::string& listing) {
    std::istringstream lines(listing);
    for (std::string name; std::getline(lines, name);) {
        if (climbsOut(name)) return false;
    }
    return true;
}

int installPackage(const std::string& package, const std::string& target) {
    // Listing to the end checks the whole gzip stream and every header.
    const ToolOutput test = runToolCapturing({"tar", "-tzf", package});
    if (test.status != 0) return test.status;
    if (!membersStayInside(test.output)) return refused;
    return runTool({"tar", "-xzvf", package, "-C", target});
}

}  // namespace dm
