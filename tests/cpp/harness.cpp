/*
 * Keeps the registered tests and the runner's argument, and ends the process on the first failure.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace harness {
namespace {

std::string given;

}  // namespace

std::map<std::string, Test>& tests() {
    // Built on first use, because registrations in other files may run before this file's own
    // statics exist.
    static std::map<std::string, Test> all;
    return all;
}

const std::string& argument() { return given; }
void setArgument(const std::string& text) { given = text; }

Registration::Registration(const char* name, Test test) { tests()[name] = test; }

void fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
    std::exit(1);
}

}  // namespace harness
