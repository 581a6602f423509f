// The fuzzer's seeds: every archive of the rule tests, written into seeds/
// of the folder given, beside an empty corpus/ for what the fuzzer finds.
#include "cases.h"
#include "harness.h"
#include "unpacking.h"

namespace {

TEST(fuzz_seeds) {
    EXPECT(!harness::argument().empty(), "the fuzzer's folder");
    const std::string folder = harness::argument() + "/seeds";
    unpacking::run({"rm", "-rf", folder, harness::argument() + "/corpus"});
    unpacking::makeFolders(folder);
    unpacking::makeFolders(harness::argument() + "/corpus");
    unsigned number = 0;
    for (const cases::Accepted& row : cases::acceptedRows()) {
        unpacking::writeFile(folder + "/accepted-" + std::to_string(++number), row.archive);
    }
    for (const cases::Refused& row : cases::refusedRows()) {
        // Large ones only slow the mutations down.
        if (row.archive.size() < (64 << 10)) unpacking::writeFile(folder + "/refused-" + std::to_string(++number), row.archive);
    }
}

}  // namespace
