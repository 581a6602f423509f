// The stream check, each of its rules alone: every row is an archive that
// one rule refuses and that would pass without it.
#include "archives.h"
#include "cases.h"
#include "check_runner.h"
#include "harness.h"

using namespace archives;

namespace {

using cases::Accepted;
using cases::Refused;

TEST(stream_check_refuses_each_rule) {
    for (const Refused& row : cases::refusedRows()) EXPECT_EQ(check(row.archive).refusal, std::string(row.why), row.rule);
}

// The same verdicts when the stream comes byte by byte.
TEST(stream_check_refuses_byte_by_byte) {
    for (const Refused& row : cases::refusedRows()) {
        if (row.archive.size() < (64 << 10)) EXPECT_EQ(check(row.archive, dm::noByteBudget, 1).refusal, row.why, row.rule);
    }
}

TEST(stream_check_lets_through_and_records) {
    for (const Accepted& row : cases::acceptedRows()) {
        const Verdict verdict = check(row.archive);
        EXPECT_EQ(verdict.refusal, std::string(), row.shape);
        EXPECT_EQ(verdict.members, row.members, row.shape);
    }
}

TEST(stream_check_counts_members) {
    EXPECT_EQ(check(cases::members(dm::maxMembers) + end()).members.size(), size_t(dm::maxMembers), "members at the count");
}

TEST(stream_check_keeps_to_its_byte_budget) {
    const std::string archive = file("a.ko", "abc") + file("b.ko", "de") + end();
    EXPECT_EQ(check(archive, 5).refusal, std::string(), "bytes at the budget");
    EXPECT_EQ(check(archive, 4).refusal, std::string("more bytes than the driver folder's file system has room for"), "a byte beyond");
}

}  // namespace
