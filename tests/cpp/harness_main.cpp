/*
 * Looks up one registered test by name and runs it in this process.
 */
#include "harness.h"

#include <cstdio>
#include <cstring>

// core_tests NAME [ARGUMENT] runs one test; core_tests --list names them all.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& test : harness::tests()) std::printf("%s\n", test.first.c_str());
        return 0;
    }
    // Uses count, since [] would add an unknown name with a null function.
    if (argc < 2 || argc > 3 || harness::tests().count(argv[1]) == 0) {
        std::fprintf(stderr, "usage: %s --list | TEST [ARGUMENT]\n", argv[0]);
        return 2;
    }
    if (argc == 3) harness::setArgument(argv[2]);
    // A failed expectation exits with 1 inside this call, so returning means success.
    harness::tests()[argv[1]]();
    std::printf("%s passed\n", argv[1]);
    return 0;
}
