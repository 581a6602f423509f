/*
 * Sets up a driver folder holding two old modules below a temporary root, and installs an archive
 * into it with a chosen tar. The install finds that tar through a link put at the front of PATH,
 * and what it writes to stderr is kept in errors.
 */
#include "core/install.h"
#include "harness.h"
#include "unpacking.h"

#include <fcntl.h>
#include <unistd.h>

namespace unpacking {
namespace {

std::string toolFolderOf(const Tar& tar, const std::string& place) {
    const std::string folder = place + "/tools";
    makeFolders(folder);
    // A second install in the same folder finds the earlier link, and symlink fails on a name that
    // exists.
    unlink((folder + "/tar").c_str());
    if (symlink(tar.program.c_str(), (folder + "/tar").c_str()) != 0) {
        harness::fail(__FILE__, __LINE__, "cannot link " + tar.program);
    }
    return folder;
}

}  // namespace

DriverFolder::DriverFolder() : extra(root.path() + "/lib/modules/3.14.28-1.8/extra") {
    makeFolders(extra + "/sub");
    writeFile(extra + "/dvb.ko", "old driver");
    writeFile(extra + "/sub/ci.ko", "old ci");
}

dm::InstallOutcome DriverFolder::install(const std::string& archive, const Tar& tar) {
    const std::string package = root.path() + "/package.tar";
    writeFile(package, archive);
    if (run({"gzip", "-n", "-f", package}) != 0) harness::fail(__FILE__, __LINE__, "gzip failed");
    const PathFront front(toolFolderOf(tar, root.path()));
    const std::string log = root.path() + "/errors";
    const int ours = dup(STDERR_FILENO);
    const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
    // Runs while PATH and stderr are both changed; stderr is put back before the log is read.
    const dm::InstallOutcome outcome = dm::installPackage(package + ".gz", extra);
    dup2(ours, STDERR_FILENO);
    close(ours);
    errors = readFile(log);
    return outcome;
}

}  // namespace unpacking
