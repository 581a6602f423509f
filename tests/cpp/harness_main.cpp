/*
 * Looks up the test named on the command line and runs it, turning the result into an exit code: 0
 * for a pass or the list, 1 for a failed test, 2 for wrong usage.
 */
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// core_tests NAME [ARGUMENT] runs one test; core_tests --list names them all.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& test : harness::tests()) std::printf("%s\n", test.first.c_str());
        return 0;
    }
    // The name is checked here because operator[] below would add a null function for an unknown
    // one.
    if (argc < 2 || argc > 3 || harness::tests().count(argv[1]) == 0) {
        std::fprintf(stderr, "usage: %s --list | TEST [ARGUMENT]\n", argv[0]);
        return 2;
    }
    if (argc == 3) harness::setArgument(argv[2]);
    try {
        harness::tests()[argv[1]]();
    } catch (const harness::Failure& failure) {
        std::fprintf(stderr, "%s%s\n", harness::failedRows().c_str(), failure.what.c_str());
        return 1;
    }
    // Failed rows do not throw out of the test, so it can return normally and still have failed.
    if (!harness::failedRows().empty()) {
        std::fprintf(stderr, "%s", harness::failedRows().c_str());
        std::fprintf(stderr, "%s: %zu rows failed\n", argv[1],
                     static_cast<size_t>(std::count(harness::failedRows().begin(), harness::failedRows().end(), '\n')));
        return 1;
    }
    std::printf("%s passed\n", argv[1]);
    return 0;
}
