#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace harness {
namespace {

std::map<std::string, Test>& tests() {
    static std::map<std::string, Test> all;
    return all;
}

}  // namespace

Registration::Registration(const char* name, Test test) { tests()[name] = test; }

void fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
    std::exit(1);
}

}  // namespace harness

// core_tests NAME runs one test; core_tests --list names them all.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& test : harness::tests()) std::printf("%s\n", test.first.c_str());
        return 0;
    }
    if (argc != 2 || harness::tests().count(argv[1]) == 0) {
        std::fprintf(stderr, "usage: %s --list | TEST\n", argv[0]);
        return 2;
    }
    harness::tests()[argv[1]]();
    std::printf("%s passed\n", argv[1]);
    return 0;
}
