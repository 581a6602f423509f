// The check of the unpacked tree, each rule alone: the stream check passes
// a harmless archive, and a stand-in tar reads it and makes what the row
// tells it to.
#include "archives.h"
#include "core/install.h"
#include "harness.h"
#include "unpacking.h"

#include <cstdlib>

using namespace archives;
using namespace unpacking;

namespace {

struct Row {
    const char* rule;
    std::string archive;
    // Shell commands the stand-in tar runs in the folder it unpacks into.
    const char* plan;
    // How the refusal starts.
    const char* why;
};

const std::string module = file("dvb.ko", "driver");

const Row rows[] = {
    {"a hard link", module + file("copy.ko", "driver") + end(), "printf driver > dvb.ko; ln dvb.ko copy.ko",
     "DriverManager: the package unpacks a hard link: "},
    {"an entry it does not hold", module + end(), "printf driver > dvb.ko; printf x > extra.ko",
     "DriverManager: the package unpacked extra.ko, which it does not hold"},
    {"a folder it does not hold", module + end(), "printf driver > dvb.ko; mkdir sub",
     "DriverManager: the package unpacked sub, which it does not hold"},
    {"a missing entry", module + file("b.ko", "b") + end(), "printf driver > dvb.ko",
     "DriverManager: the package unpacked fewer entries than it holds"},
    {"another size", module + end(), "printf drive > dvb.ko", "DriverManager: the package unpacked dvb.ko with another size"},
    {"other bytes of the same size", module + end(), "printf drivex > dvb.ko",
     "DriverManager: the package unpacked dvb.ko with other bytes"},
    {"another kind", folder("sub/") + module + end(), "printf driver > dvb.ko; : > sub",
     "DriverManager: the package unpacked sub as another kind of entry"},
    {"a file in a folder", folder("sub/") + module + end(), "printf driver > dvb.ko; mkdir sub; : > sub/x.ko",
     "DriverManager: the package unpacked sub/x.ko, which it does not hold"},
    // Deeper than the stream check lets a path be: not walked into.
    {"folders nested deeper than a path may be", module + end(),
     "printf driver > dvb.ko; mkdir -p d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d",
     "DriverManager: the package unpacked d, which it does not hold"},
    {"a symbolic link", module + end(), "ln -s /etc dvb.ko", "DriverManager: the package unpacks a symbolic link: dvb.ko"},
    {"a FIFO", module + end(), "mkfifo dvb.ko", "DriverManager: the package unpacks a FIFO: dvb.ko"},
    {"no module", file("a.txt", "x") + end(), "printf x > a.txt", "DriverManager: the package holds no kernel module (.ko)"},
};

// A tar in `tools` that reads the archive and, in the folder it is given
// (tar -xvf - -C FOLDER), runs `plan` instead of unpacking.
Tar standInTar(const TempFolder& tools, const std::string& plan) {
    const std::string program = tools.path() + "/stand-in-tar";
    writeFile(program, "#!/bin/sh\ncat >/dev/null\ncd \"$4\" && " + plan + "\n");
    EXPECT_EQ(run({"chmod", "755", program}), 0, "the stand-in tar");
    return Tar{"stand-in tar", program};
}

TEST(tree_check_refuses_each_rule) {
    const TempFolder tools;
    const Tar tar = standInTar(tools, ". \"$STAND_IN_PLAN\"");
    for (const Row& row : rows) {
        harness::row(row.rule, [&] {
            DriverFolder driverFolder;
            const Tree before = readTree(driverFolder.extra);
            const std::string plan = tools.path() + "/plan";
            writeFile(plan, std::string(row.plan) + "\n");
            setenv("STAND_IN_PLAN", plan.c_str(), 1);
            EXPECT_EQ(driverFolder.install(row.archive, tar), dm::InstallOutcome::refused, row.rule);
            const std::string said = driverFolder.errors.substr(0, driverFolder.errors.find('\n'));
            EXPECT_EQ(said.compare(0, std::string(row.why).size(), row.why), 0, std::string(row.rule) + ": " + said);
            EXPECT(readTree(driverFolder.extra) == before, row.rule);
        });
    }
}

// The same stand-in unpacking exactly what it is given installs it.
TEST(tree_check_lets_the_same_tree_through) {
    const TempFolder tools;
    DriverFolder driverFolder;
    EXPECT_EQ(driverFolder.install(folder("sub/") + file("sub/dvb.ko", "driver") + end(),
                          standInTar(tools, "mkdir sub && printf driver > sub/dvb.ko")),
              dm::InstallOutcome::installed, driverFolder.errors);
    EXPECT_EQ(readTree(driverFolder.extra).at("sub/dvb.ko").bytes, std::string("driver"), "the new module");
}

}  // namespace
