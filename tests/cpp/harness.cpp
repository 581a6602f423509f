/*
 * Holds the harness's shared state: the registered tests, the runner's argument and the text of
 * the failed rows.
 */
#include "harness.h"

#include <map>

namespace harness {
namespace {

std::string given;
std::string failed;

}  // namespace

std::map<std::string, Test>& tests() {
    // Registrations run during static initialization, in no set order between source files; a
    // local static is built at its first use, whichever comes first.
    static std::map<std::string, Test> all;
    return all;
}

const std::string& argument() { return given; }
void setArgument(const std::string& text) { given = text; }

Registration::Registration(const char* name, Test test) { tests()[name] = test; }

void fail(const char* file, int line, const std::string& what) {
    throw Failure{std::string(file) + ":" + std::to_string(line) + ": " + what};
}

void noteFailedRow(const std::string& where, const Failure& failure) { failed += where + ": " + failure.what + "\n"; }

const std::string& failedRows() { return failed; }

}  // namespace harness
