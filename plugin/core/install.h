// Installing a driver package: a gzip tar archive of kernel modules.
#pragma once

#include <string>

namespace dm {

// How an install ended; the reason of every failure is on standard error.
enum class InstallOutcome {
    installed,     // the new set is in place, on disk and in the kernel's index of modules
    notCompleted,  // the new set is in place, not yet all on disk or in the index: the next start completes it
    tarFailed,     // tar failed (its words and status are logged); extra/ is as it was
    refused,       // another step refused the package; extra/ is as it was
};

// Only a regular file can be a package: a FIFO or a device would make tar
// wait for ever.
bool isRegularFile(const std::string& path);

// Installs `package` into the folder `target` (the kernel folder's extra/).
// The package is read once, from one open file, and unpacked with tar into
// a staging folder beside `target`; only when tar succeeded and what it
// unpacked is plain files and folders with at least one kernel module do
// the files move into `target`, each by rename. Until then `target` stays
// exactly as it was.
InstallOutcome installPackage(const std::string& package, const std::string& target);

}  // namespace dm
