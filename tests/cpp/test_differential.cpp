// The differential table: every archive of the rule tests through the
// stream check, GNU tar, Debian's BusyBox and BusyBox of the default
// configuration, and through the install with each tar. What the check lets
// through, every tar unpacks exactly as the check saw it; what it refuses
// leaves extra/ byte for byte as it was. With -v, what each tar made of
// each archive.
#include "cases.h"
#include "check_runner.h"
#include "harness.h"
#include "unpacking.h"

#include <cstdio>

using namespace unpacking;

namespace {

bool holdsModule(const std::vector<dm::TarMember>& members) {
    for (const dm::TarMember& member : members) {
        const size_t length = member.path.size();
        if (member.kind == dm::TarMember::Kind::file && length > 3 && member.path.compare(length - 3, 3, ".ko") == 0) {
            return true;
        }
    }
    return false;
}

// What `tar` unpacks from `archive`: its status and tree.
std::string unpacked(const Tar& tar, const std::string& archive, Tree& tree) {
    const int status = unpackWith(tar, archive, tree);
    return "status " + std::to_string(status) + " " + describe(tree);
}

// One row with one tar: what the tar unpacks, and what the install makes of extra/.
void compareWith(const Tar& tar, const std::string& where, const std::string& archive, const archives::Verdict& verdict) {
    const bool accepted = verdict.refusal.empty();
    Tree tree;
    const std::string outcome = unpacked(tar, archive, tree);
    std::printf("  %s: %s\n", tar.name, outcome.c_str());
    if (accepted) {
        EXPECT_EQ(outcome.compare(0, 9, "status 0 "), 0, where + ": " + outcome);
        EXPECT_EQ(describe(shape(tree)), describe(expectedShape(verdict.members)), where);
    }
    DriverFolder driverFolder;
    const Tree before = readTree(driverFolder.extra);
    const dm::InstallOutcome ended = driverFolder.install(archive, tar);
    const Tree after = readTree(driverFolder.extra);
    if (accepted && holdsModule(verdict.members)) {
        EXPECT_EQ(ended, dm::InstallOutcome::installed, where + ": the install");
        Shape expected = shape(before);
        for (const auto& entry : expectedShape(verdict.members)) expected[entry.first] = entry.second;
        EXPECT_EQ(describe(shape(after)), describe(expected), where + ": the install");
    } else {
        EXPECT(ended != dm::InstallOutcome::installed, where + ": the install");
        EXPECT(after == before, where + ": extra/ changed: " + describe(after));
    }
}

void compare(const char* row, const std::string& archive) {
    const archives::Verdict verdict = archives::check(archive);
    const bool accepted = verdict.refusal.empty();
    std::printf("%s: %s\n", row, accepted ? describe(expectedShape(verdict.members)).c_str() : verdict.refusal.c_str());
    for (const Tar& tar : tars()) {
        const std::string where = std::string(row) + ", " + tar.name;
        harness::row(where, [&] { compareWith(tar, where, archive, verdict); });
    }
}

TEST(every_tar_unpacks_what_the_check_lets_through) {
    for (const cases::Accepted& row : cases::acceptedRows()) compare(row.shape, row.archive);
}

TEST(what_the_check_refuses_changes_nothing) {
    for (const cases::Refused& row : cases::refusedRows()) compare(row.rule, row.archive);
}

}  // namespace
