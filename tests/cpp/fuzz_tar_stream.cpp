// Fuzzing the stream check: every input that it lets through must unpack
// with GNU tar and both BusyBox builds to exactly the members it recorded
// (paths, kinds, sizes and digests), and nothing may crash or leak.
// Mutated headers get their checksum summed again, so that the mutations
// reach past it.
#include "archives.h"
#include "check_runner.h"
#include "unpacking.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// How many inputs reached the tars, said at the end.
unsigned long letThrough = 0;

void report() { std::fprintf(stderr, "fuzz_tar_stream: %lu inputs let through, each unpacked by the three tars\n", letThrough); }

void sumHeaders(uint8_t* data, size_t size) {
    for (size_t at = 0; at + archives::blockSize <= size; at += archives::blockSize) {
        uint8_t* block = data + at;
        if (std::memcmp(block + 257, "ustar", 5) != 0) continue;
        std::memset(block + 148, ' ', 8);
        unsigned sum = 0;
        for (size_t i = 0; i < archives::blockSize; ++i) sum += block[i];
        std::snprintf(reinterpret_cast<char*>(block + 148), 8, "%06o", sum);
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    sumHeaders(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive(reinterpret_cast<const char*>(data), size);
    const archives::Verdict verdict = archives::check(archive, dm::noByteBudget, 777);
    if (!verdict.refusal.empty()) return 0;
    if (letThrough++ == 0) std::atexit(report);
    const std::string expected = unpacking::describe(unpacking::expectedShape(verdict.members));
    for (const unpacking::Tar& tar : unpacking::tars()) {
        unpacking::Tree tree;
        const int status = unpacking::unpackWith(tar, archive, tree);
        const std::string unpacked = unpacking::describe(unpacking::shape(tree));
        if (status != 0 || unpacked != expected) {
            std::fprintf(stderr, "%s (status %d) unpacked %s, the check let through %s\n", tar.name, status,
                         unpacked.c_str(), expected.c_str());
            std::abort();
        }
    }
    return 0;
}
