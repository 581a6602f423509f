// The stream check, each of its rules alone: every row is an archive that
// one rule refuses and that would pass without it.
#include "archives.h"
#include "cases.h"
#include "check_runner.h"
#include "failing_allocations.h"
#include "harness.h"

#include <cstdint>

using namespace archives;

namespace {

using cases::Accepted;
using cases::Refused;

TEST(stream_check_refuses_each_rule) {
    for (const Refused& row : cases::refusedRows()) {
        harness::row(row.rule, [&] { EXPECT_EQ(check(row.archive).refusal, std::string(row.why), row.rule); });
    }
}

// The same verdicts when the stream comes byte by byte.
TEST(stream_check_refuses_byte_by_byte) {
    for (const Refused& row : cases::refusedRows()) {
        if (row.archive.size() >= (64 << 10)) continue;
        harness::row(row.rule, [&] { EXPECT_EQ(check(row.archive, dm::noByteBudget, 1).refusal, row.why, row.rule); });
    }
}

TEST(stream_check_lets_through_and_records) {
    for (const Accepted& row : cases::acceptedRows()) {
        harness::row(row.shape, [&] {
            const Verdict verdict = check(row.archive);
            EXPECT_EQ(verdict.refusal, std::string(), row.shape);
            EXPECT_EQ(verdict.members, row.members, row.shape);
        });
    }
}

TEST(stream_check_counts_members) {
    EXPECT_EQ(check(cases::members(dm::maxMembers) + end()).members.size(), size_t(dm::maxMembers), "members at the count");
}

// Pieces of 512 bytes through one check until it stops, the allocation
// after `failing` more failing (none when `failing` is past the last).
// Whether the piece in hand then was refused, and how many allocations the
// check made.
struct MemoryRunsOut {
    bool refusedThere;
    size_t allocations;
};
MemoryRunsOut checkUntilMemoryRunsOut(const std::string& archive, size_t failing) {
    dm::TarStreamCheck check;
    const size_t before = allocations::made();
    allocations::failAfter(failing);
    bool refusedThere = false;
    for (size_t at = 0; at < archive.size(); at += blockSize) {
        size_t passed = 0;
        const auto verdict = check.look(archive.data() + at, std::min(blockSize, archive.size() - at), passed);
        if (allocations::failed()) {
            refusedThere = verdict == dm::StreamCheck::Verdict::refuse &&
                           check.refusal() == std::string("more than the memory left can check");
            break;
        }
        if (verdict != dm::StreamCheck::Verdict::more) break;
    }
    allocations::allowAll();
    return {refusedThere, allocations::made() - before};
}

// An allocation that fails anywhere in the check refuses the piece in hand:
// none of it reaches tar unchecked.
TEST(stream_check_refuses_when_memory_runs_out) {
    const std::string archive = longName(std::string(150, 'n') + ".ko") + file(std::string(100, 'n'), "a") +
                                extended(record("path", "p/a.ko") + record("uname", "builder")) + file("a.ko", "a") +
                                folder("sub/") + file("sub/b.ko", "b") + cases::members(8) + end();
    EXPECT_EQ(check(archive).refusal, std::string(), "the archive");
    const size_t needed = checkUntilMemoryRunsOut(archive, SIZE_MAX).allocations;
    EXPECT(needed > 20, "allocations of the whole check: " + std::to_string(needed));
    for (size_t failing = 0; failing < needed; ++failing) {
        const bool refused = checkUntilMemoryRunsOut(archive, failing).refusedThere;
        harness::row("allocation " + std::to_string(failing + 1), [&] { EXPECT(refused, "the piece refused"); });
    }
}

TEST(stream_check_keeps_to_its_byte_budget) {
    const std::string archive = file("a.ko", "abc") + file("b.ko", "de") + end();
    EXPECT_EQ(check(archive, 5).refusal, std::string(), "bytes at the budget");
    EXPECT_EQ(check(archive, 4).refusal, std::string("more bytes than the driver folder's file system has room for"), "a byte beyond");
}

}  // namespace
